// The stand-in node's memory under a client that asks and reads nothing: starts the program
// `freenet` (this build's, or the one named), puts a 400 KB state, sends 1000 GETs of it over
// a connection that never reads, and prints the node's resident memory before and after, once
// it has stopped growing.
//
//     cmake --preset release && cmake --build --preset release --target node_unread_load freenet
//     build/release/bin/node_unread_load [path/to/freenet]
#include "node_load.h"
#include "node_process.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <filesystem>
#include <random>

namespace {

using namespace freenet_api;
using namespace std::chrono_literals;
namespace beast = boost::beast;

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

    const node_load::AnyStateContract contract;
    if (!node_load::put_state(port, contract, node_load::state_of(state_bytes))) return 1;
    const long before = node_load::settled_kib(node.pid());

    boost::asio::io_context context;
    beast::websocket::stream<beast::tcp_stream> reader(context);
    beast::get_lowest_layer(reader).connect({boost::asio::ip::make_address("127.0.0.1"), port});
    reader.handshake("127.0.0.1", "/v1/contract/command?encodingProtocol=native");
    reader.binary(true);
    const Bytes get = encode_request(contract_request(GetRequest{contract.key.instance_id, false, false, false}));
    for (int i = 0; i < get_count; ++i) reader.write(boost::asio::buffer(get));
    const long after = node_load::settled_kib(node.pid());

    std::printf(
        "node resident memory: %.1f MiB after the PUT, %.1f MiB after %d unread GETs of %zu bytes: "
        "grew by %.1f MiB\n",
        node_load::mib(before), node_load::mib(after), get_count, state_bytes, node_load::mib(after - before));
    node.kill_now();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
