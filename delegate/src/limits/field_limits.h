// The largest value each field may carry into this service, and what becomes of a larger one.
// Every size here is far above what a real client sends; they exist because a publisher on the
// network may be hostile, and whatever a reader takes from one is archived and then copied into
// every reply that lists it (a display name into every feed item of the publisher's posts).
//
// The limits hold on both sides: a record read from the network is fitted to them before the
// service archives or answers with anything of it (after its signature was checked on the
// record as received), and the user's own posts and profile are refused beyond them, so that
// what a user publishes is what their readers take.
//
// The display name, title, summary, bio and body are measured as the service writes them in
// its replies, inside the quotes of a JSON string: a character counts its UTF-8 bytes, a quote
// or a backslash 2, a control character 2 or 6 (its escape). For ordinary text that is its
// size in bytes; measured so, a limit bounds the replies that repeat the text too, however it
// is made. An image is measured by its bytes, before it is decoded.
//
// Cut or refused:
// - the display name, a post's title and summary and a bio are cut, at a character boundary:
//   they are labels and previews in a list, and a shortened one still tells the reader who
//   wrote what, where refusing would hide a publisher or a post over a label;
// - a post body and an avatar are refused by the read that fetches them: a cut body would read
//   as the whole post the author wrote, and a cut image is a broken one;
// - a contract id longer than base58 of 32 bytes names no contract, and a cut one would name
//   another: a header or a directory entry carrying one is left out, a profile carrying one
//   refused.
#pragma once

#include <kestrune/result.h>
#include <kestrune_types/records.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune_delegate::limits {

inline constexpr std::size_t kib = 1024;
inline constexpr std::size_t mib = 1024 * kib;

inline constexpr std::size_t display_name_bytes = 256;
inline constexpr std::size_t title_bytes = 1 * kib;
inline constexpr std::size_t summary_bytes = 4 * kib;
inline constexpr std::size_t bio_bytes = 64 * kib;
inline constexpr std::size_t body_bytes = 16 * mib;
// Of the image's own bytes (its data URL takes a third more).
inline constexpr std::size_t avatar_bytes = 8 * mib;
// Base58 of a 32-byte instance id never takes more characters than this.
inline constexpr std::size_t contract_id_bytes = 44;

// The longest start of `text` that ends after a whole character and takes at most `limit`
// bytes as a JSON string's content (the measure above): the whole text when it is within the
// limit. A byte that starts no valid UTF-8 sequence counts as a character of its own.
std::string_view fitting_start(std::string_view text, std::size_t limit);
// `text` cut to its fitting_start.
void cut(std::string& text, std::size_t limit);
// Whether all of `text` takes at most `limit` bytes as a JSON string's content.
bool fits(std::string_view text, std::size_t limit);

// Whether a text is short enough to be a contract id.
bool can_name_a_contract(std::string_view contract_id);

// A header read from a content index, its signature checked: its title and summary cut.
// False when it must be left out (its post_contract_id names no contract).
bool fit(kestrune_types::PostMetadataHeader& header);
// The same for a directory entry, whose author's display name is cut too.
bool fit(kestrune_types::GlobalDirectoryEntry& entry);
// A profile read from the network, its signature checked: its display name (`title`) and bio
// (`description`) cut. An error when its avatar key names no contract.
kestrune::Result<void> fit(kestrune_types::PublisherProfile& profile);

// The user's own post, profile and avatar (the image's size): an error naming the field
// that is too long.
kestrune::Result<void> check_own_post(std::string_view title, std::string_view summary, std::string_view markdown);
kestrune::Result<void> check_own_profile(std::string_view display_name, std::string_view bio);
kestrune::Result<void> check_own_avatar(std::size_t image_bytes);

}  // namespace kestrune_delegate::limits
