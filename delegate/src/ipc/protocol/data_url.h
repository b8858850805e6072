// Avatar images on the local request protocol: data URLs of the form
// "data:<media type>;base64,<standard Base64>", and the media type guessed from an image's
// first bytes for images that come from the network without one.
#pragma once

#include <kestrune/result.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune_delegate::ipc {

struct DataUrl {
    std::string media_type;  // as written in the URL; any text, possibly empty
    std::vector<std::uint8_t> bytes;
};

// Accepts only the base64 form with canonical padding; the media type is not checked against
// image types and no size limit applies.
kestrune::Result<DataUrl> decode_data_url(std::string_view text);

std::string encode_data_url(std::string_view media_type, std::span<const std::uint8_t> bytes);

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the image's first bytes; nothing
// for bytes that start no image of these kinds.
std::optional<std::string_view> image_mime_by_signature(std::span<const std::uint8_t> bytes);

// image_mime_by_signature, where anything unknown counts as PNG.
std::string_view sniff_image_mime(std::span<const std::uint8_t> bytes);

}  // namespace kestrune_delegate::ipc
