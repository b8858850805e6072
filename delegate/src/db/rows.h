// The row types of the local store; fields are named after their columns.
#pragma once

#include <kestrune/bytes.h>
#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune_delegate::db {

using kestrune::Bytes;
using kestrune::PostId;
using kestrune::PublicKey;
using Hash = kestrune::ByteArray<32>;  // a contract's instance id or code hash

struct PostSummary {
    PostId post_id{};
    std::string title;
    std::string summary;
    std::int64_t published_at = 0;
    std::optional<std::string> post_contract_id;
    bool operator==(const PostSummary&) const = default;
};

struct PostRow {
    std::string title;
    std::string markdown;
    std::optional<std::string> post_contract_id;
    bool operator==(const PostRow&) const = default;
};

struct ProfileRow {
    std::string display_name;
    std::string bio;
    std::optional<Bytes> avatar_bytes;
    std::optional<std::string> avatar_mime;
    std::int64_t updated_at = 0;
    bool operator==(const ProfileRow&) const = default;
};

struct FollowedPublisherRow {
    PublicKey author_pubkey{};
    std::string display_name;
    std::optional<std::string> avatar_freenet_key;
    std::int64_t followed_at = 0;
    bool operator==(const FollowedPublisherRow&) const = default;
};

struct CachedRemotePost {
    PostId post_id{};
    PublicKey author_pubkey{};
    std::string author_display_name;
    std::string title;
    std::string summary;
    std::string post_contract_id;
    std::int64_t published_at = 0;
    bool operator==(const CachedRemotePost&) const = default;
};

struct CachedRemoteProfile {
    std::string display_name;
    std::string bio;
    std::optional<std::string> avatar_freenet_key;
    bool operator==(const CachedRemoteProfile&) const = default;
};

struct CachedAvatar {
    std::string mime;
    Bytes bytes;
    bool operator==(const CachedAvatar&) const = default;
};

// A row of a batch write that failed and was rolled back alone; `row` is its position in the
// batch. The batch's other rows were written.
struct RowFailure {
    std::size_t row = 0;
    kestrune::Error error;
};

// The outcome of claiming a batch of notifications: for each post, in the batch's order,
// whether this call claimed it (false also for a row that failed), and the rows that failed.
struct NotificationClaims {
    std::vector<bool> claimed;
    std::vector<RowFailure> failed;
};

struct ContractRegistration {
    Hash instance_id{};
    Hash code_hash{};
    bool operator==(const ContractRegistration&) const = default;
};

}  // namespace kestrune_delegate::db
