/*
 * Brings the user's two contracts into being, each at most once per registration.
 * ensure_publisher_identity asks the store for each role through registered_key and, where nothing
 * is registered, builds an initial state and hands it to put_and_register, which loads the
 * package, puts the contract and records its key. The content index comes before the profile,
 * because the profile's initial state names the index's contract id. The first error ends the run,
 * and what was registered by then stays registered.
 */
#include "contracts/publisher_identity.h"

#include "contracts/clock.h"
#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "contracts/logger.h"
#include "contracts/states.h"
#include "log/log.h"

#include <optional>

namespace kestrune_delegate::contracts {
namespace {

namespace asio = boost::asio;
using freenet_keys::ContractKey;
using kestrune::Result;

// Three outcomes: an error when the store fails, an empty optional when the role is not
// registered, and otherwise the key just as stored, without comparing its code hash to that of the
// embedded package.
Result<std::optional<ContractKey>> registered_key(db::LocalStore& store, std::string_view role)
{
    auto registration = store.get_contract_registration(role);
    if (!registration) return std::move(registration).error();
    if (!*registration) return std::optional<ContractKey>();
    return std::optional<ContractKey>(ContractKey{(*registration)->instance_id, (*registration)->code_hash});
}

// Puts a new contract of the package with the user's public key as parameters, then
// registers the key that the node named under `role`.
asio::awaitable<Result<ContractKey>> put_and_register(freenet_bridge::FreenetBridge& bridge, db::LocalStore& store,
                                                      std::string_view role, std::span<const std::uint8_t> package,
                                                      const keys::DelegateKeys::PublicKey& public_key,
                                                      freenet_bridge::Bytes state, std::string failure_context)
{
    // role and package are only views and role is used again after the PUT, so both must outlive
    // the suspension; the callers here pass namespace constants and embedded bytes.
    auto code = load_code(package);
    if (!code) co_return std::move(code).error();
    auto key = co_await bridge.put_new(std::move(*code), freenet_bridge::Bytes(public_key.begin(), public_key.end()),
                                       std::move(state));
    // The context is added to a failed PUT only; package and store errors go back as they are.
    if (!key) co_return std::move(key).error().context(std::move(failure_context));
    // Must follow the PUT: a role registered without its contract on the network would be skipped
    // by the next run.
    if (auto registered = store.set_contract_registration(role, key->instance_id, key->code_hash); !registered) {
        co_return std::move(registered).error();
    }
    co_return *key;
}

void log_published(std::string_view message, const ContractKey& key)
{
    logger.info(message, {log::Field::display("contract_key", key.id_text())});
}

// Stores the time of the first signed profile with empty texts, but only when there is no profile
// row. An existing row is left alone, as writing here would blank the user's name and bio.
Result<void> record_initial_profile_time(db::LocalStore& store, std::int64_t updated_at)
{
    auto current = store.get_profile();
    if (!current) return std::move(current).error();
    if (*current) return Result<void>();
    return store.set_profile("", "", std::nullopt, std::nullopt, updated_at);
}

}  // namespace

asio::awaitable<Result<PublisherIdentity>> ensure_publisher_identity(freenet_bridge::FreenetBridge& bridge,
                                                                     db::LocalStore& store,
                                                                     const keys::DelegateKeys& keys)
{
    const auto& public_key = keys.public_key();

    // Here and for the profile below, the outer Result carries a store error and the inner
    // optional tells whether the role is registered. Once the block has run, the optional holds a
    // key, so the later dereferences are valid.
    auto content_index = registered_key(store, content_index_role);
    if (!content_index) co_return std::move(content_index).error();
    if (!*content_index) {
        ContentIndexState initial;
        initial.publication_id = public_key;
        auto put = co_await put_and_register(bridge, store, content_index_role, embedded::content_index_package(),
                                             public_key, kestrune_types::encode(initial),
                                             "publishing initial ContentIndexContract");
        if (!put) co_return std::move(put).error();
        log_published("published ContentIndexContract", *put);
        *content_index = *put;
    }

    auto profile = registered_key(store, publisher_profile_role);
    if (!profile) co_return std::move(profile).error();
    if (!*profile) {
        PublisherProfile initial;
        initial.author_pubkey = public_key;
        initial.content_index_contract_id = (*content_index)->id_text();
        // A clock that cannot be read ends the run before anything is signed or put for the
        // profile; the content index registered above is kept.
        auto now = now_unix();
        if (!now) co_return std::move(now).error();
        initial.updated_at = *now;
        initial.signature = keys.sign(initial.signable_bytes());
        auto put = co_await put_and_register(bridge, store, publisher_profile_role,
                                             embedded::publisher_profile_package(), public_key,
                                             kestrune_types::encode(initial), "publishing PublisherProfileContract");
        if (!put) co_return std::move(put).error();
        log_published("published PublisherProfileContract", *put);
        *profile = *put;
        // The stored profile carries the time of the last profile signed, so that the next one
        // is stamped later and the contract takes it.
        if (auto recorded = record_initial_profile_time(store, initial.updated_at); !recorded) {
            co_return std::move(recorded).error();
        }
    }

    // Loaded on each run, even when both roles were registered already, because the returned
    // identity carries this code for later post and avatar PUTs.
    auto post_data_code = load_code(embedded::post_data_package());
    if (!post_data_code) co_return std::move(post_data_code).error();
    co_return PublisherIdentity{std::move(*post_data_code), **content_index, **profile};
}

}  // namespace kestrune_delegate::contracts
