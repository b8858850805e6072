/*
 * Checks hashing against b3sum, then key derivation and the text form of ids built on it.
 */
#include <freenet_keys/contract_key.h>
#include <kestrune/hex.h>

#include "tool.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace freenet_keys;

TEST(Blake3, AgreesWithB3sum)
{
    std::mt19937 rng(3);
    // Sizes around the 64-byte block and 1024-byte chunk boundaries, where SIMD paths change.
    for (std::size_t size : {0, 1, 63, 64, 65, 1023, 1024, 1025, 4096, 100000}) {
        std::vector<std::uint8_t> input(size);
        for (auto& b : input) b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(kestrune::hex::encode(blake3(input)), tool::run_tool_on("b3sum --no-names", input)) << size;
    }
}

TEST(Blake3, IncrementalEqualsWhole)
{
    std::vector<std::uint8_t> input(3000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7);
    const std::span<const std::uint8_t> all(input);
    // The pieces are 1, 1500 and 1499 bytes, so updates start and end off the block and chunk
    // boundaries and the hasher has to carry partial input between calls.
    EXPECT_EQ(Blake3Hasher().update(all.first(1)).update(all.subspan(1, 1500)).update(all.subspan(1501)).finalize(),
              blake3(input));
}

TEST(ContractKey, InstanceIdIsTheHashOfCodeHashFollowedByParameters)
{
    const auto code = ContractCode::from_module({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(code.hash(), blake3(code.module()));

    const std::vector<std::uint8_t> parameters = {1, 2, 3};
    // Builds the preimage by hand in one buffer, which checks the order of the two incremental
    // updates independently.
    std::vector<std::uint8_t> joined(code.hash().begin(), code.hash().end());
    joined.insert(joined.end(), parameters.begin(), parameters.end());

    const auto key = ContractKey::for_code(code.hash(), parameters);
    EXPECT_EQ(key.instance_id, blake3(joined));
    EXPECT_EQ(key.code_hash, code.hash());
    // Empty parameters hash the code hash alone, so the same code gets a different id.
    EXPECT_NE(ContractKey::for_code(code.hash(), {}).instance_id, key.instance_id);
}

TEST(ContractKey, IdTextRoundTripsAndKeepsLeadingZeros)
{
    InstanceId id{};
    // Bytes 0 and 1 stay zero and give "11". Byte 2 is nonzero, so the number's top digit can't be
    // zero and the third character can't be '1'.
    id[2] = 0x42;
    id[31] = 0x01;
    const std::string text = contract_id_text(id);
    EXPECT_EQ(text.substr(0, 2), "11");
    EXPECT_NE(text[2], '1');
    auto parsed = parse_contract_id_text(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, id);
}

TEST(ContractKey, ParseRefusesTextThatIsNoInstanceId)
{
    EXPECT_EQ(parse_contract_id_text("0OIl").error().message(), "contract id is not base58 text");
    // Valid base58, but each '1' is one zero byte, so this reaches the length check rather than
    // the alphabet check.
    EXPECT_EQ(parse_contract_id_text("11").error().message(), "contract id decodes to 2 bytes, expected 32");
}

}  // namespace
