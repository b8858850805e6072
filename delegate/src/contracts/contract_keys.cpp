#include "contracts/contract_keys.h"

#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "db/local_store.h"

#include <algorithm>

namespace kestrune_delegate::contracts {
namespace {

kestrune::Result<freenet_keys::ContractKey> key_for(std::span<const std::uint8_t> package,
                                                    std::span<const std::uint8_t> parameters)
{
    auto code = load_code(package);
    if (!code) return std::move(code).error();
    return freenet_keys::ContractKey::for_code((*code)->hash(), parameters);
}

}  // namespace

kestrune::Result<freenet_keys::ContractKey> content_index_key_for(const PublicKey& public_key)
{
    return key_for(embedded::content_index_package(), public_key);
}

kestrune::Result<freenet_keys::ContractKey> publisher_profile_key_for(const PublicKey& public_key)
{
    return key_for(embedded::publisher_profile_package(), public_key);
}

kestrune::Result<freenet_keys::ContractKey> global_directory_key()
{
    return key_for(embedded::global_directory_package(), {});
}

PostId avatar_post_id(const PublicKey& public_key)
{
    PostId id;
    std::copy_n(public_key.begin(), id.size(), id.begin());
    return id;
}

kestrune::Result<std::optional<std::string>> known_avatar_key(db::LocalStore& store)
{
    auto registration = store.get_contract_registration("avatar");
    if (!registration) return std::move(registration).error();
    if (!*registration) return std::optional<std::string>();
    return std::optional<std::string>(contract_id_text((*registration)->instance_id));
}

}  // namespace kestrune_delegate::contracts
