// The catalogue of the request kinds, one entry per alternative of Request::Kind: its `op`
// name, whether it is answered while the identity is locked, and its fields (name and member,
// in catalogue order, each a JSON string; an optional one may also be null or absent). The
// request reader and the dispatch gate work from this table alone, and a kind without an
// entry does not compile.
//
// The records' codec (records/src/records.cpp) works from field lists of the same shape. The
// two stay apart on purpose: that code is compiled into the contracts, and a contract's code
// hash is part of every contract key, so a change to it would move every published record.
#pragma once

#include "ipc/protocol/request.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrune_delegate::ipc {

enum class WhileLocked { answered, refused };

template <typename Kind, typename Value>
struct Field {
    std::string_view name;
    Value Kind::*member;
};

template <typename Kind, typename Value>
constexpr Field<Kind, Value> field(std::string_view name, Value Kind::*member)
{
    return {name, member};
}

template <typename Kind>
struct Catalogue;

template <>
struct Catalogue<Request::Unlock> {
    static constexpr std::string_view op = "unlock";
    static constexpr WhileLocked while_locked = WhileLocked::answered;
    static constexpr auto fields = std::tuple{field("passphrase", &Request::Unlock::passphrase)};
};

template <>
struct Catalogue<Request::LockStatus> {
    static constexpr std::string_view op = "lock_status";
    static constexpr WhileLocked while_locked = WhileLocked::answered;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Catalogue<Request::ListPosts> {
    static constexpr std::string_view op = "list_posts";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Catalogue<Request::GetPost> {
    static constexpr std::string_view op = "get_post";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{field("post_id", &Request::GetPost::post_id)};
};

template <>
struct Catalogue<Request::PublishPost> {
    static constexpr std::string_view op = "publish_post";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{
        field("title", &Request::PublishPost::title),
        field("summary", &Request::PublishPost::summary),
        field("markdown", &Request::PublishPost::markdown),
    };
};

template <>
struct Catalogue<Request::GetProfile> {
    static constexpr std::string_view op = "get_profile";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Catalogue<Request::UpdateProfile> {
    static constexpr std::string_view op = "update_profile";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{
        field("display_name", &Request::UpdateProfile::display_name),
        field("bio", &Request::UpdateProfile::bio),
        field("avatar_data_url", &Request::UpdateProfile::avatar_data_url),
    };
};

template <>
struct Catalogue<Request::FollowPublisher> {
    static constexpr std::string_view op = "follow_publisher";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{field("author_pubkey", &Request::FollowPublisher::author_pubkey)};
};

template <>
struct Catalogue<Request::UnfollowPublisher> {
    static constexpr std::string_view op = "unfollow_publisher";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{field("author_pubkey", &Request::UnfollowPublisher::author_pubkey)};
};

template <>
struct Catalogue<Request::ListFollowedPublishers> {
    static constexpr std::string_view op = "list_followed_publishers";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Catalogue<Request::GetFollowingFeed> {
    static constexpr std::string_view op = "get_following_feed";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Catalogue<Request::GetLatestFeed> {
    static constexpr std::string_view op = "get_latest_feed";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{};
};

template <>
struct Catalogue<Request::GetPublisherProfile> {
    static constexpr std::string_view op = "get_publisher_profile";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{field("author_pubkey", &Request::GetPublisherProfile::author_pubkey)};
};

template <>
struct Catalogue<Request::GetRemotePost> {
    static constexpr std::string_view op = "get_remote_post";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{field("post_contract_id", &Request::GetRemotePost::post_contract_id)};
};

template <>
struct Catalogue<Request::GetRemoteAvatar> {
    static constexpr std::string_view op = "get_remote_avatar";
    static constexpr WhileLocked while_locked = WhileLocked::refused;
    static constexpr auto fields = std::tuple{
        field("avatar_freenet_key", &Request::GetRemoteAvatar::avatar_freenet_key),
    };
};

template <>
struct Catalogue<Request::GetNetworkStatus> {
    static constexpr std::string_view op = "get_network_status";
    static constexpr WhileLocked while_locked = WhileLocked::answered;
    static constexpr auto fields = std::tuple{};
};

template <typename Kind>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Catalogue<Kind>::fields)>>;

namespace catalogue_detail {

template <std::size_t... Index>
constexpr std::array<std::string_view, sizeof...(Index)> names(std::index_sequence<Index...>)
{
    return {Catalogue<std::variant_alternative_t<Index, Request::Kind>>::op...};
}

}  // namespace catalogue_detail

// The `op` names in catalogue order: the index of a name is its kind's index in Request::Kind,
// which a frame may give as `op` instead of the name.
inline constexpr auto operation_names = catalogue_detail::names(
    std::make_index_sequence<std::variant_size_v<Request::Kind>>{});

}  // namespace kestrune_delegate::ipc
