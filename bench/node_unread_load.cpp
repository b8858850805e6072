// The stand-in node's memory under a client that asks and reads nothing: starts the program
// `freenet` (this build's, or the one named), puts a 400 KB state, sends 1000 GETs of it over
// a connection that never reads, and prints the node's resident memory before and after, once
// it has stopped growing.
//
//     cmake --preset release && cmake --build --preset release --target node_unread_load freenet
//     build/release/bin/node_unread_load [path/to/freenet]
#include "node_process.h"
#include "resident_memory.h"
#include "wat.h"

#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/node_link.h>
#include <freenet_keys/blake3.h>

#include "run_sync.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace freenet_api;
using namespace std::chrono_literals;
namespace beast = boost::beast;

using bench::settled_kib;

}  // namespace

int main(int argc, char** argv)
{
    constexpr int get_count = 1000;
    constexpr std::size_t state_bytes = 400'000;
    std::random_device random;
    const auto dir = std::filesystem::temp_directory_path() / ("kestrune-unread-load-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    const std::uint16_t port = localnode::testing::free_loopback_port();
    localnode::testing::NodeProcess node(dir, port,
                                         {.discard_output = true, .program = argc > 1 ? argv[1] : std::string()});
    node.wait_until_listening(60s);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/v1/contract/command?encodingProtocol=native";

    // A module whose validate_state with empty parameters accepts every state.
    const Bytes code = wasm_host::testing::wat_to_wasm(wasm_host::testing::read_text_file(MIRROR_WAT));
    const ContractKey key = ContractKey::for_code(freenet_keys::blake3(code), {});
    Bytes state(state_bytes);
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    {
        testing::BackgroundIo io;
        auto link = testing::run_sync(io, NodeLink::connect(io.executor(), url));
        if (!link) {
            std::fprintf(stderr, "no node at %s: %s\n", url.c_str(), link.error().chain_text().c_str());
            return 1;
        }
        const ContractContainer contract{code, freenet_keys::blake3(code), {}, key};
        if (!testing::run_sync(io, (*link)->send(contract_request(PutRequest{.contract = contract, .state = state})))) {
            return 1;
        }
        const HostResult put = testing::run_sync(io, (*link)->receive());
        if (!std::holds_alternative<HostResponse>(put)) {
            std::fprintf(stderr, "the PUT failed: %s\n", describe(put).c_str());
            return 1;
        }
    }
    const long before = settled_kib(node.pid());

    boost::asio::io_context context;
    beast::websocket::stream<beast::tcp_stream> reader(context);
    beast::get_lowest_layer(reader).connect({boost::asio::ip::make_address("127.0.0.1"), port});
    reader.handshake("127.0.0.1", "/v1/contract/command?encodingProtocol=native");
    reader.binary(true);
    const Bytes get = encode_request(contract_request(GetRequest{key.instance_id, false, false, false}));
    for (int i = 0; i < get_count; ++i) reader.write(boost::asio::buffer(get));
    const long after = settled_kib(node.pid());

    std::printf(
        "node resident memory: %.1f MiB after the PUT, %.1f MiB after %d unread GETs of %zu bytes: "
        "grew by %.1f MiB\n",
        before / 1024.0, after / 1024.0, get_count, state_bytes, (after - before) / 1024.0);
    node.kill_now();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
