// The contract keys of the system's contracts, derived from the embedded packages: an
// instance id is BLAKE3 of the code hash followed by the parameters. Each package is read
// once per run, at the first key of its kind, and its code hash kept. Thread-safe.
#pragma once

#include <freenet_keys/contract_key.h>
#include <kestrune/bytes.h>
#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune_delegate::db {
class LocalStore;
}

namespace kestrune_delegate::contracts {

using kestrune::PostId;
using kestrune::PublicKey;

// A publisher's content index: the content-index package with the public key as parameters.
kestrune::Result<freenet_keys::ContractKey> content_index_key_for(const PublicKey& public_key);
// A publisher's profile: the profile package with the public key as parameters.
kestrune::Result<freenet_keys::ContractKey> publisher_profile_key_for(const PublicKey& public_key);
// The one global directory: the directory package with empty parameters.
kestrune::Result<freenet_keys::ContractKey> global_directory_key();

// The post id under which a publisher's avatar is published: the key's first 16 bytes.
PostId avatar_post_id(const PublicKey& public_key);

// The contract id text of the avatar contract the store has registered (role "avatar"),
// nothing before any avatar was published. The stored code hash plays no part.
kestrune::Result<std::optional<std::string>> known_avatar_key(db::LocalStore& store);

// The contract id text of an instance id: its base58 text.
using freenet_keys::contract_id_text;

}  // namespace kestrune_delegate::contracts
