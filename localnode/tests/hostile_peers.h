// What a hostile peer or client does to the program `freenet`, for the tests that watch the
// process and for the benchmark that prints the figures: a fake peer that the node dials and
// that answers with whatever stream it likes, handshakes that name peer addresses, and modules
// of distinct code whose PUT is refused.
#pragma once

#include "node_load.h"
#include "resident_memory.h"
#include "run_sync.h"

#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/messages.h>
#include <freenet_api/node_link.h>
#include <freenet_keys/blake3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace localnode::testing::hostile {

namespace asio = boost::asio;
namespace beast = boost::beast;
using freenet_api::Bytes;
using WebSocket = beast::websocket::stream<beast::tcp_stream>;

using bench::settled_kib;

// A peer on a loopback port of its own that takes the first WebSocket dialled to it and runs
// `script` on it, on a thread of its own. The script sends answers with `send`, which is false
// once the node has ended the connection.
class FakePeer {
public:
    using Script = std::function<void(FakePeer&)>;

    // A `receive_buffer` other than 0 is the size of the socket's receive buffer, fixed: for a
    // peer that reads nothing, what the system takes for it before the node's writes wait.
    explicit FakePeer(Script script, int receive_buffer = 0)
        : m_acceptor(m_context, {asio::ip::make_address("127.0.0.1"), 0})
    {
        if (receive_buffer > 0) m_acceptor.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        m_thread = std::thread([this, script = std::move(script)] {
            beast::error_code ec;
            asio::ip::tcp::socket socket(m_context);
            m_acceptor.accept(socket, ec);
            if (ec) return;
            m_ws.emplace(std::move(socket));
            m_ws->read_message_max(1 << 20);
            m_ws->accept(ec);
            if (ec) return;
            m_ws->binary(true);
            m_dialled = true;
            script(*this);
            m_finished = true;
        });
    }
    ~FakePeer()
    {
        m_stopping = true;
        beast::error_code ignored;
        m_acceptor.close(ignored);
        if (m_ws) beast::get_lowest_layer(*m_ws).socket().shutdown(asio::socket_base::shutdown_both, ignored);
        if (m_thread.joinable()) m_thread.join();
    }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }
    bool dialled() const { return m_dialled; }
    bool finished() const { return m_finished; }
    bool stopping() const { return m_stopping; }
    std::uint64_t sent_bytes() const { return m_sent_bytes; }

    bool send(const freenet_api::HostResult& answer)
    {
        if (m_stopping) return false;
        const Bytes message = freenet_api::encode_answer(answer);
        beast::error_code ec;
        m_ws->write(asio::buffer(message), ec);
        if (ec) return false;
        m_sent_bytes += message.size();
        return true;
    }

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    std::optional<WebSocket> m_ws;
    std::thread m_thread;
    std::atomic<bool> m_dialled{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_sent_bytes{0};
};

inline freenet_api::HostResult chunk_answer(std::uint32_t stream, std::uint32_t index, std::uint32_t total,
                                            std::size_t bytes)
{
    return freenet_api::HostResponse{freenet_api::StreamChunk{stream, index, total, Bytes(bytes, 0x5a)}};
}

// Sends the chunks of stream `stream` (with the given index total), `count` of them from index
// 0, each of chunk_bytes: false once the node has ended the connection.
inline bool send_chunks(FakePeer& peer, std::uint32_t stream, std::uint32_t total, std::uint32_t count)
{
    for (std::uint32_t index = 0; index < count; ++index) {
        if (!peer.send(chunk_answer(stream, index, total, freenet_api::chunk_bytes))) return false;
    }
    return true;
}

// Keeps the connection open, sending nothing, until the peer is stopped.
inline void idle(const FakePeer& peer)
{
    while (!peer.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Waits (at most `limit`) until `done` holds; whether it does.
inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Listeners on loopback ports of their own that answer every opening request made to them with
// a refusal carrying a body of `body_bytes`, on a thread of their own: the node's outgoing links
// read such an answer in their handshake.
class RefusingPeers {
public:
    RefusingPeers(int count, std::size_t body_bytes)
        : m_answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_bytes) + "\r\n\r\n" +
                   std::string(body_bytes, 'b'))
    {
        for (int i = 0; i < count; ++i) {
            accept(
                m_acceptors.emplace_back(m_context, asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0}));
        }
        m_thread = std::thread([this] { m_context.run(); });
    }
    ~RefusingPeers()
    {
        m_context.stop();
        m_thread.join();
    }
    RefusingPeers(const RefusingPeers&) = delete;
    RefusingPeers& operator=(const RefusingPeers&) = delete;

    std::vector<std::string> addresses() const
    {
        std::vector<std::string> all;
        for (const auto& acceptor : m_acceptors)
            all.push_back("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
        return all;
    }
    std::size_t answered() const { return m_answered; }

private:
    void accept(asio::ip::tcp::acceptor& acceptor)
    {
        acceptor.async_accept([this, &acceptor](beast::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            auto connection = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            asio::async_write(*connection, asio::buffer(m_answer),
                              [this, connection](beast::error_code, std::size_t) { ++m_answered; });
            accept(acceptor);
        });
    }

    const std::string m_answer;
    asio::io_context m_context;
    std::deque<asio::ip::tcp::acceptor> m_acceptors;
    std::atomic<std::size_t> m_answered{0};
    std::thread m_thread;
};

