/*
 * Turns bytes into lower-case hex text and back; decoding fills a buffer of fixed size and takes
 * digits in either case.
 */
#include "ipc/hex.h"

namespace kestrune_delegate::ipc::hex {
namespace {

// Returns -1 for anything but a hex digit, which the decoder tests for.
int digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

namespace detail {

kestrune::Result<void> decode_into(std::string_view text, std::span<std::uint8_t> out)
{
    // Checked first, so the indexing below stays within the text.
    if (text.size() != out.size() * 2) {
        return kestrune::Error("expected " + std::to_string(out.size() * 2) + " hex chars, got " +
                               std::to_string(text.size()));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digit_value(text[2 * i]);
        const int low = digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return kestrune::Error("invalid digit found in string");
        // The pair "7F" gives 7 * 16 + 15 = 127. After an error on a later pair, earlier bytes are
        // already written.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return {};
}

}  // namespace detail
}  // namespace kestrune_delegate::ipc::hex
