#include "ipc/unlock/unlock.h"

#include "contracts/publisher_identity.h"
#include "freenet_bridge/freenet_bridge.h"
#include "ipc/unlock/blocking_worker.h"
#include "keys/key_file.h"
#include "keys/passphrase.h"
#include "log/log.h"
#include "watcher/watcher.h"

#include <kestrune/hex.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include <unistd.h>

namespace kestrune_delegate::ipc {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using kestrune::Error;
using kestrune::Result;

const log::Logger logger{"kestrune_delegate::ipc"};

struct UnlockAnswer {
    bool already_unlocked = false;
    bool created_new_identity = false;
};

json::value unlock_answer(UnlockAnswer answer)
{
    return json::object{{"already_unlocked", answer.already_unlocked},
                        {"created_new_identity", answer.created_new_identity}};
}

Result<keys::DelegateKeys> open_or_create(const std::filesystem::path& key_path, std::string_view passphrase,
                                          bool key_file_found)
{
    if (key_file_found) return keys::DelegateKeys::unlock_existing(key_path, passphrase);
    if (passphrase.empty()) return Error("passphrase cannot be empty");
    // Refuses a key file that appeared since the existence test (the start-up task may have
    // created one meanwhile), so the identity in use is always the one in the key file.
    return keys::DelegateKeys::create_new(key_path, passphrase);
}

}  // namespace

Awaitable<Answer> handle_unlock(Delegate& delegate, std::string_view passphrase)
{
    if (!delegate.locked()) co_return unlock_answer({.already_unlocked = true});
    const bool key_file_found = keys::key_file_exists(delegate.key_path);
    auto keys = open_or_create(delegate.key_path, passphrase, key_file_found);
    if (!keys) co_return std::move(keys).error();
    auto finished = co_await finish_unlock(delegate, std::move(*keys));
    if (!finished) co_return std::move(finished).error();
    co_return unlock_answer({.created_new_identity = !key_file_found});
}

asio::awaitable<Result<void>> finish_unlock(Delegate& delegate, keys::DelegateKeys keys)
{
    logger.info("delegate identity ready",
                {log::Field::display("publisher_pubkey", kestrune::hex::encode(keys.public_key()))});

    // The connection outlives the request's connection task: it runs on a strand of its own.
    auto bridge = co_await freenet_bridge::FreenetBridge::connect_local(asio::make_strand(delegate.runtime),
                                                                        freenet_bridge::timing_from_env());
    if (!bridge) co_return std::move(bridge).error().context("connecting to the Freenet node");

    // A failure drops the new connection, which closes it.
    auto identity = co_await contracts::ensure_publisher_identity(**bridge, *delegate.store, keys);
    if (!identity) {
        co_return std::move(identity).error().context(
            "publishing/loading this delegate's PublisherProfileContract and ContentIndexContract");
    }
    logger.info("Freenet publisher identity ready",
                {log::Field::display("content_index", identity->content_index_key.id_text()),
                 log::Field::display("publisher_profile", identity->publisher_profile_key.id_text())});

    // The post watcher, on a node connection of its own, with its own share of the store and
    // a copy of the push sender; its handle joins the unlocked state.
    auto watcher_handle = watcher::spawn(delegate.runtime, delegate.store, delegate.push);

    delegate.unlocked_part.emplace(Unlocked{std::move(identity->post_data_code), identity->content_index_key,
                                            identity->publisher_profile_key, std::move(watcher_handle), std::move(keys),
                                            std::move(*bridge)});
    co_return Result<void>{};
}

asio::awaitable<void> try_legacy_auto_unlock(std::shared_ptr<SharedDelegate> shared, std::filesystem::path key_path)
{
    if (!keys::dev_passphrase() && ::isatty(STDIN_FILENO) != 1) {
        logger.info(
            "no KESTRUNE_DEV_PASSPHRASE and no interactive terminal attached - delegate stays locked until a "
            "UI sends an `unlock` request");
        co_return;
    }

    // A named lambda, not a temporary in the co_await expression: g++ 12 destroys such a
    // temporary twice when it owns memory (here its copy of the path).
    auto load = [key_path] { return keys::DelegateKeys::load_or_generate(key_path); };
    auto worker = co_await run_blocking(std::move(load));
    if (!worker) {
        logger.error("startup unlock task panicked - delegate stays locked", {log::Field::error(worker.error())});
        co_return;
    }
    auto& loaded = *worker;
    if (!loaded) {
        logger.error("startup unlock failed - delegate stays locked, waiting for an `unlock` IPC request",
                     {log::Field::error(loaded.error())});
        co_return;
    }

    const auto guard = co_await shared->mutex.lock();
    if (!guard) co_return;
    if (!shared->state.locked()) co_return;  // an `unlock` request came first; our keys are wiped
    auto finished = co_await finish_unlock(shared->state, std::move(*loaded));
    if (!finished) {
        logger.error("finishing startup after automatic unlock failed - delegate stays locked",
                     {log::Field::error(finished.error())});
    }
}

}  // namespace kestrune_delegate::ipc
