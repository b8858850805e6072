/*
 * Publishes the avatar image and the signed profile that names it, in two independent calls.
 * publish_avatar_to_network puts the image in a post-data contract and returns its id text;
 * publish_profile_to_network takes such an id from its caller and does not look it up in the
 * store. The store's "avatar" registration is both the record of the latest avatar and what
 * decides the parameters of the next one.
 */
#include "contracts/profile_publication.h"

#include "contracts/contract_keys.h"
#include "contracts/states.h"

#include <freenet_keys/blake3.h>

namespace kestrune_delegate::contracts {
namespace {

using kestrune::Result;

constexpr std::string_view avatar_role = "avatar";

}  // namespace

std::vector<std::uint8_t> avatar_parameters(const kestrune_types::PublicKey& public_key,
                                            std::span<const std::uint8_t> image, bool first_avatar)
{
    // The post id is 16 bytes, so a first avatar has 16 bytes of parameters and a later one 16 +
    // 32 = 48. Equal later images give equal parameters and so name the same contract.
    const auto post_id = avatar_post_id(public_key);
    std::vector<std::uint8_t> parameters(post_id.begin(), post_id.end());
    if (!first_avatar) {
        const auto hash = freenet_keys::blake3(image);
        parameters.insert(parameters.end(), hash.begin(), hash.end());
    }
    return parameters;
}

boost::asio::awaitable<Result<std::string>> publish_avatar_to_network(
    freenet_bridge::FreenetBridge& bridge, db::LocalStore& store, const keys::DelegateKeys& keys,
    const freenet_keys::SharedContractCode& post_data_code, std::span<const std::uint8_t> image)
{
    kestrune_types::PostPayload payload;
    payload.post_id = avatar_post_id(keys.public_key());
    payload.content.assign(image.begin(), image.end());

    // Read before the PUT, because whether a registration exists decides the parameters and with
    // them the contract's key.
    auto registered = store.get_contract_registration(avatar_role);
    if (!registered) co_return std::move(registered).error();
    const bool first_avatar = !registered->has_value();

    auto key = co_await bridge.put_new(post_data_code, avatar_parameters(keys.public_key(), image, first_avatar),
                                       kestrune_types::encode(payload));
    if (!key) co_return std::move(key).error().context("publishing avatar PostDataContract");
    // Registered only after the PUT succeeded, so a failed PUT leaves the previous avatar's
    // registration in place.
    if (auto saved = store.set_contract_registration(avatar_role, key->instance_id, key->code_hash); !saved) {
        co_return std::move(saved).error();
    }
    co_return key->id_text();
}

boost::asio::awaitable<Result<void>> publish_profile_to_network(freenet_bridge::FreenetBridge& bridge,
                                                                const keys::DelegateKeys& keys,
                                                                const freenet_keys::ContractKey& content_index_key,
                                                                const freenet_keys::ContractKey& publisher_profile_key,
                                                                std::string_view display_name, std::string_view bio,
                                                                const std::optional<std::string>& avatar_freenet_key,
                                                                std::int64_t updated_at)
{
    PublisherProfile profile;
    profile.author_pubkey = keys.public_key();
    profile.title = display_name;
    profile.description = bio;
    profile.avatar_freenet_key = avatar_freenet_key;
    profile.content_index_contract_id = content_index_key.id_text();
    profile.updated_at = updated_at;
    // Signed after the other fields are set; a field changed below this line would not be in the
    // bytes that were signed.
    profile.signature = keys.sign(profile.signable_bytes());

    auto updated = co_await bridge.update_state(publisher_profile_key, kestrune_types::encode(profile));
    if (!updated) co_return std::move(updated).error().context("updating PublisherProfileContract");
    co_return Result<void>();
}

}  // namespace kestrune_delegate::contracts
