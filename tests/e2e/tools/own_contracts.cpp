// kestrune-e2e-own-contracts NODE_URL PUBLISHER_PUBKEY: prints, as one JSON object, what the
// Freenet node at NODE_URL holds of a publisher's own two contracts, found by the keys that
// the delegate service derives from the 64-hex-digit public key. For the end-to-end tests.
//
//   {"content_index": null | {"id", "publication_id", "posts", "last_sequence_num"},
//    "publisher_profile": null | {"id", "author_pubkey", "title", "description",
//        "avatar_freenet_key", "content_index_contract_id", "updated_at", "signature_valid"}}
//
// Exit status 0 with the object, 1 with a message on standard error.
#include "contracts/contract_keys.h"
#include "contracts/states.h"
#include "freenet_bridge/freenet_bridge.h"
#include <kestrune/hex.h>

#include "tool_main.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/object.hpp>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace kestrune_delegate;
using kestrune::Result;

json::value describe(const freenet_keys::ContractKey& key, const contracts::ContentIndexState& state)
{
    return json::object{{"id", key.id_text()},
                        {"publication_id", kestrune::hex::encode(state.publication_id)},
                        {"posts", state.posts.size()},
                        {"last_sequence_num", state.last_sequence_num}};
}

json::value describe(const freenet_keys::ContractKey& key, const contracts::PublisherProfile& profile)
{
    json::value avatar = nullptr;
    if (profile.avatar_freenet_key) avatar = *profile.avatar_freenet_key;
    return json::object{{"id", key.id_text()},
                        {"author_pubkey", kestrune::hex::encode(profile.author_pubkey)},
                        {"title", profile.title},
                        {"description", profile.description},
                        {"avatar_freenet_key", avatar},
                        {"content_index_contract_id", profile.content_index_contract_id},
                        {"updated_at", profile.updated_at},
                        {"signature_valid", profile.verify_signature()}};
}

// The contract's state decoded as State and described, or null when the node has none.
template <typename State>
asio::awaitable<Result<json::value>> fetch(freenet_bridge::FreenetBridge& bridge, Result<freenet_keys::ContractKey> key)
{
    if (!key) co_return std::move(key).error();
    auto state = co_await bridge.get_state(key->instance_id);
    if (!state) co_return std::move(state).error();
    if (!*state) co_return json::value(nullptr);
    auto decoded = kestrune_types::decode<State>(**state);
    if (!decoded) co_return std::move(decoded).error().context("decoding the state of " + key->id_text());
    co_return describe(*key, *decoded);
}

asio::awaitable<Result<json::value>> own_contracts(contracts::PublicKey public_key)
{
    freenet_bridge::BridgeTiming once;
    once.connect_attempts = 1;
    once.operation_attempts = 1;
    auto bridge = co_await freenet_bridge::FreenetBridge::connect_local(co_await asio::this_coro::executor, once);
    if (!bridge) co_return std::move(bridge).error();
    auto index = co_await fetch<contracts::ContentIndexState>(**bridge, contracts::content_index_key_for(public_key));
    if (!index) co_return std::move(index).error();
    auto profile = co_await fetch<contracts::PublisherProfile>(**bridge,
                                                               contracts::publisher_profile_key_for(public_key));
    if (!profile) co_return std::move(profile).error();
    co_return json::object{{"content_index", *index}, {"publisher_profile", *profile}};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: kestrune-e2e-own-contracts NODE_URL PUBLISHER_PUBKEY\n";
        return 1;
    }
    auto public_key = kestrune::hex::decode_array<32>(argv[2]);
    if (!public_key) {
        std::cerr << public_key.error().message() << "\n";
        return 1;
    }
    ::setenv("KESTRUNE_FREENET_WS_URL", argv[1], 1);

    return kestrune_e2e_tools::print_outcome([&] { return own_contracts(*public_key); });
}