// Opens the peer handshake that names `address` as the asking node's own, then closes it: the
// node links back to that address. False when the node did not take the handshake.
inline bool name_a_peer(std::uint16_t node_port, const std::string& peer_id, const std::string& address)
{
    asio::io_context context;
    WebSocket ws(context);
    beast::error_code ec;
    beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), node_port}, ec);
    if (ec) return false;
    ws.handshake("127.0.0.1", "/v1/peer?encodingProtocol=native&peer_id=" + peer_id + "&address=" + address, ec);
    if (ec) return false;
    ws.close(beast::websocket::close_code::normal, ec);
    return true;
}

// `module` with a custom section carrying `serial` appended: the same module as code of its
// own, with a hash of its own.
inline Bytes distinct_code(Bytes module, std::uint32_t serial)
{
    const std::string name = "serial";
    module.push_back(0);                                               // custom section
    module.push_back(static_cast<std::uint8_t>(1 + name.size() + 4));  // its size
    module.push_back(static_cast<std::uint8_t>(name.size()));
    module.insert(module.end(), name.begin(), name.end());
    for (int i = 0; i < 4; ++i) module.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
    return module;
}

// The PUT of a contract of `code` whose validate_state fails: a contract module of this project
// refuses the state {1, 2, 3}, which decodes as none of its records.
inline freenet_api::ClientRequest refused_put(const Bytes& code)
{
    const Bytes parameters{4};
    const auto hash = freenet_keys::blake3(code);
    const freenet_api::ContractKey key = freenet_api::ContractKey::for_code(hash, parameters);
    return freenet_api::contract_request(
        freenet_api::PutRequest{freenet_api::ContractContainer{code, hash, parameters, key}, Bytes{1, 2, 3}});
}

// The smallest module the node loads, made distinct by `serial`, that compiles in about a
// second; its validate_state traps, so that its PUT is refused.
inline Bytes trapping_module(std::uint32_t serial)
{
    return wasm_host::testing::wat_to_wasm(
        "(module\n"
        "  (import \"freenet_contract_io\" \"__frnt__fill_buffer\" (func (param i64 i64) (result i32)))\n"
        "  (memory (export \"memory\") 1)\n"
        "  (global i32 (i32.const " +
        std::to_string(serial) +
        "))\n"
        "  (func (export \"validate_state\") (param i64 i64 i64) (result i64) unreachable)\n"
        "  (func (export \"update_state\") (param i64 i64 i64) (result i64) unreachable)\n"
        "  (func (export \"summarize_state\") (param i64 i64) (result i64) unreachable)\n"
        "  (func (export \"get_state_delta\") (param i64 i64 i64) (result i64) unreachable)\n"
        "  (func (export \"__frnt__initiate_buffer\") (param i32) (result i64) (i64.const 0)))");
}

using freenet_api::chunk_bytes;
using freenet_api::HostResponse;
using freenet_api::HostResult;
using freenet_api::StreamHeader;
using namespace std::chrono_literals;

// How much the node's resident memory grew under the hostile side, and what that side saw
// that it should not have (empty when nothing).
struct Observed {
    long growth_kib = 0;
    std::string fault;
    long held_kib = 0;  // for streams left unfinished: the growth before they expired
};

struct Target {
    std::uint16_t port;
    pid_t pid;
    std::filesystem::path output;
};

