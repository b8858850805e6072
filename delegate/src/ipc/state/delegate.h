// The request service's state: one per process, behind one async mutex (SharedDelegate) that
// every request holds from dispatch until its reply text is built; and what the handler of an
// operation yields.
#pragma once

#include "db/local_store.h"
#include "freenet_bridge/freenet_bridge.h"
#include "push/push_channel.h"
#include "keys/delegate_keys.h"
#include "watcher/refresh_channel.h"

#include <async_support/async_mutex.h>
#include <freenet_keys/contract_key.h>
#include <kestrune/result.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrune_delegate::ipc {

// What exists once the identity is unlocked; set once, by finish_unlock, and never removed
// while the process runs. Dropping it wipes the keys and closes the node connection.
struct Unlocked {
    // The user's publisher identity on the network: the post-data contract code that every
    // post of the user is published with, and the keys of the user's own content index and
    // publisher profile.
    freenet_keys::SharedContractCode post_data_code{};
    freenet_keys::ContractKey content_index_key{};
    freenet_keys::ContractKey publisher_profile_key{};
    // The handle of the post watcher started at unlock, through which handlers nudge it;
    // dropping it closes the watcher's refresh channel.
    watcher::WatcherHandle watcher;
    keys::DelegateKeys keys;
    // The request service's own node connection; the post watcher keeps one of its own.
    std::unique_ptr<freenet_bridge::FreenetBridge> bridge{};
};

// A fault that ends the task meeting it (never ordinary input): a handler reached the
// unlocked state although the dispatch gate should have refused the request.
struct GateBypassed : std::logic_error {
    GateBypassed()
        : std::logic_error("Delegate::unlocked() called while locked - dispatch gate should have refused this")
    {
    }
};

struct Delegate {
    std::filesystem::path key_path;
    std::shared_ptr<db::LocalStore> store;
    push::PushSender push;
    // The runtime's own executor (not a connection's strand): the long-lived tasks started at
    // unlock each get a strand of it, so they never run one at a time with the connection
    // that happened to unlock.
    boost::asio::any_io_executor runtime;
    std::optional<Unlocked> unlocked_part;  // absent: the identity is locked

    bool locked() const { return !unlocked_part.has_value(); }
    // For the handlers of gated operations; throws GateBypassed while locked.
    Unlocked& unlocked()
    {
        if (!unlocked_part) throw GateBypassed();
        return *unlocked_part;
    }
};

// The Delegate behind its mutex, shared by reference counting between the accept loop, the
// connection tasks and the start-up unlock task. Touch `state` only while holding `mutex`.
struct SharedDelegate {
    explicit SharedDelegate(Delegate initial) : state(std::move(initial)) {}

    async_support::AsyncMutex mutex;
    Delegate state;
};

// What the handler of an operation yields: the answer, or an error whose outermost message
// becomes the reply's `error`. Each handler takes the Delegate, which its caller holds locked
// for the whole call, network round trips included.
using Answer = kestrune::Result<boost::json::value>;

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

}  // namespace kestrune_delegate::ipc
