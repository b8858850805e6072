/*
 * Compares the exact bytes CborWriter appends to a buffer with expected hex, so a change in head
 * width, item type or text handling shows up as a differing string.
 */
#include <kestrune_types/cbor_writer.h>

#include "test_bytes.h"

#include <gtest/gtest.h>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

// Takes a plain function pointer, so only lambdas without captures fit; a case that needs outside
// data builds its own buffer and writer.
Bytes written(void (*write)(CborWriter&))
{
    Bytes bytes;
    CborWriter writer(bytes);
    write(writer);
    return bytes;
}

TEST(CborWriter, IntegerHeadsTakeTheirShortestForm)
{
    // The values sit on both sides of each width change: 23 still fits in the head byte (17),
    // while 24 needs one byte after it (18 18).
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00"},
        {23, "17"},
        {24, "1818"},
        {255, "18ff"},
        {256, "190100"},
        {65535, "19ffff"},
        {65536, "1a00010000"},
        {4294967295, "1affffffff"},
        {4294967296, "1b0000000100000000"},
        {18446744073709551615ull, "1bffffffffffffffff"},
    };
    for (const auto& [value, hex] : cases) {
        Bytes bytes;
        CborWriter(bytes).write_unsigned(value);
        EXPECT_EQ(to_hex(bytes), hex) << value;
    }
}

TEST(CborWriter, TextsMapsAndNull)
{
    EXPECT_EQ(to_hex(written([](CborWriter& w) { w.write_text(""); })), "60");
    EXPECT_EQ(to_hex(written([](CborWriter& w) { w.write_text("a1"); })), "626131");
    EXPECT_EQ(to_hex(written([](CborWriter& w) { w.write_map_head(3); })), "a3");
    EXPECT_EQ(to_hex(written([](CborWriter& w) { w.write_null(); })), "f6");
    // Text is written as given, without normalisation.
    EXPECT_EQ(to_hex(written([](CborWriter& w) { w.write_text("e\xcc\x81"); })), "6365cc81");
}

TEST(CborWriter, BytesBecomeArraysOfSmallIntegers)
{
    EXPECT_EQ(to_hex(written([](CborWriter& w) { w.write_byte_items({}); })), "80");
    Bytes mixed;
    // 0x17 is 23 and takes one byte; 0x18 is 24 and takes two.
    CborWriter(mixed).write_byte_items(Bytes{0x00, 0x17, 0x18, 0xff});
    EXPECT_EQ(to_hex(mixed),
              "84"
              "00"
              "17"
              "1818"
              "18ff");

    // A length of 16 fits in the head (0x80 + 0x10 = 0x90); 32 and 64 exceed 23 and follow 0x98 as
    // one byte.
    const std::pair<std::size_t, std::string> heads[] = {{16, "90"}, {32, "9820"}, {64, "9840"}};
    for (const auto& [size, head_hex] : heads) {
        Bytes items;
        CborWriter(items).write_byte_items(Bytes(size, 0x01));
        EXPECT_EQ(to_hex(items), head_hex + to_hex(Bytes(size, 0x01))) << size;
    }
}

}  // namespace
