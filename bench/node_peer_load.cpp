// The stand-in node's memory and CPU under hostile peers and clients: starts the program
// `freenet` (this build's, or the one named) afresh for each case and prints its resident
// memory once it has stopped changing.
//
// - a fake peer that a handshake names announces a stream of 2^62 bytes and sends 768 MiB of
//   it in 256 KiB chunks;
// - a fake peer sends 4 streams of 255 of 256 chunks and 4 of 200 chunks announced as 60 MiB,
//   then idles for 95 s;
// - 10,000 handshakes name loopback addresses where nothing answers; then the node's CPU use
//   over 10 s;
// - 500 PUTs of contract code of their own (a contract module of this project, made distinct
//   for each), each refused by the module's validate_state;
// - 100 PUTs of small modules of their own that compile in about a second, each refused, half a
//   second apart: then the processor time the node's background compiles took and the compiled
//   objects it has mapped;
// - 32 handshakes name peers that answer the node's opening request with a body of 8 MB, five
//   times each: the peak;
// - a peer that says it holds 60 contracts of 4 MiB and reads nothing of their states: the peak;
// - a peer sends 4 answers of 33 MiB, whole: the peak while they are read.
//
// Runs for about seven minutes.
//
//     cmake --preset release && cmake --build --preset release --target node_peer_load freenet
//     build/release/bin/node_peer_load [path/to/freenet]
#include "hostile_peers.h"
#include "node_process.h"
#include "resident_memory.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <random>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace localnode::testing::hostile;
using bench::mib;

// The sum of the fields `first` to `last` of the process's /proc stat line (counted from 1 as
// proc(5) does), in clock ticks: 14-15 its own processor time (user and system), 16-17 that of
// the children it has waited for (its compiles).
long stat_ticks(pid_t pid, int first, int last)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= last && fields >> field; ++i) {
        if (i >= first) ticks += std::stol(field);
    }
    return ticks;
}
long cpu_ticks(pid_t pid) { return stat_ticks(pid, 14, 15); }
long children_cpu_ticks(pid_t pid) { return stat_ticks(pid, 16, 17); }

// How many distinct files under `dir` the process has mapped.
std::size_t mapped_files_under(pid_t pid, const std::filesystem::path& dir)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    const std::string prefix = std::filesystem::weakly_canonical(dir).string() + "/";
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find(prefix);
        if (at != std::string::npos) files.insert(line.substr(at));
    }
    return files.size();
}

void run(const std::string& program, const char* what, const std::function<void(const Target&)>& hostile)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestrune-peer-load-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    const std::uint16_t port = localnode::testing::free_loopback_port();
    {
        localnode::testing::NodeProcess node(dir, port, {.output_file = dir / "node.out", .program = program});
        node.wait_until_listening(60s);
        std::printf("%s:\n", what);
        std::fflush(stdout);
        hostile({port, node.pid(), dir / "node.out"});
        node.kill_now();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void print(const Observed& observed)
{
    std::printf("  resident growth %+.1f MiB%s%s\n", mib(observed.growth_kib), observed.fault.empty() ? "" : "; ",
                observed.fault.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 1 ? argv[1] : std::string();
    run(program, "a stream announced as 2^62 bytes, 768 MiB sent",
        [](const Target& node) { print(announced_stream(node, 3072)); });
    run(program, "4 unfinished and 4 unfinished announced streams, then 95 s idle", [](const Target& node) {
        const Observed observed = unfinished_streams(node, 4, 95s);
        std::printf("  growth while held %+.1f MiB\n", mib(observed.held_kib));
        print(observed);
    });
    run(program, "10,000 handshakes naming peers", [](const Target& node) {
        print(named_peers(node, 10'000));
        const long ticks = cpu_ticks(node.pid);
        std::this_thread::sleep_for(10s);
        const double cores = static_cast<double>(cpu_ticks(node.pid) - ticks) / sysconf(_SC_CLK_TCK) / 10.0;
        std::printf("  then %.0f %% of a core over 10 s\n", cores * 100.0);
    });
    run(program, "500 refused PUTs of code of their own",
        [](const Target& node) { print(refused_modules(node, 500, POST_DATA_WASM)); });
    run(program, "100 refused PUTs of small modules of their own, 0.5 s apart", [](const Target& node) {
        print(refused_puts(node, 100, trapping_module, 500ms));
        // A compile under way when the last PUT was refused has had time to end.
        std::this_thread::sleep_for(20s);
        std::printf("  then: background compiles took %.1f s of processor time; %zu compiled objects mapped\n",
                    static_cast<double>(children_cpu_ticks(node.pid)) / sysconf(_SC_CLK_TCK),
                    mapped_files_under(node.pid, node.output.parent_path() / "compiled-modules"));
    });
    run(program, "32 peers answer the opening request with a body of 8 MB",
        [](const Target& node) { print(refused_handshakes(node, 32)); });
    run(program, "a peer reads nothing of the states of 60 contracts of 4 MiB",
        [](const Target& node) { print(unread_pushes(node, 60, 4 << 20)); });
    run(program, "a peer sends 4 answers of 33 MiB whole",
        [](const Target& node) { print(whole_answers(node, 4, 33 << 20)); });
    return 0;
}
