// The stand-in Freenet node: serves the native client interface over WebSocket on
// 127.0.0.1 at /v1/contract/command, runs contracts on a worker of its own, keeps them in its
// store and links with other stand-in nodes.
//
// The network side runs on the executor given at construction, which must be served by one
// thread; contract work runs on the node's own worker thread.
#pragma once

#include "contract_runner.h"

#include <boost/asio/any_io_executor.hpp>
#include <kestrune/result.h>
#include <wasm_host/contract_module.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace localnode {

struct NodeOptions {
    std::filesystem::path data_dir;
    std::filesystem::path config_dir;
    std::uint16_t ws_api_port = 7509;  // 0 picks a free port
    std::vector<std::string> peers;    // ws://host:port of other stand-in nodes
    std::chrono::milliseconds ping_interval{30000};
    std::chrono::milliseconds peer_sync_interval{1000};
    std::chrono::milliseconds peer_retry_interval{1000};
    wasm_host::Limits contract_limits{};
    // What the node holds for all its connections together (clients, peer links both ways,
    // opening handshakes): the messages being read and the requests being handled, the
    // partial streams, and the answers and notifications not yet written. Four times the longest message, so that
    // clients exchanging the largest states at once never meet it, while a machine is never asked for more than a
    // quarter GiB by clients that send and read nothing.
    std::size_t held_bytes_budget = std::size_t{256} << 20;
    // How long a partial stream waits for its last chunk, from its first.
    std::chrono::milliseconds partial_stream_lifetime{60000};
};

// Hears, on the network thread, that the node's listener failed and the node serves no more.
using FailureHandler = std::function<void(const kestrune::Error&)>;

class Node {
public:
    // Opens the store and starts listening; an error when either fails. Without
    // `on_failure`, a later failure of the listener is logged.
    static kestrune::Result<std::unique_ptr<Node>> start(boost::asio::any_io_executor executor, NodeOptions options,
                                                         std::unique_ptr<ContractRunner> runner,
                                                         FailureHandler on_failure = {});
    ~Node();

    std::uint16_t port() const;
    std::string peer_id() const;
    // The bytes of messages queued for sending across the open sessions. Network thread only.
    std::size_t queued_bytes() const;
    // The bytes held on the node's budget by its connections.
    std::size_t held_bytes() const;

    struct Impl;

private:
    explicit Node(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

// The WebSocket path of the client interface, and of links between stand-in nodes.
inline constexpr const char* client_path = "/v1/contract/command";
inline constexpr const char* peer_path = "/v1/peer";

}  // namespace localnode
