// The stand-in node's memory under clients that make it hold what they send and what it
// answers, and whether a subscriber of a long state hears every update: starts the program
// `freenet` (this build's, or the one named) afresh for each case and prints its resident
// memory, once it has stopped changing.
//
// - one connection sends 8 StreamChunk requests (stream ids 0-7, index 0 of total 2) of
//   60 MiB each, then a second connection does the same, then both idle for 65 s;
// - 8 connections each send 255 of the 256 chunks (256 KiB) of a 64 MiB stream, then idle
//   for 65 s;
// - 1000 GETs of a state of 400 KB, 8 MB, 32 MB and 60 MB over a connection that reads nothing;
// - a subscriber that reads hears the 10 updates of a publisher's content index of 5 MB (in a
//   node of this build's code in this process, see below).
//
// Runs for about five minutes.
//
//     cmake --preset release && cmake --build --preset release --target node_client_load freenet
//     build/release/bin/node_client_load [path/to/freenet]
//
// Built in a tree of other code, the last case measures that code.
#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "contract_runner.h"
#include "node.h"
#include "node_load.h"
#include "node_process.h"
#include "sample_records.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace freenet_api;
using namespace std::chrono_literals;
namespace beast = boost::beast;
using node_load::mib;
using node_load::settled_kib;

constexpr auto idle_time = 65s;

// A node of its own in a fresh folder, killed and removed at the end.
class FreshNode {
public:
    explicit FreshNode(const std::string& program)
        : m_dir(std::filesystem::temp_directory_path() /
                ("kestrune-client-load-" + std::to_string(std::random_device()()))),
          m_port(localnode::testing::free_loopback_port()),
          m_process(m_dir, m_port, {.discard_output = true, .program = program})
    {
        m_process.wait_until_listening(60s);
    }
    ~FreshNode()
    {
        m_process.kill_now();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::uint16_t port() const { return m_port; }
    long settled() const { return settled_kib(m_process.pid()); }

private:
    std::filesystem::path m_dir;
    std::uint16_t m_port;
    localnode::testing::NodeProcess m_process;
};

// A client connection that sends raw messages and reads nothing; a failed write (the node
// ended the connection) is remembered, not fatal.
class RawClient {
public:
    RawClient(boost::asio::io_context& context, std::uint16_t port) : m_ws(context)
    {
        beast::get_lowest_layer(m_ws).connect({boost::asio::ip::make_address("127.0.0.1"), port});
        m_ws.handshake("127.0.0.1", "/v1/contract/command?encodingProtocol=native");
        m_ws.binary(true);
    }

    void send(const ClientRequest& request)
    {
        if (m_ended) return;
        const Bytes message = encode_request(request);
        beast::error_code ec;
        m_ws.write(boost::asio::buffer(message), ec);
        if (ec) m_ended = true;
    }
    // Whether the node has ended the connection: a write fails once its end is closed (the
    // first write after the close may still go into the socket's buffer).
    bool ended()
    {
        for (int i = 0; i < 2 && !m_ended; ++i) {
            beast::error_code ec;
            m_ws.ping({}, ec);
            if (ec) m_ended = true;
            std::this_thread::sleep_for(50ms);
        }
        return m_ended;
    }

private:
    beast::websocket::stream<beast::tcp_stream> m_ws;
    bool m_ended = false;
};

int ended_count(const std::vector<std::unique_ptr<RawClient>>& clients)
{
    int ended = 0;
    for (const auto& client : clients) ended += client->ended() ? 1 : 0;
    return ended;
}

void oversized_chunks(const std::string& program)
{
    FreshNode node(program);
    const long before = node.settled();
    boost::asio::io_context context;
    std::vector<std::unique_ptr<RawClient>> clients;
    long after[2] = {};
    for (long& settled : after) {
        clients.push_back(std::make_unique<RawClient>(context, node.port()));
        for (std::uint32_t stream = 0; stream < 8; ++stream) {
            clients.back()->send(ClientRequest{StreamChunk{stream, 0, 2, Bytes(60 << 20, 7)}});
        }
        settled = node.settled();
    }
    std::this_thread::sleep_for(idle_time);
    const long idle = node.settled();
    std::printf(
        "8 chunks of 60 MiB on one connection: %.1f -> %.1f MiB; on a second: %.1f MiB; after %lld s idle: "
        "%.1f MiB (connections the node ended: %d of 2)\n",
        mib(before), mib(after[0]), mib(after[1]), static_cast<long long>(idle_time.count()), mib(idle),
        ended_count(clients));
}

void unfinished_streams(const std::string& program)
{
    FreshNode node(program);
    const long before = node.settled();
    boost::asio::io_context context;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>(context, node.port()));
        for (std::uint32_t index = 0; index < max_chunks - 1; ++index) {
            clients.back()->send(ClientRequest{StreamChunk{0, index, max_chunks, Bytes(chunk_bytes, 5)}});
        }
    }
    const long after = node.settled();
    std::this_thread::sleep_for(idle_time);
    const long idle = node.settled();
    std::printf(
        "8 connections of 255 chunks of a 64 MiB stream: %.1f -> %.1f MiB (+%.1f); after %lld s idle: %.1f MiB "
        "(connections the node ended: %d of 8)\n",
        mib(before), mib(after), mib(after - before), static_cast<long long>(idle_time.count()), mib(idle),
        ended_count(clients));
}

