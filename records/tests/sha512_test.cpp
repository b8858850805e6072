/*
 * Checks SHA-512 against three published digests and against libsodium. The second test also feeds
 * `Sha512` in two pieces, which must give the same digest as the whole message.
 */
#include <kestrune_types/sha512.h>

#include "test_bytes.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string_view>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

// A view of the text without a copy, so the text has to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha512, StandardVectors)
{
    // The last message has 112 bytes. With the padding byte and the 16-byte length that makes 129,
    // one more than a block, so the padding spills into a second block.
    const std::pair<std::string, const char*> cases[] = {
        {"",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const auto& [message, digest] : cases) EXPECT_EQ(to_hex(sha512(bytes_of(message))), digest) << message;
}

// Every length around the block and padding boundaries, fed whole and in two pieces split at
// a random place, against libsodium.
TEST(Sha512, AgreesWithLibsodiumForAnyLengthAndSplit)
{
    std::mt19937 random(7);
    Bytes message;
    // The message has exactly `length` bytes here, since a byte is appended at the end of each
    // round. Up to 400 this passes the 128-byte block boundary three times.
    for (std::size_t length = 0; length <= 400; ++length) {
        Sha512Digest expected;
        crypto_hash_sha512(expected.data(), message.data(), message.size());
        ASSERT_EQ(sha512(message), expected) << length;

        // The split can fall on 0 or on `length`, so one of the two updates may be empty.
        const std::size_t split = length == 0 ? 0 : random() % (length + 1);
        Sha512 pieces;
        pieces.update(std::span(message).first(split));
        pieces.update(std::span(message).subspan(split));
        ASSERT_EQ(pieces.finish(), expected) << length << " split at " << split;

        message.push_back(static_cast<std::uint8_t>(random()));
    }
}

}  // namespace
