#include "contracts/contract_keys.h"

#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "db/local_store.h"

#include <algorithm>

namespace kestrune_delegate::contracts {
namespace {

using PackageHash = kestrune::Result<freenet_keys::CodeHash>;

PackageHash code_hash_of(std::span<const std::uint8_t> package)
{
    auto code = load_code(package);
    if (!code) return std::move(code).error();
    return (*code)->hash();
}

kestrune::Result<freenet_keys::ContractKey> key_for(const PackageHash& code_hash,
                                                    std::span<const std::uint8_t> parameters)
{
    if (!code_hash) return code_hash.error();
    return freenet_keys::ContractKey::for_code(*code_hash, parameters);
}

}  // namespace

// Each package's code hash is worked out at the first call and kept: the packages are part of
// the executable and never change, and reading one copies and hashes its whole module, which
// the Home feed and the watcher's poll did once for every followed publisher.

kestrune::Result<freenet_keys::ContractKey> content_index_key_for(const PublicKey& public_key)
{
    static const PackageHash code_hash = code_hash_of(embedded::content_index_package());
    return key_for(code_hash, public_key);
}

kestrune::Result<freenet_keys::ContractKey> publisher_profile_key_for(const PublicKey& public_key)
{
    static const PackageHash code_hash = code_hash_of(embedded::publisher_profile_package());
    return key_for(code_hash, public_key);
}

kestrune::Result<freenet_keys::ContractKey> global_directory_key()
{
    static const PackageHash code_hash = code_hash_of(embedded::global_directory_package());
    return key_for(code_hash, {});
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