void unread_gets(const std::string& program, std::size_t state_bytes)
{
    FreshNode node(program);
    const node_load::AnyStateContract contract;
    if (!node_load::put_state(node.port(), contract, node_load::state_of(state_bytes))) return;
    const long before = node.settled();
    boost::asio::io_context context;
    RawClient reader(context, node.port());
    const ClientRequest get = contract_request(GetRequest{contract.key.instance_id, false, false, false});
    for (int i = 0; i < 1000; ++i) reader.send(get);
    const long after = node.settled();
    std::printf("1000 unread GETs of a %zu-byte state: %.1f -> %.1f MiB (+%.1f)\n", state_bytes, mib(before),
                mib(after), mib(after - before));
}

// A publisher's content index of `posts` posts, numbered from 1, each with a summary of about
// 560 bytes.
Bytes content_index(unsigned posts)
{
    kestrune_types::ContentIndexState index;
    index.publication_id.fill(0x21);
    for (unsigned n = 1; n <= posts; ++n) {
        auto header = kestrune_types::testing::sample_header(n);
        for (int i = 0; i < 4; ++i)
            header.post_id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
        header.summary.append(505, 's');
        index.posts.push_back(std::move(header));
    }
    index.last_sequence_num = posts;
    return kestrune_types::encode(index);
}

// In a node of this build's code in this process: with the node's default instruction budget
// the update of an index this long does not come to a notification at all, as it runs past
// the budget in the contract's update_state.
void subscriber_of_a_long_index()
{
    constexpr unsigned posts = 6'000;  // about 5 MB
    constexpr unsigned updates = 10;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestrune-client-load-" + std::to_string(std::random_device()()));
    localnode::NodeOptions options;
    options.data_dir = dir / "data";
    options.config_dir = dir / "config";
    options.ws_api_port = 0;
    options.contract_limits.instruction_budget = 100'000'000'000;
    auto runner = std::make_unique<localnode::WasmContractRunner>(options.contract_limits,
                                                                  options.data_dir / "compiled-modules");
    localnode::WasmContractRunner& compiles = *runner;
    testing::BackgroundIo io;
    auto node = localnode::Node::start(io.executor(), options, std::move(runner));
    if (!node) {
        std::fprintf(stderr, "the node did not start: %s\n", node.error().chain_text().c_str());
        return;
    }
    const auto code =
        kestrune_delegate::contracts::load_code(kestrune_delegate::contracts::embedded::content_index_package()).value();
    const Bytes parameters(32, 0x21);
    const ContractKey key = ContractKey::for_code(code->hash(), parameters);
    const ContractContainer container{code->module(), code->hash(), parameters, key};
    const Bytes first = content_index(posts);

    const std::string url = node_load::client_url((*node)->port());
    auto writer = testing::run_sync(io, NodeLink::connect(io.executor(), url));
    auto subscriber = testing::run_sync(io, NodeLink::connect(io.executor(), url));
    if (!writer || !subscriber) return;
    if (!node_load::ask(io, **writer, contract_request(PutRequest{.contract = container, .state = first}), "PUT")) {
        return;
    }
    compiles.wait_until_compiled();
    const ClientRequest subscribe = contract_request(SubscribeRequest{key.instance_id, std::nullopt});
    if (!node_load::ask(io, **subscriber, subscribe, "SUBSCRIBE")) return;
    unsigned heard = 0;
    for (unsigned update = 1; update <= updates; ++update) {
        // The publisher's next post: the index with one more.
        const ClientRequest change = contract_request(
            UpdateRequest{key, FullStateUpdate{content_index(posts + update)}});
        if (!node_load::ask(io, **writer, change, "UPDATE")) return;
        const HostResult notification = testing::run_sync(io, (*subscriber)->receive());
        const auto* response = std::get_if<HostResponse>(&notification);
        const auto* answer = response ? std::get_if<ContractResponse>(response) : nullptr;
        if (!answer || !std::holds_alternative<UpdateNotification>(*answer)) {
            std::printf("  update %u: the subscriber got %s\n", update, describe(notification).c_str());
            break;
        }
        ++heard;
    }
    std::printf("a subscriber of a content index of %u posts (%zu bytes) heard %u of %u update notifications\n", posts,
                first.size(), heard, updates);
    writer->reset();
    subscriber->reset();
    node->reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 1 ? argv[1] : std::string();
    oversized_chunks(program);
    unfinished_streams(program);
    for (const std::size_t size : {400'000, 8'000'000, 32'000'000, 60'000'000}) unread_gets(program, size);
    subscriber_of_a_long_index();
    return 0;
}
