/*
 * Reads other publishers' records through the bridge and turns each raw state into a typed value
 * or an error. The reads share one order: derive or decode the instance id, await get_state, tell
 * a failed read from an absent state, then decode and check. Index reads hand their states to
 * decode_verified_content_indexes in one batch, and a profile goes through check_remote_profile,
 * while a payload gets size limits only. The coroutines keep references and views to their
 * arguments, so the bridge, keys and id text must outlive the awaited call.
 */
#include "contracts/remote_reads.h"

#include "contracts/contract_keys.h"
#include "log/log.h"

#include <freenet_keys/base58.h>

#include <algorithm>

namespace kestrune_delegate::contracts {
namespace {

using kestrune::Error;
using kestrune::Result;

constexpr std::string_view base58_alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

Error contract_id_error(std::string_view text, const std::string& fault)
{
    return Error("decoding post_contract_id " + log::quote_text(text) + ": " + fault);
}

}  // namespace

Result<freenet_keys::InstanceId> instance_id_of_text(std::string_view text)
{
    if (const auto bad = text.find_first_not_of(base58_alphabet); bad != std::string_view::npos) {
        return contract_id_error(text, "provided string contained an invalid character at byte " + std::to_string(bad));
    }
    const auto decoded = freenet_keys::base58_decode(text);
    freenet_keys::InstanceId id{};
    // The size has to be tested before the copy, which would otherwise write past the end of id. A
    // value of 31 bytes passes and leaves the last byte at the zero set above.
    if (!decoded || decoded->size() > id.size()) {
        return contract_id_error(text, "the decoded value is longer than 32 bytes");
    }
    std::copy(decoded->begin(), decoded->end(), id.begin());
    return id;
}

boost::asio::awaitable<Result<std::vector<kestrune_types::PostMetadataHeader>>> fetch_remote_posts(
    freenet_bridge::FreenetBridge& bridge, const kestrune_types::PublicKey& publisher)
{
    // One publisher in gives one result out, so front() exists even when the read failed.
    auto posts = co_await fetch_remote_posts_of_each(bridge, {&publisher, 1});
    co_return std::move(posts.front());
}

boost::asio::awaitable<std::vector<Result<std::vector<kestrune_types::PostMetadataHeader>>>> fetch_remote_posts_of_each(
    freenet_bridge::FreenetBridge& bridge, std::span<const kestrune_types::PublicKey> publishers)
{
    using Headers = std::vector<kestrune_types::PostMetadataHeader>;
    // Filled at once where there is nothing to verify: an error, or no content index.
    std::vector<std::optional<Result<Headers>>> outcomes(publishers.size());
    // states and read_for grow together: read_for[k] is the position of the publisher whose index
    // is states[k]. With three publishers of whom the second has no index, read_for is {0, 2} and
    // verified[1] goes to outcomes[2].
    std::vector<kestrune_types::Bytes> states;
    std::vector<std::size_t> read_for;
    for (std::size_t i = 0; i < publishers.size(); ++i) {
        auto key = content_index_key_for(publishers[i]);
        if (!key) {
            outcomes[i].emplace(std::move(key).error());
            continue;
        }
        // A failed read fills this publisher's outcome and the loop goes on, so the other
        // publishers still get their results.
        auto state = co_await bridge.get_state(key->instance_id);
        if (!state) {
            outcomes[i].emplace(std::move(state).error().context("fetching remote ContentIndexContract state"));
        } else if (!*state) {
            outcomes[i].emplace(Headers{});
        } else {
            states.push_back(std::move(**state));
            read_for.push_back(i);
        }
    }

    // The entries refer to the bytes in states, which must therefore stay unchanged until the
    // verification returns.
    std::vector<FetchedContentIndex> fetched;
    fetched.reserve(states.size());
    for (std::size_t k = 0; k < states.size(); ++k) fetched.push_back({states[k], publishers[read_for[k]]});
    auto verified = decode_verified_content_indexes(fetched);
    for (std::size_t k = 0; k < verified.size(); ++k) outcomes[read_for[k]].emplace(std::move(verified[k]));

    std::vector<Result<Headers>> posts;
    posts.reserve(outcomes.size());
    // Each slot is filled by now, in the loop or from verified, which holds one result per fetched
    // index; dereferencing an empty one would be undefined.
    for (auto& outcome : outcomes) posts.push_back(std::move(*outcome));
    co_return posts;
}

boost::asio::awaitable<Result<std::optional<RemoteProfile>>> fetch_remote_profile(
    freenet_bridge::FreenetBridge& bridge, const kestrune_types::PublicKey& publisher)
{
    auto key = publisher_profile_key_for(publisher);
    if (!key) co_return std::move(key).error();
    auto state = co_await bridge.get_state(key->instance_id);
    if (!state) co_return std::move(state).error().context("fetching remote PublisherProfileContract state");
    // An absent state is a success without a profile, which callers can tell from a failed read.
    if (!*state) co_return std::optional<RemoteProfile>();
    auto profile = kestrune_types::decode<PublisherProfile>(**state);
    if (!profile) co_return std::move(profile).error().context("decoding remote PublisherProfileContract state");
    // The author key inside the state proves nothing by itself: the check compares it with
    // publisher, then verifies the signature under that key and fits the fields.
    auto checked = check_remote_profile(std::move(*profile), publisher);
    if (!checked) co_return std::move(checked).error();
    co_return std::optional<RemoteProfile>(std::move(*checked));
}

boost::asio::awaitable<Result<kestrune_types::PostPayload>> fetch_remote_post_payload(
    freenet_bridge::FreenetBridge& bridge, std::string_view post_contract_id, std::size_t max_content_bytes)
{
    auto id = instance_id_of_text(post_contract_id);
    if (!id) co_return std::move(id).error();
    auto state = co_await bridge.get_state(*id);
    if (!state) co_return std::move(state).error().context("fetching remote PostDataContract state");
    if (!*state) co_return Error("post contract not found on the network");
    // A content byte takes two bytes at most as the writers encode it; the rest of a payload
    // is its post id, its keys and its attachments, which no writer of ours fills.
    if (const std::size_t largest = 2 * max_content_bytes + 64 * 1024; (*state)->size() > largest) {
        // With a limit of 1000 bytes, largest is 2000 + 65536 = 67536, so a state of 67537 bytes
        // is refused here undecoded.
        co_return Error("a payload state of " + std::to_string((*state)->size()) + " bytes holds more than " +
                        std::to_string(max_content_bytes) + " bytes of content")
            .context("decoding remote PostPayload");
    }
    auto payload = kestrune_types::decode<kestrune_types::PostPayload>(**state);
    if (!payload) co_return std::move(payload).error().context("decoding remote PostPayload");
    // The allowance above can let through content over the limit, such as 1500 bytes against 1000,
    // so the exact size is tested after decoding.
    if (payload->content.size() > max_content_bytes) {
        co_return Error("content of " + std::to_string(payload->content.size()) + " bytes is over the limit of " +
                        std::to_string(max_content_bytes))
            .context("decoding remote PostPayload");
    }
    co_return std::move(*payload);
}

}  // namespace kestrune_delegate::contracts
