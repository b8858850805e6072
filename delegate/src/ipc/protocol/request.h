// The frames of the local request protocol that the service reads: one JSON object per text
// frame, `id` (a string, echoed in the reply) plus the members of one request, `op` naming it.
#pragma once

#include <kestrune/result.h>

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrune_delegate::ipc {

struct Request {
    struct Unlock {
        std::string passphrase;
    };
    struct LockStatus {};
    struct ListPosts {};
    struct GetPost {
        std::string post_id;
    };
    struct PublishPost {
        std::string title;
        std::string summary;
        std::string markdown;
    };
    struct GetProfile {};
    struct UpdateProfile {
        std::string display_name;
        std::string bio;
        std::optional<std::string> avatar_data_url;  // absent or null: no new avatar
    };
    struct FollowPublisher {
        std::string author_pubkey;
    };
    struct UnfollowPublisher {
        std::string author_pubkey;
    };
    struct ListFollowedPublishers {};
    struct GetFollowingFeed {};
    struct GetLatestFeed {};
    struct GetPublisherProfile {
        std::string author_pubkey;
    };
    struct GetRemotePost {
        std::string post_contract_id;
    };
    struct GetRemoteAvatar {
        std::string avatar_freenet_key;
    };
    struct GetNetworkStatus {};

    // In catalogue order: the index of an alternative is the operation's catalogue index,
    // which a frame may give as `op` instead of the name. Each kind has its entry in the
    // catalogue (catalogue.h) and its handler in the dispatch: a kind without either does
    // not compile.
    using Kind = std::variant<Unlock, LockStatus, ListPosts, GetPost, PublishPost, GetProfile, UpdateProfile,
                              FollowPublisher, UnfollowPublisher, ListFollowedPublishers, GetFollowingFeed,
                              GetLatestFeed, GetPublisherProfile, GetRemotePost, GetRemoteAvatar, GetNetworkStatus>;

    Kind kind;

    // The `op` name of the request.
    std::string_view op() const;
};

// The longest `id` a frame may carry, in bytes.
inline constexpr std::size_t max_id_bytes = 1024;

struct Envelope {
    std::string id;
    Request request;
};

// Reads one frame. The refusals name what is wrong and where (" at line L column C"):
// syntax faults in the parser's words, request faults in the reader's ("missing field `op`",
// "unknown variant `x`, expected one of `unlock`, ...", "invalid type: integer `5`, expected
// a string", ...). Nesting deeper than 128 arrays and objects is refused. What the reader keeps
// while it reads (the members of the object) is allocated from `memory`, and freed before it
// returns; an allocation that `memory` refuses throws std::bad_alloc.
kestrune::Result<Envelope> parse_envelope(std::string_view text,
                                          std::pmr::memory_resource& memory = *std::pmr::get_default_resource());

}  // namespace kestrune_delegate::ipc
