// The delegate service's client of the local Freenet node: one node link behind a request
// lock, a health record, and the node operations the service uses. PUT, GET, UPDATE and
// SUBSCRIBE make up to 4 attempts, with a reconnect and a pause after each failed one; each
// attempt is also bounded in time, so a node that never answers cannot hold the request lock
// forever.
//
// Thread-safe: every operation takes the request lock itself; operations of one bridge run
// one at a time, in arrival order.
#pragma once

#include <async_support/async_mutex.h>
#include <freenet_api/messages.h>
#include <freenet_api/node_link.h>
#include <freenet_keys/contract_key.h>
#include <kestrune/result.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrune_delegate::freenet_bridge {

using freenet_api::Bytes;
using freenet_keys::ContractKey;
using freenet_keys::InstanceId;

inline constexpr const char* default_node_url = "ws://127.0.0.1:7509/v1/contract/command?encodingProtocol=native";

// The node's WebSocket URL: KESTRUNE_FREENET_WS_URL exactly as read when it is set and not
// blank (with a warning each time), the local node otherwise.
std::string node_ws_url();

// The outcome of the last PUT, GET or UPDATE that finished.
struct OpHealth {
    std::optional<std::string> last_error;
    std::optional<std::chrono::steady_clock::time_point> last_success;
};

struct NodeStatus {
    std::optional<std::uint32_t> peer_count;
    std::optional<std::string> node_peer_id;
    std::optional<std::uint64_t> last_successful_operation_secs_ago;
    std::optional<std::string> last_error;
    std::optional<std::string> query_error;

    bool operator==(const NodeStatus&) const = default;
};

// The waits of the bridge. The defaults are the service's; tests shorten them.
struct BridgeTiming {
    int connect_attempts = 20;
    std::chrono::milliseconds connect_pause{1500};
    int operation_attempts = 4;
    std::chrono::milliseconds retry_pause{1500};
    std::chrono::milliseconds attempt_limit{60000};
    std::chrono::milliseconds diagnostics_limit{5000};
};

// The service's waits, with the pauses between connection attempts and between operation
// attempts replaced by KESTRUNE_TEST_NODE_RETRY_PAUSE_MS (whole milliseconds) when it is set
// and parses, with a warning: a setting only tests use, so that a node that is down costs a
// test a second instead of half a minute.
BridgeTiming timing_from_env();

class FreenetBridge {
public:
    // Opens a connection to node_ws_url(), up to 20 attempts 1.5 s apart.
    static boost::asio::awaitable<kestrune::Result<std::unique_ptr<FreenetBridge>>> connect_local(
        boost::asio::any_io_executor executor, BridgeTiming timing = {});

    // PUT of a new contract; the key the node's PutResponse names.
    boost::asio::awaitable<kestrune::Result<ContractKey>> put_new(freenet_keys::SharedContractCode code,
                                                                  Bytes parameters, Bytes state);
    // The state; nothing when the node has no such contract.
    boost::asio::awaitable<kestrune::Result<std::optional<Bytes>>> get_state(InstanceId instance_id);
    // UPDATE with the complete new state.
    boost::asio::awaitable<kestrune::Result<void>> update_state(ContractKey key, Bytes state);
    // Whether the node subscribed this connection; false when it has no such contract.
    boost::asio::awaitable<kestrune::Result<bool>> subscribe(InstanceId instance_id);
    // Waits for the next update notification of any contract. Abandoning the wait loses
    // nothing that has not been received.
    boost::asio::awaitable<kestrune::Result<std::pair<ContractKey, freenet_api::UpdateData>>> next_update_notification();
    // Never fails: what the node reports of its network, and the health record.
    boost::asio::awaitable<NodeStatus> query_node_status();

    OpHealth health() const;

private:
    FreenetBridge(boost::asio::any_io_executor executor, BridgeTiming timing,
                  std::unique_ptr<freenet_api::NodeLink> link)
        : m_executor(std::move(executor)), m_timing(timing), m_link(std::move(link))
    {
    }

    template <class T, class Match>
    boost::asio::awaitable<kestrune::Result<T>> exchange(const char* op, freenet_api::ClientRequest request,
                                                         Match match, bool records_health);
    template <class T, class Match>
    boost::asio::awaitable<kestrune::Result<T>> attempt(const char* op, const freenet_api::ClientRequest& request,
                                                        Match& match);
    boost::asio::awaitable<kestrune::Result<freenet_api::NodeDiagnosticsResponse>> try_node_diagnostics();
    boost::asio::awaitable<void> reconnect();
    void record_success();
    void record_failure(const kestrune::Error& error);

    const boost::asio::any_io_executor m_executor;
    const BridgeTiming m_timing;
    async_support::AsyncMutex m_request_lock;
    std::unique_ptr<freenet_api::NodeLink> m_link;  // only with the request lock held
    mutable std::mutex m_health_mutex;
    OpHealth m_health;
};

}  // namespace kestrune_delegate::freenet_bridge
