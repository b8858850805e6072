// What is left of a background compile when the stand-in node or its compile's supervisor is
// ended by a signal. For each way of ending them, starts the program `freenet` (this build's,
// or the one named) in a process group of its own, as a shell does, PUTs a variant of the
// content index contract (one global more, so that no compiled form of it is built into the
// node and the node compiles it in the background), waits for the C compiler's cc1 to run,
// sends the signal, and prints which processes of the compile are left ten seconds later or
// how long the last of them outlived the signal.
//
//     cmake --preset release && cmake --build --preset release --target node_compile_signals freenet
//     build/release/bin/node_compile_signals [path/to/freenet]
#include "node_process.h"

#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/node_link.h>
#include <freenet_keys/blake3.h>

#include "run_sync.h"

#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/ir.h>
#include <wabt/stream.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace freenet_api;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ProcessEntry {
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';
    std::string name;
};

// Every process of the machine, from /proc.
std::map<pid_t, ProcessEntry> processes()
{
    std::map<pid_t, ProcessEntry> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), {});
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessEntry process;
        process.name = stat.substr(open + 1, close - open - 1);
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &process.state, &process.parent, &process.group) != 3) {
            continue;
        }
        all[std::stoi(name)] = process;
    }
    return all;
}

std::set<pid_t> descendants_of(pid_t root, const std::map<pid_t, ProcessEntry>& all)
{
    std::set<pid_t> found{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, process] : all) {
            if (found.count(process.parent) && found.insert(pid).second) grew = true;
        }
    }
    found.erase(root);
    return found;
}

// The content index contract with one unused global more: the same code to the C compiler,
// another module to the node.
Bytes variant_of(const Bytes& module)
{
    wabt::Features features;
    wabt::ReadBinaryOptions options(features, nullptr, false, true, false);
    wabt::Errors errors;
    wabt::Module ir;
    if (wabt::Failed(wabt::ReadBinaryIr("contract", module.data(), module.size(), options, &errors, &ir))) return {};
    auto field = std::make_unique<wabt::GlobalModuleField>();
    field->global.type = wabt::Type::I32;
    field->global.init_expr.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(20240601)));
    ir.AppendField(std::move(field));
    wabt::MemoryStream stream;
    if (wabt::Failed(wabt::WriteBinaryModule(&stream, &ir, wabt::WriteBinaryOptions()))) return {};
    return stream.output_buffer().data;
}

struct Scenario {
    const char* name;
    bool to_supervisor;  // SIGKILL to the node's compile supervisor alone; else `signal` to the node's group
    int signal;
};

void run(const Scenario& scenario, const std::string& program, const Bytes& code)
{
    std::random_device random;
    const fs::path dir = fs::temp_directory_path() / ("kestrune-compile-signals-" + std::to_string(random()));
    fs::create_directories(dir);
    const std::uint16_t port = localnode::testing::free_loopback_port();
    const std::string port_text = std::to_string(port);
    const std::string dir_text = dir.string();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"freenet",        "network",       "--data-dir",      dir_text.c_str(), "--config-dir",
                          dir_text.c_str(), "--ws-api-port", port_text.c_str(), nullptr};
    pid_t node = 0;
    if (posix_spawn(&node, program.c_str(), &files, &attributes, const_cast<char**>(argv), environ) != 0) {
        std::printf("%s: starting %s failed\n", scenario.name, program.c_str());
        return;
    }
    const std::string url = "ws://127.0.0.1:" + port_text + "/v1/contract/command?encodingProtocol=native";
    {
        testing::BackgroundIo io;
        kestrune::Result<std::unique_ptr<NodeLink>> link = kestrune::Error("not tried");
        for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            link = testing::run_sync(io, NodeLink::connect(io.executor(), url));
            if (link) break;
            std::this_thread::sleep_for(50ms);
        }
        if (!link) {
            std::printf("%s: no node at %s\n", scenario.name, url.c_str());
            kill(-node, SIGKILL);
            waitpid(node, nullptr, 0);
            return;
        }
        const ContractKey key = ContractKey::for_code(freenet_keys::blake3(code), {});
        const ContractContainer contract{code, freenet_keys::blake3(code), {}, key};
        (void)testing::run_sync(io, (*link)->send(contract_request(PutRequest{.contract = contract, .state = {}})));
        (void)testing::run_sync(io, (*link)->receive());
    }

    // The compile runs once the C compiler proper does.
    std::set<pid_t> compile;
    pid_t supervisor = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        const auto all = processes();
        compile = descendants_of(node, all);
        bool compiling = false;
        for (pid_t pid : compile) {
            if (all.at(pid).name == "cc1") compiling = true;
            if (all.at(pid).parent == node) supervisor = pid;
        }
        if (compiling) break;
        compile.clear();
        std::this_thread::sleep_for(20ms);
    }
    // Past the reading of its input, which a node that removes its build folder would end.
    std::this_thread::sleep_for(2s);
    compile = descendants_of(node, processes());
    if (compile.empty()) {
        std::printf("%s: the node started no compile\n", scenario.name);
        kill(-node, SIGKILL);
        waitpid(node, nullptr, 0);
        fs::remove_all(dir);
        return;
    }
    std::set<pid_t> groups{node};
    {
        const auto all = processes();
        for (pid_t pid : compile) {
            if (all.count(pid)) groups.insert(all.at(pid).group);
        }
    }

    const auto signalled = std::chrono::steady_clock::now();
    if (scenario.to_supervisor) {
        kill(supervisor, SIGKILL);
    } else {
        kill(-node, scenario.signal);
    }
    // Processes of the compile still running: the ones seen, and any of their groups (the C
    // compiler's driver starts the assembler and the linker after cc1).
    std::vector<std::string> left;
    auto gone_at = signalled;
    while (std::chrono::steady_clock::now() - signalled < 10s) {
        left.clear();
        for (const auto& [pid, process] : processes()) {
            if (pid == node || process.state == 'Z') continue;
            if (compile.count(pid) || groups.count(process.group)) left.push_back(process.name);
        }
        if (left.empty()) break;
        gone_at = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1ms);
    }
    if (left.empty()) {
        const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(gone_at - signalled).count();
        std::printf("%s: nothing of the compile is left; its last process outlived the signal by %lld ms\n",
                    scenario.name, static_cast<long long>(lived));
    } else {
        std::string names;
        for (const std::string& name : left) names += " " + name;
        std::printf("%s: %zu processes of the compile are left 10 s later:%s\n", scenario.name, left.size(),
                    names.c_str());
    }
    for (pid_t group : groups) kill(-group, SIGKILL);
    for (pid_t pid : compile) kill(pid, SIGKILL);
    kill(-node, SIGKILL);
    waitpid(node, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv)
{
    std::ifstream file(CONTENT_INDEX_WASM, std::ios::binary);
    const Bytes code = variant_of(Bytes((std::istreambuf_iterator<char>(file)), {}));
    if (code.empty()) {
        std::fprintf(stderr, "cannot make a variant of %s\n", CONTENT_INDEX_WASM);
        return 1;
    }
    const std::string program = argc > 1 ? argv[1] : FREENET_PROGRAM;
    const Scenario scenarios[] = {
        {"SIGHUP to the node's process group", false, SIGHUP},
        {"SIGINT to the node's process group", false, SIGINT},
        {"SIGKILL to the node's process group", false, SIGKILL},
        {"SIGKILL to the compile's supervisor alone", true, SIGKILL},
    };
    for (const Scenario& scenario : scenarios) run(scenario, program, code);
    return 0;
}
