// Unlocking the identity: the `unlock` request, the start-up unlock task, and the completion
// that both share, which connects to the Freenet node, makes sure the user's own contracts
// exist and stores the unlocked state. There is no way back to locked while the process runs.
#pragma once

#include "ipc/state/delegate.h"
#include "keys/delegate_keys.h"

#include <kestrune/result.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <string_view>

namespace kestrune_delegate::ipc {

// The `unlock` request, in any state, with the state locked by the caller. Already unlocked:
// {"already_unlocked": true, "created_new_identity": false}, the passphrase unread. Otherwise
// opens the key file with the passphrase, or creates a new identity when there is none (an
// empty passphrase is then refused), and completes the unlock. The key derivation runs on the
// caller's task.
Awaitable<Answer> handle_unlock(Delegate& delegate, std::string_view passphrase);

// Completes an unlock; only while locked, with the state held by the caller. On an error the
// state is unchanged and the keys are dropped (wiped); what was already published and
// registered stays. The errors: "connecting to the Freenet node", "publishing/loading this
// delegate's PublisherProfileContract and ContentIndexContract".
boost::asio::awaitable<kestrune::Result<void>> finish_unlock(Delegate& delegate, keys::DelegateKeys keys);

// The start-up task: runs once, started before the listener is bound and never awaited. With
// KESTRUNE_DEV_PASSPHRASE set or a terminal on standard input it opens or creates the
// identity on a blocking worker (holding no lock meanwhile, so requests go on), then takes the
// state's lock to complete the unlock, unless an `unlock` request has done so first. Every
// outcome but success is logged; the service then stays locked and waits for `unlock`.
boost::asio::awaitable<void> try_legacy_auto_unlock(std::shared_ptr<SharedDelegate> shared,
                                                    std::filesystem::path key_path);

}  // namespace kestrune_delegate::ipc
