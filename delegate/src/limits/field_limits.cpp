/*
 * Measures text by the room it takes inside a JSON string and applies the field limits with that
 * measure. One scan finds where a text must end; cutting and checking both rest on it, so they
 * agree on the boundary. Records from the network are shortened in place or refused for their
 * contract id, while the user's own texts are refused with an error naming the field. Contract ids
 * and images are compared by plain byte count.
 */
#include "limits/field_limits.h"

#include <kestrune/utf8.h>

namespace kestrune_delegate::limits {
namespace {

using kestrune::Error;
using kestrune::Result;

// What one byte below 0x80 takes in a JSON string: the serializer escapes the quote, the
// backslash and every control character, five of them in short form and the rest as \u00XX.
std::size_t json_size_of_ascii(unsigned char c)
{
    if (c == '"' || c == '\\') return 2;
    if (c >= 0x20) return 1;
    switch (c) {
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t': return 2;
    default: return 6;
    }
}

// The length of the character that starts `text`; a byte that starts no valid sequence
// counts as one.
std::size_t character_length(std::string_view text)
{
    // At least 1 even for an invalid byte, so the scan in end_within moves on at each step.
    const int length = kestrune::utf8_sequence_length(text);
    return length > 0 ? static_cast<std::size_t>(length) : 1;
}

// Where `text` must end to take at most `limit` bytes in a JSON string: its size when it fits.
std::size_t end_within(std::string_view text, std::size_t limit)
{
    std::size_t size = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = character_length(text.substr(at));
        const auto lead = static_cast<unsigned char>(text[at]);
        size += lead < 0x80 ? json_size_of_ascii(lead) : length;
        // `at` still points to the start of the character that went over, so that character is
        // left out whole. With limit 3, the text a"b adds up to 1, 3, 4 and ends at 2, after the
        // quote.
        if (size > limit) return at;
        at += length;
    }
    return at;
}

std::string size_text(std::size_t bytes)
{
    // The largest unit that divides evenly is used: 65536 gives "64 KiB", while 1536 stays "1536
    // bytes".
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Result<void> check_own(std::string_view field, std::string_view text, std::size_t limit)
{
    // Escapes count here: a title of 600 quotes measures 1200 and is refused against 1024.
    if (!fits(text, limit)) {
        return Error(std::string(field) + " is too long: " + size_text(limit) + " at most");
    }
    return {};
}

}  // namespace

std::string_view fitting_start(std::string_view text, std::size_t limit)
{
    return text.substr(0, end_within(text, limit));
}

void cut(std::string& text, std::size_t limit) { text.resize(end_within(text, limit)); }

// An end short of the size means a character did not fit; an empty text fits any limit.
bool fits(std::string_view text, std::size_t limit) { return end_within(text, limit) == text.size(); }

bool can_name_a_contract(std::string_view contract_id) { return contract_id.size() <= contract_id_bytes; }

bool fit(kestrune_types::PostMetadataHeader& header)
{
    // Checked before the cuts, so a refused header is left unchanged.
    if (!can_name_a_contract(header.post_contract_id)) return false;
    cut(header.title, title_bytes);
    cut(header.summary, summary_bytes);
    return true;
}

bool fit(kestrune_types::GlobalDirectoryEntry& entry)
{
    if (!can_name_a_contract(entry.post_contract_id)) return false;
    cut(entry.author_display_name, display_name_bytes);
    cut(entry.title, title_bytes);
    cut(entry.summary, summary_bytes);
    return true;
}

Result<void> fit(kestrune_types::PublisherProfile& profile)
{
    if (profile.avatar_freenet_key && !can_name_a_contract(*profile.avatar_freenet_key)) {
        return Error("avatar_freenet_key of " + std::to_string(profile.avatar_freenet_key->size()) +
                     " bytes names no contract: a contract id takes " + std::to_string(contract_id_bytes) +
                     " characters at most");
    }
    cut(profile.title, display_name_bytes);
    cut(profile.description, bio_bytes);
    return {};
}

Result<void> check_own_post(std::string_view title, std::string_view summary, std::string_view markdown)
{
    // The first field over its limit decides the error; later ones are not measured.
    if (auto checked = check_own("title", title, title_bytes); !checked) return checked;
    if (auto checked = check_own("summary", summary, summary_bytes); !checked) return checked;
    return check_own("markdown", markdown, body_bytes);
}

Result<void> check_own_profile(std::string_view display_name, std::string_view bio)
{
    if (auto checked = check_own("display_name", display_name, display_name_bytes); !checked) return checked;
    return check_own("bio", bio, bio_bytes);
}

Result<void> check_own_avatar(std::size_t image_bytes)
{
    // Exactly 8 MiB still passes.
    if (image_bytes > avatar_bytes) return Error("avatar image is too large: " + size_text(avatar_bytes) + " at most");
    return {};
}

}  // namespace kestrune_delegate::limits
