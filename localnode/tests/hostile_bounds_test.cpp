// The program `freenet` under hostile peers and clients, watched from outside: how much its
// resident memory grows (read from /proc) and what the hostile side observes.
#include "hostile_peers.h"
#include "node_fixture.h"
#include "node_process.h"

#include <functional>

namespace localnode::testing {
namespace {

using namespace std::chrono_literals;
using namespace hostile;
using namespace freenet_api;

constexpr long kib_per_mib = 1024;

// Freed memory goes back to the system at once in a sanitizer build too, so that what the node
// still holds is what shows.
std::vector<std::string> environment_that_shows_freed_memory()
{
    const char* set = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + std::string(set ? std::string(set) + ":" : "") + "quarantine_size_mb=0"};
}

TEST(HostileBounds, TheNodeHoldsWhatHostilePeersAndClientsSendWithinItsBounds)
{
    const struct {
        const char* name;
        std::function<Observed(const Target&)> hostile;
        long max_growth_mib;
    } cases[] = {
        {"a peer announces a stream of 2^62 bytes", [](const Target& node) { return announced_stream(node, 1024); },
         48},
        {"a peer leaves streams unfinished", [](const Target& node) { return unfinished_streams(node, 1, 70s); }, 32},
        {"handshakes name 2000 peers", [](const Target& node) { return named_peers(node, 2000); }, 24},
        {"200 PUTs of contract code of their own are refused",
         [](const Target& node) { return refused_modules(node, 200, POST_DATA_WASM); }, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = fresh_temp_dir("hostile");
        const std::uint16_t port = free_loopback_port();
        NodeProcess node(dir, port,
                         {.output_file = dir / "node.out", .environment = environment_that_shows_freed_memory()});
        node.wait_until_listening(60s);
        const Observed observed = c.hostile({port, node.pid(), dir / "node.out"});
        EXPECT_EQ(observed.fault, "");
        EXPECT_LE(observed.growth_kib, c.max_growth_mib * kib_per_mib)
            << "grew by " << observed.growth_kib / kib_per_mib << " MiB";
        node.kill_now();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

}  // namespace
}  // namespace localnode::testing
