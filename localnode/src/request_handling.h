// What the node does with each whole request of a client: contract requests on the contract
// worker (asking peers first for a contract it lacks), node queries, and the closing
// requests. Network executor only.
#pragma once

#include "contract_store.h"
#include "contract_worker.h"
#include "session.h"

#include <freenet_api/messages.h>

#include <boost/asio/awaitable.hpp>

namespace localnode {

// What request handling needs of the rest of the node.
class RequestHost {
public:
    virtual ~RequestHost() = default;
    // Asks the linked peers for a contract this node lacks.
    virtual boost::asio::awaitable<void> fetch_if_missing(InstanceId id) = 0;
    // A request changed a stored contract: peers learn of it, and subscribers hear its new
    // state when `notify_subscribers`.
    virtual void contract_changed(const StoredContract& contract, bool notify_subscribers) = 0;
    // The answer to a diagnostics query (a failure answer when the store cannot be read).
    virtual boost::asio::awaitable<freenet_api::HostResult> diagnostics(freenet_api::NodeDiagnosticsConfig config) = 0;
};

class RequestHandling {
public:
    RequestHandling(ContractWorker& worker, RequestHost& host) : m_worker(worker), m_host(host) {}

    // False when the request ends the connection.
    boost::asio::awaitable<bool> handle(Session& session, freenet_api::ClientRequest request);

private:
    boost::asio::awaitable<void> handle_contract(Session& session, freenet_api::ContractRequest request);

    ContractWorker& m_worker;
    RequestHost& m_host;
};

}  // namespace localnode
