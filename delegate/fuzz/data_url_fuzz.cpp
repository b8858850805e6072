// Avatar data URLs and hex ids read from the local request protocol. A data URL that reads is
// the one canonical text of its media type and bytes; any bytes written as a data URL read
// back unchanged; a hex id that reads writes back as the same digits in lower case; and the
// sniffed media type of any bytes is one of the four image types.
#include "ipc/protocol/data_url.h"

#include <kestrune/hex.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace kestrune_delegate::ipc;

template <std::size_t N>
void hex_round_trip(std::string_view text)
{
    const auto decoded = kestrune::hex::decode_array<N>(text);
    if (!decoded) return;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (kestrune::hex::encode(*decoded) != lower) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> bytes(data, size);

    if (const auto url = decode_data_url(text)) {
        if (encode_data_url(url->media_type, url->bytes) != text) __builtin_trap();
    }
    const auto written = decode_data_url(encode_data_url("image/png", bytes));
    if (!written || written->media_type != "image/png" ||
        !std::equal(written->bytes.begin(), written->bytes.end(), bytes.begin(), bytes.end())) {
        __builtin_trap();
    }

    hex_round_trip<32>(text);
    hex_round_trip<16>(text);

    const std::string_view mime = sniff_image_mime(bytes);
    if (mime != "image/png" && mime != "image/jpeg" && mime != "image/gif" && mime != "image/webp") __builtin_trap();
    return 0;
}
