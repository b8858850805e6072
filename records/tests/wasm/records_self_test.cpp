// A wasm32 module that links the records library and runs a few of its checks inside the
// module: that the codec and the signature check build freestanding and compute there what
// they compute natively.
// Export records_self_test() returns 0, or the number of the first check that failed.
#include <kestrune_types/ed25519.h>
#include <kestrune_types/records.h>

#include "test_bytes.h"
#include "verification_vectors.h"
#include "worked_examples.h"

#include <iterator>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

template <typename Record, std::size_t N>
bool round_trips(const std::uint8_t (&bytes)[N])
{
    auto decoded = decode<Record>(std::span<const std::uint8_t>(bytes, N));
    if (!decoded) return false;
    const Bytes encoded = encode(*decoded);
    return encoded == Bytes(std::begin(bytes), std::end(bytes));
}

bool reports_missing_field()
{
    const std::uint8_t map_without_fields[] = {0xa0};
    auto decoded = decode<PostMetadataHeader>(map_without_fields);
    return !decoded && decoded.error().message() == "missing field `post_id`";
}

bool reports_float_type()
{
    const std::uint8_t float_in_place_of_map[] = {0xfb, 0x3f, 0xf1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a};
    auto decoded = decode<GlobalDirectoryState>(float_in_place_of_map);
    return !decoded && decoded.error().message() == "invalid type: floating point `1.1`, expected map";
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(const char* hex)
{
    const Bytes bytes = from_hex(hex);
    std::array<std::uint8_t, N> array{};
    for (std::size_t i = 0; i < N && i < bytes.size(); ++i) array[i] = bytes[i];
    return array;
}

bool verifies_rfc_vectors()
{
    for (const VerificationVector& vector : rfc8032_vectors) {
        const auto key = array_from_hex<32>(vector.public_key);
        const Bytes message = from_hex(vector.message);
        auto signature = array_from_hex<64>(vector.signature);
        if (!verify_strict(key, message, signature) || !verify_ordinary(key, message, signature)) return false;
        signature[10] ^= 1;
        if (verify_strict(key, message, signature) || verify_ordinary(key, message, signature)) return false;
    }
    return true;
}

// With the identity as key, (R, s) = (B, 1) satisfies the equation for any message: the
// ordinary rule accepts it, the strict rule refuses the small-order key.
bool rules_differ_on_small_order_key()
{
    const auto identity = array_from_hex<32>("01");
    auto signature = array_from_hex<64>(
        "5866666666666666666666666666666666666666666666666666666666666666"
        "01");
    const Bytes message = from_hex("616263");
    return verify_ordinary(identity, message, signature) && !verify_strict(identity, message, signature);
}

}  // namespace

extern "C" int records_self_test()
{
    const bool checks[] = {
        round_trips<MediaAttachment>(media_attachment_example),
        round_trips<PostPayload>(post_payload_example),
        reports_missing_field(),
        reports_float_type(),
        verifies_rfc_vectors(),
        rules_differ_on_small_order_key(),
    };
    for (std::size_t i = 0; i < std::size(checks); ++i)
        if (!checks[i]) return static_cast<int>(i) + 1;
    return 0;
}
