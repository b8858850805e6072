// kestrune-e2e-plant-forged NODE_URL VICTIM_PUBKEY: puts on the Freenet node at NODE_URL
// records that the contracts accept but whose signatures the delegate service must refuse:
//
// - a header in the victim's content index signed by another key (the contract drops such a
//   header from an update, but takes the state of a new index at PUT as it is);
// - an entry in the global directory that names the victim as author, signed by another key;
// - the profile of a key of small order with a signature that only the contract's ordinary
//   rule accepts (R the neutral element, s zero).
//
// Prints {"forged_post_id", "forged_entry_post_id", "lax_profile_pubkey"} (hex) and exits 0;
// exits 1 with a message on standard error. For the end-to-end tests.
#include "contracts/contract_code.h"
#include "contracts/contract_keys.h"
#include "contracts/embedded_packages.h"
#include "contracts/clock.h"
#include "contracts/states.h"
#include "freenet_bridge/freenet_bridge.h"
#include <kestrune/hex.h>
#include "keys/delegate_keys.h"

#include "tool_main.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/object.hpp>

#include <cstdlib>
#include <iostream>

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace kestrune_delegate;
using kestrune::Error;
using kestrune::Result;
using kestrune_types::Bytes;

template <typename Post>
Post forged_post(std::uint8_t seed)
{
    Post post;
    post.post_id.fill(seed);
    post.title = "Forged";
    post.summary = "signed by someone else";
    post.post_contract_id = "ForgedContract";
    post.published_at = contracts::now_unix().value();
    return post;
}

// The state of `key` decoded as State, or nothing when the node holds none.
template <typename State>
asio::awaitable<Result<std::optional<State>>> current(freenet_bridge::FreenetBridge& bridge,
                                                      const freenet_keys::ContractKey& key)
{
    auto state = co_await bridge.get_state(key.instance_id);
    if (!state) co_return std::move(state).error();
    if (!*state) co_return std::optional<State>();
    auto decoded = kestrune_types::decode<State>(**state);
    if (!decoded) co_return std::move(decoded).error();
    co_return std::optional<State>(std::move(*decoded));
}

asio::awaitable<Result<void>> put_or_update(freenet_bridge::FreenetBridge& bridge,
                                            std::span<const std::uint8_t> package, Bytes parameters,
                                            const freenet_keys::ContractKey& key, Bytes state, bool exists)
{
    if (exists) co_return co_await bridge.update_state(key, std::move(state));
    auto code = contracts::load_code(package);
    if (!code) co_return std::move(code).error();
    auto put = co_await bridge.put_new(*code, std::move(parameters), std::move(state));
    if (!put) co_return std::move(put).error();
    co_return Result<void>();
}

asio::awaitable<Result<json::value>> plant(contracts::PublicKey victim)
{
    const auto forger = keys::DelegateKeys::generate();
    freenet_bridge::BridgeTiming once;
    once.connect_attempts = 1;
    auto connected = co_await freenet_bridge::FreenetBridge::connect_local(co_await asio::this_coro::executor, once);
    if (!connected) co_return std::move(connected).error();
    auto& bridge = **connected;

    auto index_key = contracts::content_index_key_for(victim);
    if (!index_key) co_return std::move(index_key).error();
    auto stored_index = co_await current<contracts::ContentIndexState>(bridge, *index_key);
    if (!stored_index) co_return std::move(stored_index).error().context("reading the victim's content index");
    const bool index_exists = stored_index->has_value();
    auto index = stored_index->value_or(contracts::ContentIndexState{victim, {}, 0});
    auto header = forged_post<kestrune_types::PostMetadataHeader>(0xF1);
    header.signature = forger.sign(kestrune_types::header_signable_bytes(header));
    index.posts.push_back(header);
    index.last_sequence_num += 1;
    if (auto planted = co_await put_or_update(bridge, contracts::embedded::content_index_package(),
                                              Bytes(victim.begin(), victim.end()), *index_key,
                                              kestrune_types::encode(index), index_exists);
        !planted) {
        co_return std::move(planted).error().context("planting a forged header");
    }

    auto directory_key = contracts::global_directory_key();
    if (!directory_key) co_return std::move(directory_key).error();
    auto stored_directory = co_await current<contracts::GlobalDirectoryState>(bridge, *directory_key);
    if (!stored_directory) co_return std::move(stored_directory).error().context("reading the directory");
    const bool directory_exists = stored_directory->has_value();
    auto directory = stored_directory->value_or(contracts::GlobalDirectoryState{});
    auto entry = forged_post<kestrune_types::GlobalDirectoryEntry>(0xF2);
    entry.author_pubkey = victim;
    entry.author_display_name = "Impostor";
    entry.signature = forger.sign(kestrune_types::global_directory_entry_signable_bytes(entry));
    directory.entries.insert(directory.entries.begin(), entry);
    if (auto planted = co_await put_or_update(bridge, contracts::embedded::global_directory_package(), {},
                                              *directory_key, kestrune_types::encode(directory), directory_exists);
        !planted) {
        co_return std::move(planted).error().context("planting a forged directory entry");
    }

    contracts::PublicKey small_order{};
    small_order[0] = 1;
    contracts::PublisherProfile lax;
    lax.author_pubkey = small_order;
    lax.title = "Lax";
    lax.content_index_contract_id = "none";
    lax.updated_at = contracts::now_unix().value();
    lax.signature[0] = 1;
    auto profile_key = contracts::publisher_profile_key_for(small_order);
    if (!profile_key) co_return std::move(profile_key).error();
    if (auto planted = co_await put_or_update(bridge, contracts::embedded::publisher_profile_package(),
                                              Bytes(small_order.begin(), small_order.end()), *profile_key,
                                              kestrune_types::encode(lax), /*exists=*/false);
        !planted) {
        co_return std::move(planted).error().context("planting a profile signed under the ordinary rule only");
    }

    co_return json::object{{"forged_entry_post_id", kestrune::hex::encode(entry.post_id)},
                           {"forged_post_id", kestrune::hex::encode(header.post_id)},
                           {"lax_profile_pubkey", kestrune::hex::encode(small_order)}};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: kestrune-e2e-plant-forged NODE_URL VICTIM_PUBKEY\n";
        return 1;
    }
    auto victim = kestrune::hex::decode_array<32>(argv[2]);
    if (!victim) {
        std::cerr << victim.error().message() << "\n";
        return 1;
    }
    ::setenv("KESTRUNE_FREENET_WS_URL", argv[1], 1);

    return kestrune_e2e_tools::print_outcome([&] { return plant(*victim); });
}
