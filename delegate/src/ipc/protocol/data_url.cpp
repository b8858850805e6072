/*
 * Turns data URLs into bytes and back, and recognises image formats by their opening bytes.
 * Decoding cuts the text into scheme, header and payload, then hands the payload to a strict
 * Base64 reader; encoding joins the same parts again. Both directions share one alphabet string,
 * in which a character's position is its 6-bit value. The format check looks at the bytes alone
 * and plays no part in decoding, so a caller that needs a real image has to run both.
 */
#include "ipc/protocol/data_url.h"

#include <algorithm>
#include <array>

namespace kestrune_delegate::ipc {
namespace {

using kestrune::Error;
using kestrune::Result;

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 3 bytes become 4 symbols, and a remainder of 1 or 2 bytes is filled up with zero bits and
// '='. The single byte 0x4D gives the values 19 and 16, so "TQ=="; 0x4D 0x61 gives "TWE=".
std::string base64_encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += base64_alphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += base64_alphabet[group >> 18];
        text += base64_alphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? base64_alphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

// '=' is not in the alphabet and yields -1, so padding anywhere but at the end is refused as an
// invalid symbol.
int base64_value(char c)
{
    const auto position = base64_alphabet.find(c);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

// Standard Base64 with the padding required and the unused bits of the last symbol zero, so
// that every byte string has exactly one accepted text.
Result<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text)
{
    if (text.size() % 4 != 0) return Error("invalid length " + std::to_string(text.size()) + ": not a multiple of 4");
    std::size_t padding = 0;
    // A non-empty text has at least 4 characters here, so looking at the last but one stays within
    // it.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    const std::size_t symbols = text.size() - padding;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) return Error("invalid symbol at offset " + std::to_string(i));
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // Two symbols carry 12 bits for 8 of data, three carry 18 for 16; the spare 4 or 2 low bits
    // must be zero. "TQ==" leaves 0x4D0 in the group and gives 0x4D, while "TR==" leaves 0x4D1 and
    // is refused.
    if (padding == 2) {
        if ((group & 0x0F) != 0) return Error("invalid last symbol at offset " + std::to_string(symbols - 1));
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (padding == 1) {
        if ((group & 0x03) != 0) return Error("invalid last symbol at offset " + std::to_string(symbols - 1));
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return bytes;
}

// The length is tested first, so input too short for the prefix at this offset gives false without
// being read.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix, std::size_t at = 0)
{
    return bytes.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin() + at);
}

}  // namespace

Result<DataUrl> decode_data_url(std::string_view text)
{
    constexpr std::string_view scheme = "data:";
    constexpr std::string_view base64_parameter = ";base64";
    if (!text.starts_with(scheme)) return Error("avatar_data_url must start with \"data:\"");
    const std::string_view rest = text.substr(scheme.size());
    // The first comma ends the header. "data:image/png;base64,TQ==" gives "image/png" and one
    // byte; "data:;base64," is accepted too, with an empty type and no bytes. Offsets in Base64
    // errors count from after this comma.
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) return Error("avatar_data_url missing ',' separator");
    const std::string_view header = rest.substr(0, comma);
    if (!header.ends_with(base64_parameter)) return Error("avatar_data_url must be base64-encoded");

    auto bytes = base64_decode_canonical(rest.substr(comma + 1));
    if (!bytes) return std::move(bytes).error().context("decoding avatar image base64");
    return DataUrl{std::string(header.substr(0, header.size() - base64_parameter.size())), std::move(*bytes)};
}

std::string encode_data_url(std::string_view media_type, std::span<const std::uint8_t> bytes)
{
    return "data:" + std::string(media_type) + ";base64," + base64_encode(bytes);
}

std::optional<std::string_view> image_mime_by_signature(std::span<const std::uint8_t> bytes)
{
    if (starts_with(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
    if (starts_with(bytes, {'G', 'I', 'F', '8'}) &&
        (starts_with(bytes, {'7', 'a'}, 4) || starts_with(bytes, {'9', 'a'}, 4))) {
        return "image/gif";
    }
    // Bytes 4 to 7 of a RIFF file hold its size, which varies, so they are skipped and the form
    // name is matched at offset 8.
    if (starts_with(bytes, {'R', 'I', 'F', 'F'}) && starts_with(bytes, {'W', 'E', 'B', 'P'}, 8)) return "image/webp";
    return std::nullopt;
}

std::string_view sniff_image_mime(std::span<const std::uint8_t> bytes)
{
    return image_mime_by_signature(bytes).value_or("image/png");
}

}  // namespace kestrune_delegate::ipc