inline std::size_t lines_containing(const std::filesystem::path& file, const std::string& text)
{
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// A fake peer, named in a handshake, announces a stream of 2^62 bytes and sends `chunks`
// chunks of it.
inline Observed announced_stream(const Target& node, std::uint32_t chunks)
{
    const long before = settled_kib(node.pid);
    FakePeer peer([chunks](FakePeer& fake) {
        const HostResult header = HostResponse{StreamHeader{0, std::uint64_t{1} << 62, StreamHeader::RawContent{}}};
        if (fake.send(header)) send_chunks(fake, 0, 0xffffffff, chunks);
    });
    if (!name_a_peer(node.port, "announcer", peer.address())) return {0, "the peer handshake was refused"};
    if (!wait_for([&] { return peer.finished(); }, 180s)) return {0, "the fake peer was never dialled or never done"};
    Observed observed{settled_kib(node.pid) - before, {}};
    if (peer.sent_bytes() >= std::uint64_t{chunks} * chunk_bytes)
        observed.fault = "the node took all " + std::to_string(peer.sent_bytes()) + " bytes of the stream";
    return observed;
}

// A fake peer sends, for each of `streams` streams, 255 of the 256 chunks of an unannounced
// stream and 200 chunks of a stream announced as 60 MiB, then sends nothing more for `idle_time`:
// partial streams are dropped once their lifetime (60 s) has passed. The fault names the
// bytes not taken when the node ended the link.
inline Observed unfinished_streams(const Target& node, std::uint32_t streams, std::chrono::seconds idle_time)
{
    using freenet_api::max_chunks;
    const long before = settled_kib(node.pid);
    FakePeer peer([streams](FakePeer& fake) {
        for (std::uint32_t n = 0; n < streams; ++n) {
            const HostResult header = HostResponse{
                StreamHeader{100 + n, std::uint64_t{60} << 20, StreamHeader::RawContent{}}};
            if (!send_chunks(fake, n, max_chunks, max_chunks - 1) || !fake.send(header) ||
                !send_chunks(fake, 100 + n, 240, 200))
                break;
        }
        idle(fake);
    });
    if (!name_a_peer(node.port, "unfinished", peer.address())) return {0, "the peer handshake was refused"};
    const std::uint64_t all = std::uint64_t{streams} * (max_chunks - 1 + 200) * chunk_bytes;
    // A node that keeps reading takes it all, however slowly a loaded machine lets it (a sanitizer
    // build on two busy cores took more than a minute for one stream); one that stops never does.
    const bool taken = wait_for([&] { return peer.sent_bytes() >= all; }, std::chrono::seconds(180 * streams));
    const long held = settled_kib(node.pid) - before;
    std::this_thread::sleep_for(idle_time);
    Observed observed{settled_kib(node.pid) - before, {}, held};
    if (!taken)
        observed.fault = "the node took " + std::to_string(peer.sent_bytes()) + " of " + std::to_string(all) + " bytes";
    return observed;
}

// `handshakes` handshakes each name a loopback address where nothing answers. The fault says
// when an address was neither refused nor, after failing, dropped.
inline Observed named_peers(const Target& node, int handshakes)
{
    const long before = settled_kib(node.pid);
    for (int i = 0; i < handshakes; ++i) {
        const std::string address = "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":9";
        if (!name_a_peer(node.port, "named-" + std::to_string(i), address))
            return {0, "handshake " + std::to_string(i) + " was refused"};
    }
    // Five attempts a second apart, then the links that failed are gone.
    std::this_thread::sleep_for(10s);
    Observed observed{settled_kib(node.pid) - before, {}};
    const std::size_t refused = lines_containing(node.output, "not linking to peer");
    const std::size_t dropped = lines_containing(node.output, "failed attempts to link");
    // Links dropped make room for others: every address named is refused or, once linked,
    // dropped, and no more than max_peer_links are linked at once.
    const std::size_t linked = std::min<std::size_t>(handshakes, 32);
    if (refused + dropped != static_cast<std::size_t>(handshakes) || dropped < linked) {
        observed.fault = std::to_string(refused) + " peers refused and " + std::to_string(dropped) +
                         " dropped, where all " + std::to_string(handshakes) + " and at least " +
                         std::to_string(linked) + " dropped were due";
    }
    return observed;
}

// `peers` handshakes each name a peer that answers the node's opening request with a body of
// 8 MB: the growth is the peak while the node's links read those answers, once each has been
// answered five times (and so dropped).
inline Observed refused_handshakes(const Target& node, int peers)
{
    constexpr std::size_t body_bytes = 8'000'000;
    const long before = settled_kib(node.pid);
    bench::restart_peak(node.pid);
    RefusingPeers refusing(peers, body_bytes);
    int named = 0;
    for (const std::string& address : refusing.addresses()) {
        if (!name_a_peer(node.port, "refusing-" + std::to_string(named++), address))
            return {0, "the peer handshake naming " + address + " was refused"};
    }
    const std::size_t due = static_cast<std::size_t>(peers) * 5;
    const bool all = wait_for([&] { return refusing.answered() >= due; }, 120s);
    Observed observed{bench::status_kib(node.pid, "VmHWM") - before, {}};
    if (!all)
        observed.fault = "only " + std::to_string(refusing.answered()) + " of " + std::to_string(due) +
                         " answers were taken";
    return observed;
}

// `contracts` contracts with states of `state_bytes` each, then a fake peer that says it holds
// them all and reads nothing: every state is one the node sends it. The growth is the peak while
// they wait to be written.
inline Observed unread_pushes(const Target& node, int contracts, std::size_t state_bytes)
{
    const node_load::AnyStateContract code;
    std::vector<freenet_api::ContractKey> keys;
    {
        freenet_api::testing::BackgroundIo io;
        auto link = freenet_api::testing::run_sync(
            io, freenet_api::NodeLink::connect(io.executor(), node_load::client_url(node.port)));
        if (!link) return {0, "no client connection: " + link.error().chain_text()};
        for (int n = 0; n < contracts; ++n) {
            // Parameters that start with 0: the test module takes any state.
            const Bytes parameters{0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
            const auto hash = freenet_keys::blake3(code.code);
            keys.push_back(freenet_api::ContractKey::for_code(hash, parameters));
            const freenet_api::PutRequest put{
                .contract = freenet_api::ContractContainer{code.code, hash, parameters, keys.back()},
                .state = node_load::state_of(state_bytes)};
            if (!node_load::ask(io, **link, freenet_api::contract_request(put), "PUT"))
                return {0, "PUT " + std::to_string(n) + " failed"};
        }
    }
    const long before = settled_kib(node.pid);
    FakePeer peer(
        [&keys](FakePeer& fake) {
            for (const auto& key : keys) {
                if (!fake.send(freenet_api::contract_answer(freenet_api::SubscribeResponse{key, true}))) return;
            }
            idle(fake);
        },
        64 * 1024);
    if (!name_a_peer(node.port, "unread", peer.address())) return {0, "the peer handshake was refused"};
    if (!wait_for([&] { return peer.dialled(); }, 60s)) return {0, "the fake peer was never dialled"};
    long peak = bench::resident_kib(node.pid);
    for (int sample = 0; sample < 100; ++sample) {
        std::this_thread::sleep_for(100ms);
        peak = std::max(peak, bench::resident_kib(node.pid));
    }
    return {peak - before, {}};
}

// A fake peer, named in a handshake, sends `answers` answers of `bytes` each, whole (not in
// chunks): the growth is the peak while the node's link reads them.
inline Observed whole_answers(const Target& node, int answers, std::size_t bytes)
{
    const long before = settled_kib(node.pid);
    bench::restart_peak(node.pid);
    FakePeer peer([answers, bytes](FakePeer& fake) {
        for (int n = 0; n < answers; ++n) {
            const auto answer = freenet_api::contract_answer(
                freenet_api::GetResponse{freenet_api::ContractKey{}, std::nullopt, Bytes(bytes, 0x5a)});
            if (!fake.send(answer)) return;
        }
    });
    if (!name_a_peer(node.port, "whole", peer.address())) return {0, "the peer handshake was refused"};
    if (!wait_for([&] { return peer.finished(); }, 180s)) return {0, "the fake peer was never dialled or never done"};
    std::this_thread::sleep_for(2s);
    return {bench::status_kib(node.pid, "VmHWM") - before, {}};
}

// `puts` PUTs of modules made by `module_of` for each serial, each refused, `pause` apart: the
// growth once settled.
inline Observed refused_puts(const Target& node, std::uint32_t puts,
                             const std::function<Bytes(std::uint32_t)>& module_of, std::chrono::milliseconds pause = {})
{
    freenet_api::testing::BackgroundIo io;
    auto link = freenet_api::testing::run_sync(
        io, freenet_api::NodeLink::connect(io.executor(), "ws://127.0.0.1:" + std::to_string(node.port) +
                                                              "/v1/contract/command?encodingProtocol=native"));
    if (!link) return {0, "no client connection: " + link.error().chain_text()};
    const long before = settled_kib(node.pid);
    for (std::uint32_t serial = 0; serial < puts; ++serial) {
        if (!freenet_api::testing::run_sync(io, (*link)->send(refused_put(module_of(serial)))))
            return {0, "PUT not sent"};
        const HostResult answer = freenet_api::testing::run_sync(io, (*link)->receive());
        if (!std::holds_alternative<freenet_api::ErrorKind>(answer))
            return {0, "a PUT was taken: " + freenet_api::describe(answer)};
        std::this_thread::sleep_for(pause);
    }
    return {settled_kib(node.pid) - before, {}};
}

// `puts` PUTs, each of code of its own whose validate_state fails: the contract module in the
// file `contract_wasm`, made distinct for each.
inline Observed refused_modules(const Target& node, std::uint32_t puts, const std::string& contract_wasm)
{
    std::ifstream file(contract_wasm, std::ios::binary);
    const Bytes module{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (module.empty()) return {0, "no contract module in " + contract_wasm};
    return refused_puts(node, puts, [&module](std::uint32_t serial) { return distinct_code(module, serial); });
}

}  // namespace localnode::testing::hostile
