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
//   for each), each refused by the module's validate_state.
//
// Runs for about five minutes.
//
//     cmake --preset release && cmake --build --preset release --target node_peer_load freenet
//     build/release/bin/node_peer_load [path/to/freenet]
#include "hostile_peers.h"
#include "node_process.h"
#include "resident_memory.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace localnode::testing::hostile;
using bench::mib;

// The CPU time the process has used, in clock ticks (user and system).
long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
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
    return 0;
}
