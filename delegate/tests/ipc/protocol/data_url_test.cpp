// Avatar data URLs both ways and the media type guessed from an image's first bytes.
#include "ipc/protocol/data_url.h"

#include <kestrune/bytes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune_delegate::ipc {
namespace {

using kestrune::Bytes;

// Each row runs both ways: the URL is decoded, then the parts are encoded again and must give the
// same text. A row therefore needs the exact spelling the encoder writes, padding included. An
// empty media type and an empty body are both accepted, and a parameter such as charset=x stays in
// the media type, since only the closing ;base64 is taken off.
TEST(DataUrl, DecodesTheBase64Form)
{
    struct Case {
        std::string url;
        std::string media_type;
        Bytes bytes;
    } cases[] = {
        {"data:image/png;base64,iVBORw==", "image/png", {0x89, 0x50, 0x4E, 0x47}},
        {"data:;base64,AAAA", "", {0, 0, 0}},
        {"data:image/gif;base64,", "image/gif", {}},
        {"data:text/plain;charset=x;base64,/+8=", "text/plain;charset=x", {0xFF, 0xEF}},
    };
    for (const Case& c : cases) {
        auto decoded = decode_data_url(c.url);
        // The assertion ends the test on a refusal, because the lines below dereference the
        // result.
        ASSERT_TRUE(decoded) << c.url << ": " << decoded.error().chain_text();
        EXPECT_EQ(decoded->media_type, c.media_type) << c.url;
        EXPECT_EQ(decoded->bytes, c.bytes) << c.url;
        EXPECT_EQ(encode_data_url(decoded->media_type, decoded->bytes), c.url) << "round trip of " << c.url;
    }
}

// The rows follow a URL from front to back: prefix, comma, base64 marker, body. The prefix is
// matched with its case, and the marker needs its semicolon, so "data:base64," does not count.
// AR== is refused because R is 17, binary 010001, and its low four bits belong to no byte; AQ==
// spells the same byte 0x01 with those bits zero.
TEST(DataUrl, RefusesEverythingElse)
{
    struct Case {
        std::string url;
        std::string message;
    } cases[] = {
        {"image/png;base64,AAAA", "avatar_data_url must start with \"data:\""},
        {"DATA:image/png;base64,AAAA", "avatar_data_url must start with \"data:\""},
        {"data:image/png;base64", "avatar_data_url missing ',' separator"},
        {"data:image/png,AAAA", "avatar_data_url must be base64-encoded"},
        {"data:base64,AAAA", "avatar_data_url must be base64-encoded"},
        {"data:a,b;base64,AQ==", "avatar_data_url must be base64-encoded"},  // the first comma splits
        {"data:image/png;base64,AQ", "decoding avatar image base64"},        // padding left out
        {"data:image/png;base64,AR==", "decoding avatar image base64"},      // unused bits set
        {"data:image/png;base64,AAB=", "decoding avatar image base64"},      // unused bits set
        {"data:image/png;base64,A===", "decoding avatar image base64"},
        {"data:image/png;base64,AA=A", "decoding avatar image base64"},
        {"data:image/png;base64,AA-_", "decoding avatar image base64"},  // the URL-safe alphabet
        {"data:image/png;base64,AA AA", "decoding avatar image base64"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_data_url(c.url);
        ASSERT_FALSE(decoded) << c.url;
        EXPECT_EQ(decoded.error().message(), c.message) << c.url;
    }
}

TEST(DataUrl, EncodesEveryRemainderOfThree)
{
    EXPECT_EQ(encode_data_url("image/png", Bytes{}), "data:image/png;base64,");
    // The byte 0x66 splits into 011001 and 10 padded with zeros to 100000, that is 25 and 32, or Z
    // and g. Two padding signs fill the group of four.
    EXPECT_EQ(encode_data_url("m", Bytes{'f'}), "data:m;base64,Zg==");
    EXPECT_EQ(encode_data_url("m", Bytes{'f', 'o'}), "data:m;base64,Zm8=");
    EXPECT_EQ(encode_data_url("m", Bytes{'f', 'o', 'o'}), "data:m;base64,Zm9v");
    // These bytes give the values 62, 63 and 60, so both symbols that differ in the URL-safe
    // alphabet appear.
    EXPECT_EQ(encode_data_url("m", Bytes{0xFB, 0xFF}), "data:m;base64,+/8=");

    // Every byte value goes through once. As 256 is 85 groups of three and one byte more, the text
    // also ends in a padded group.
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    auto decoded = decode_data_url(encode_data_url("x", all));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bytes, all);
}

// Whatever matches no signature is called image/png, so the PNG row cannot tell a match from the
// fallback; the ImageMimeBySignature test below does that. A RIFF file is settled by bytes 8 to
// 11, where WEBP matches and WAVE does not.
TEST(SniffImageMime, FirstMatchingSignatureWins)
{
    struct Case {
        const char* what;
        Bytes bytes;
        std::string_view mime;
    } cases[] = {
        {"empty", {}, "image/png"},
        {"two bytes of a JPEG", {0xFF, 0xD8}, "image/png"},
        {"JPEG", {0xFF, 0xD8, 0xFF}, "image/jpeg"},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, "image/png"},
        {"GIF89a", {'G', 'I', 'F', '8', '9', 'a'}, "image/gif"},
        {"GIF87a", {'G', 'I', 'F', '8', '7', 'a'}, "image/gif"},
        {"GIF88a", {'G', 'I', 'F', '8', '8', 'a'}, "image/png"},
        {"GIF8 cut short", {'G', 'I', 'F', '8', '9'}, "image/png"},
        {"WEBP", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, "image/webp"},
        {"RIFF of a WAVE", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, "image/png"},
        {"unknown", {1, 2, 3, 4}, "image/png"},
    };
    for (const Case& c : cases) EXPECT_EQ(sniff_image_mime(c.bytes), c.mime) << c.what;
}

// Here there is no fallback: bytes without a full signature give nullopt. The first four bytes of
// a PNG are not enough, while the whole eight are.
TEST(ImageMimeBySignature, NamesOnlyTheImagesAPageCanShow)
{
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<std::string_view> mime;
    } cases[] = {
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "image/png"},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, "image/jpeg"},
        {"GIF89a", {'G', 'I', 'F', '8', '9', 'a'}, "image/gif"},
        {"WEBP", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, "image/webp"},
        {"empty", {}, std::nullopt},
        {"text", {'<', 'h', 't', 'm', 'l', '>'}, std::nullopt},
        {"PNG cut short", {0x89, 'P', 'N', 'G'}, std::nullopt},
        {"RIFF of a WAVE", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(image_mime_by_signature(c.bytes), c.mime) << c.what;
}

}  // namespace
}  // namespace kestrune_delegate::ipc
