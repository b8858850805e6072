/*
 * Converts between bytes and base-58 text by long multiplication on a little-endian digit vector.
 * Each input symbol multiplies the number so far by the source base and adds itself, with carries
 * running upwards. Leading zeros have no numeric value, so both directions count them apart and
 * put them back at the front.
 */
#include <freenet_keys/base58.h>

#include <array>

namespace freenet_keys {
namespace {

constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<int, 128> make_digit_table()
{
    std::array<int, 128> table{};
    // Zero is the valid digit of '1', so characters outside the alphabet need -1.
    for (auto& entry : table) entry = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 128> digit_of = make_digit_table();

}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes)
{
    std::size_t leading_zeros = 0;
    while (leading_zeros < bytes.size() && bytes[leading_zeros] == 0) ++leading_zeros;

    // Base-58 digits, least significant first. log(256)/log(58) < 1.38.
    std::vector<std::uint8_t> digits;
    digits.reserve((bytes.size() - leading_zeros) * 138 / 100 + 1);
    for (std::size_t i = leading_zeros; i < bytes.size(); ++i) {
        unsigned carry = bytes[i];
        // For ff ff, the first byte leaves digits 23, 4. The second gives 255 + 23 * 256 = 6143,
        // so digit 53 carry 105, then 105 + 4 * 256 = 1129, so digit 27 carry 19. Read from the
        // top, 19, 27, 53 is "LUv".
        for (auto& digit : digits) {
            carry += static_cast<unsigned>(digit) << 8;
            digit = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }

    std::string text(leading_zeros, '1');
    text.reserve(leading_zeros + digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(alphabet[*it]);
    return text;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text)
{
    std::size_t leading_ones = 0;
    while (leading_ones < text.size() && text[leading_ones] == '1') ++leading_ones;

    // Bytes, least significant first. log(58)/log(256) < 0.74.
    std::vector<std::uint8_t> bytes;
    bytes.reserve((text.size() - leading_ones) * 74 / 100 + 1);
    for (std::size_t i = leading_ones; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        // The unsigned cast and the size test keep bytes of 128 and above from indexing outside
        // the table.
        const int digit = ch < digit_of.size() ? digit_of[ch] : -1;
        if (digit < 0) return std::nullopt;
        unsigned carry = static_cast<unsigned>(digit);
        for (auto& byte : bytes) {
            carry += static_cast<unsigned>(byte) * 58;
            byte = static_cast<std::uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xFF));
            carry >>= 8;
        }
    }

    std::vector<std::uint8_t> out(leading_ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

}  // namespace freenet_keys
