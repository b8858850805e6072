// Base58 text and contract ids read from outside: whatever text decodes encodes back to the
// same text, any bytes encode to text that decodes back to them, and a contract id that reads
// is the text form of the instance id it reads as.
#include <freenet_keys/base58.h>
#include <freenet_keys/contract_key.h>

#include <cstddef>
#include <cstdint>

namespace {

// The conversion is quadratic in the length; ids are 44 characters at most.
constexpr std::size_t max_input = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > max_input) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = freenet_keys::base58_decode(text)) {
        if (freenet_keys::base58_encode(*decoded) != text) __builtin_trap();
    }
    const std::span<const std::uint8_t> bytes(data, size);
    const auto decoded = freenet_keys::base58_decode(freenet_keys::base58_encode(bytes));
    if (!decoded || !std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end())) __builtin_trap();

    if (const auto id = freenet_keys::parse_contract_id_text(text)) {
        if (freenet_keys::contract_id_text(*id) != text) __builtin_trap();
    }
    return 0;
}
