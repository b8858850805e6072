// The request service's state: one per process, behind one async mutex (SharedDelegate) that
// every request holds from dispatch until its reply text is built.
#pragma once

#include "db/local_store.h"
#include "ipc/push_channel.h"
#include "keys/delegate_keys.h"

#include <freenet_api/async_mutex.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrune_delegate::ipc {

// What exists once the identity is unlocked; set once, by the unlock paths, and never removed
// while the process runs. The node connection, the user's own contract keys with the
// post-data contract code and the post watcher's handle are set beside the keys by the step
// that completes an unlock.
struct Unlocked {
    keys::DelegateKeys keys;
};

// A fault that ends the task meeting it (never ordinary input): a handler reached the
// unlocked state although the dispatch gate should have refused the request.
struct GateBypassed : std::logic_error {
    GateBypassed() : std::logic_error("Delegate::unlocked() called while locked - dispatch gate should have refused this") {}
};

struct Delegate {
    std::filesystem::path key_path;
    std::shared_ptr<db::LocalStore> store;
    PushSender push;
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

    freenet_api::AsyncMutex mutex;
    Delegate state;
};

}  // namespace kestrune_delegate::ipc
