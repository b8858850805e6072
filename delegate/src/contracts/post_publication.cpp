/*
 * Coroutines that write a post and its directory entry through the bridge, and read the directory
 * back. The content index and the directory are both changed by reading the whole state, decoding
 * it, changing the list with the helpers of published_lists, and sending the whole state back.
 * Each step runs only if the one before it succeeded, and a failed bridge call or decoding returns
 * with a context naming the step. The directory's key comes from global_directory_key, while the
 * index key and the post-data code are handed in by the caller.
 */
#include "contracts/post_publication.h"

#include "contracts/contract_code.h"
#include "contracts/contract_keys.h"
#include "contracts/embedded_packages.h"
#include "contracts/published_lists.h"
#include "contracts/verification.h"

namespace kestrune_delegate::contracts {
namespace {

using kestrune::Error;
using kestrune::Result;
using kestrune_types::Bytes;

using kestrune::bytes_of;

}  // namespace

// g++ 12 at -O1 (the ThreadSanitizer build) takes the coroutine frame's own operator delete,
// Asio's awaitable_frame_base, for a mismatch with the new that allocated it: a known false
// positive of that compiler for coroutine frames.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<Result<std::string>> publish_post_to_network(
    freenet_bridge::FreenetBridge& bridge, const keys::DelegateKeys& keys,
    const freenet_keys::SharedContractCode& post_data_code, const freenet_keys::ContractKey& content_index_key,
    const kestrune_types::PostId& post_id, std::string_view title, std::string_view summary, std::string_view markdown,
    std::uint64_t published_at)
{
    // The views and references among the parameters are read again after the coroutine has been
    // suspended, title and summary for instance, so the caller must keep what they refer to alive
    // until it finishes.
    kestrune_types::PostPayload payload;
    payload.post_id = post_id;
    payload.content.assign(markdown.begin(), markdown.end());
    // The body goes first because the header has to name the contract id this PUT returns; if it
    // fails, the index has not been touched.
    auto post_key = co_await bridge.put_new(post_data_code, bytes_of(post_id), kestrune_types::encode(payload));
    if (!post_key) co_return std::move(post_key).error().context("publishing PostDataContract");
    const std::string post_contract_id = post_key->id_text();

    kestrune_types::PostMetadataHeader header;
    header.post_id = post_id;
    header.title = title;
    header.summary = summary;
    header.post_contract_id = post_contract_id;
    header.published_at = published_at;
    // Signed last, so that the signable bytes are taken from a header whose other fields are
    // already filled in.
    header.signature = keys.sign(kestrune_types::header_signable_bytes(header));

    auto current = co_await bridge.get_state(content_index_key.instance_id);
    if (!current) co_return std::move(current).error().context("fetching current ContentIndexContract state");
    ContentIndexState index;
    // Two layers: the Result was checked above, and the optional inside it is empty when the index
    // has no state. Then a fresh index is started under the user's own key.
    if (*current) {
        auto decoded = kestrune_types::decode<ContentIndexState>(**current);
        if (!decoded) co_return std::move(decoded).error().context("decoding ContentIndexContract state");
        index = std::move(*decoded);
    } else {
        index.publication_id = keys.public_key();
    }
    // The header is moved away here, which is why the id to return is kept in a string of its own.
    add_header_to_index(index, std::move(header));

    auto updated = co_await bridge.update_state(content_index_key, kestrune_types::encode(index));
    if (!updated) co_return std::move(updated).error().context("updating ContentIndexContract");
    co_return post_contract_id;
}
#pragma GCC diagnostic pop

boost::asio::awaitable<Result<void>> publish_to_global_directory(freenet_bridge::FreenetBridge& bridge,
                                                                 const keys::DelegateKeys& keys,
                                                                 kestrune_types::GlobalDirectoryEntry entry)
{
    entry.signature = keys.sign(kestrune_types::global_directory_entry_signable_bytes(entry));
    auto key = global_directory_key();
    if (!key) co_return std::move(key).error();

    auto current = co_await bridge.get_state(key->instance_id);
    if (!current) co_return std::move(current).error().context("fetching current GlobalDirectoryContract state");
    if (!*current) {
        // The same package and the same empty parameters as in global_directory_key, so this first
        // PUT creates the contract under the key that was just looked up.
        auto code = load_code(embedded::global_directory_package());
        if (!code) co_return std::move(code).error();
        GlobalDirectoryState first;
        first.entries.push_back(std::move(entry));
        auto put = co_await bridge.put_new(*code, {}, kestrune_types::encode(first));
        if (!put) co_return std::move(put).error().context("publishing initial GlobalDirectoryContract");
        co_return Result<void>();
    }

    auto directory = kestrune_types::decode<GlobalDirectoryState>(**current);
    if (!directory) co_return std::move(directory).error().context("decoding GlobalDirectoryContract state");
    // The list is cut to its limit in here, so success does not prove that the entry is listed:
    // one older than 1000 others is dropped before the update is sent.
    add_entry_to_directory(*directory, std::move(entry));
    auto updated = co_await bridge.update_state(*key, kestrune_types::encode(*directory));
    if (!updated) co_return std::move(updated).error().context("updating GlobalDirectoryContract");
    co_return Result<void>();
}

boost::asio::awaitable<Result<std::vector<kestrune_types::GlobalDirectoryEntry>>> fetch_global_directory(
    freenet_bridge::FreenetBridge& bridge)
{
    auto key = global_directory_key();
    if (!key) co_return std::move(key).error();
    auto state = co_await bridge.get_state(key->instance_id);
    if (!state) co_return std::move(state).error().context("fetching GlobalDirectoryContract state");
    // A directory without state is a normal result, an empty list, and not an error.
    if (!*state) co_return std::vector<kestrune_types::GlobalDirectoryEntry>();
    auto directory = kestrune_types::decode<GlobalDirectoryState>(**state);
    if (!directory) co_return std::move(directory).error().context("decoding GlobalDirectoryContract state");
    keep_verified_directory_entries(directory->entries);
    co_return std::move(directory->entries);
}

}  // namespace kestrune_delegate::contracts
