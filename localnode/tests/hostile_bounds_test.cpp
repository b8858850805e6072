// The program `freenet` under hostile peers and clients, watched from outside: how much its
// resident memory grows (read from /proc) and what the hostile side observes.
#include "hostile_peers.h"
#include "node_fixture.h"
#include "node_load.h"
#include "node_process.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace localnode::testing {
namespace {

using namespace std::chrono_literals;
using namespace hostile;
using namespace freenet_api;

constexpr long kib_per_mib = 1024;

// Kept, each refused module would hold about 0.5 MiB: 100 MiB for the 200 below. The sanitizer's
// allocator keeps some of what the refused modules freed in its caches; ThreadSanitizer's keeps
// far more, and its shadow memory counts too, so in that build the row shows that the node
// takes such PUTs without a race, and the bound bites in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr long refused_modules_max_growth_mib = 128;
#else
constexpr long refused_modules_max_growth_mib = 48;
#endif

// Queued whole, each state would take 4 MiB until written: up to 240 MiB for the peer of the row
// below. ThreadSanitizer's shadow of the states that pass through the node counts too (a node
// that holds the bound grew by 131 MiB in that build, against about 20 MiB in the release build).
#if defined(__SANITIZE_THREAD__)
constexpr long unread_pushes_max_growth_mib = 200;
#else
constexpr long unread_pushes_max_growth_mib = 112;
#endif

// Freed memory goes back to the system at once in a sanitizer build too, so that what the node
// still holds is what shows.
std::vector<std::string> environment_that_shows_freed_memory()
{
    const char* set = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + std::string(set ? std::string(set) + ":" : "") + "quarantine_size_mb=0"};
}

// A state of 3 MiB, then `clients` connections that each ask for it four times and read
// nothing, their receive buffers small: each session's queue takes one answer and the next
// waits, so that without its replies counted until written the node would hold 6 MiB for
// every client. The growth is the peak while the clients hold on, before the answers' time
// limit to be written closes their connections.
Observed unread_answers(const Target& node, int clients)
{
    namespace beast = boost::beast;
    constexpr std::size_t state_bytes = 3 << 20;
    const node_load::AnyStateContract contract;
    if (!node_load::put_state(node.port, contract, node_load::state_of(state_bytes))) return {0, "the PUT failed"};
    const long before = settled_kib(node.pid);
    const Bytes get = encode_request(contract_request(GetRequest{contract.key.instance_id, false, false, false}));
    boost::asio::io_context context;
    std::vector<std::unique_ptr<beast::websocket::stream<beast::tcp_stream>>> readers;
    for (int i = 0; i < clients; ++i) {
        auto reader = std::make_unique<beast::websocket::stream<beast::tcp_stream>>(context);
        auto& socket = beast::get_lowest_layer(*reader).socket();
        socket.open(boost::asio::ip::tcp::v4());
        socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
        boost::system::error_code ec;
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), node.port}, ec);
        if (!ec) reader->handshake("127.0.0.1", "/v1/contract/command?encodingProtocol=native", ec);
        if (ec) return {0, "client " + std::to_string(i) + " was not connected: " + ec.message()};
        reader->binary(true);
        for (int n = 0; n < 4; ++n) reader->write(boost::asio::buffer(get), ec);
        readers.push_back(std::move(reader));
    }
    long peak = bench::resident_kib(node.pid);
    for (int sample = 0; sample < 40; ++sample) {
        std::this_thread::sleep_for(100ms);
        peak = std::max(peak, bench::resident_kib(node.pid));
    }
    return {peak - before, {}};
}

// One row of the table: what the hostile side does, and how far the node may grow under it.
struct HostileRow {
    const char* id;  // the row's part of its test's name
    const char* name;
    std::function<Observed(const Target&)> hostile;
    long max_growth_mib;
};

void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

const HostileRow hostile_rows[] = {
    {"AnnouncedStream", "a peer announces a stream of 2^62 bytes",
     [](const Target& node) { return announced_stream(node, 1024); }, 48},
    {"UnfinishedStreams", "a peer leaves streams unfinished",
     [](const Target& node) { return unfinished_streams(node, 1, 70s); }, 32},
    {"NamedPeers", "handshakes name 2000 peers", [](const Target& node) { return named_peers(node, 2000); }, 24},
    {"RefusedModules", "200 PUTs of contract code of their own are refused",
     [](const Target& node) { return refused_modules(node, 200, POST_DATA_WASM); }, refused_modules_max_growth_mib},
    // The node's budget of 256 MiB, and a little: 96 such clients would make it hold 576 MiB.
    {"UnreadAnswers", "96 clients ask for a state of 3 MiB and read nothing",
     [](const Target& node) { return unread_answers(node, 96); }, 320},
    // Read whole, the answers would take 8 MB for each link at once: 256 MB.
    {"RefusedHandshakes", "32 peers answer the node's opening request with a body of 8 MB",
     [](const Target& node) { return refused_handshakes(node, 32); }, 48},
    {"UnreadPushes", "a peer reads nothing of the states of 60 contracts of 4 MiB",
     [](const Target& node) { return unread_pushes(node, 60, 4 << 20); }, unread_pushes_max_growth_mib},
};

// Each row runs against a node of its own, so each is a test of its own, which ctest runs
// beside the others.
class HostileBounds : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileBounds, TheNodeHoldsWhatHostilePeersAndClientsSendWithinItsBounds)
{
    const HostileRow& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(, HostileBounds, ::testing::ValuesIn(hostile_rows),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace localnode::testing
