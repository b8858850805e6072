/*
 * Runs CborReader on hand-written CBOR given in hex, and compares the value or the exact error
 * message with what is expected. Most tests are tables of rows: run_cases builds a reader for each
 * row, and a callback turns the result into text, so successes and failures are compared in the
 * same way. Tests that care where a read ends keep their reader and read on from it. The reader
 * for runs of byte items is compared with a simple loop on pseudo-random input instead.
 */
#include <kestrune_types/cbor_reader.h>

#include "byte_items.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

// One input for one read: what it yields (as text) or the error message it fails with.
struct ReadCase {
    // Printed when a row fails, and so what identifies the row in the test output.
    std::string hex;
    std::string expected;  // the value's text, or "error: <message>"
};

// Callers name T themselves, as in `outcome<std::uint64_t>`, because it cannot be deduced from a
// lambda passed for a `std::function`. `show` runs on success only, so it may rely on having a
// value.
template <typename T>
std::string outcome(const Result<T>& result, const std::function<std::string(const T&)>& show)
{
    if (!result) return "error: " + result.error().message();
    return show(*result);
}

// Compares only the text of the result. Bytes left over after the read go unnoticed, so a rule
// about how much input is consumed needs a test of its own that reads on.
void run_cases(const char* what, std::span<const ReadCase> cases, const std::function<std::string(CborReader&)>& read)
{
    for (const ReadCase& c : cases) {
        const Bytes input = from_hex(c.hex);
        // A new reader for each row keeps an error or a half-read item from affecting the next
        // one; EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        CborReader reader(input);
        EXPECT_EQ(read(reader), c.expected) << what << " of " << c.hex;
    }
}

// Also called directly on a reader that has already been used, to show which item comes next.
std::string read_u64_text(CborReader& reader)
{
    return outcome<std::uint64_t>(reader.read_u64(), [](const std::uint64_t& v) { return std::to_string(v); });
}

// The low five bits of a head hold the value up to 23, and 24 to 27 announce 1, 2, 4 or 8 value
// bytes: 17 is 23 by itself, while 1818 is a head and the value 24. A syntax error carries the
// offset of the faulty head, so the tag before 1f makes it 1 and not 0.
TEST(CborReader, ReadsUnsignedIntegersInEveryForm)
{
    // Bignum bytes are big-endian: 00 01 02 is 0x0102, or 258. The two size errors have different
    // limits, counted after leading zeros are dropped. Nine bytes starting with 01 make 2^64, one
    // more than 64 bits hold, and give "integer too large", as do sixteen bytes; seventeen give
    // "bigint too large".
    const ReadCase cases[] = {
        {"00", "0"},
        {"17", "23"},
        {"1818", "24"},
        {"1b0000000000000018", "24"},  // longer heads than needed are accepted
        {"1a00010000", "65536"},
        {"1bffffffffffffffff", "18446744073709551615"},
        {"c1 1a00010000", "65536"},  // a tag in front is skipped
        {"c1 d820 05", "5"},         // several tags
        {"c2 43 000102", "258"},     // positive bignum, leading zeros dropped
        {"c2 40", "0"},
        {"c2 5f 41 01 41 02 ff", "258"},  // chunked bignum bytes are joined
        {"c2 49 010000000000000000", "error: integer too large"},
        {"c2 52 00 0102030405060708090a0b0c0d0e0f1011", "error: bigint too large"},
        {"c2 50 0102030405060708090a0b0c0d0e0f10", "error: integer too large"},
        {"c2 60", "error: invalid type: string, expected bytes"},
        {"c3 41 01", "error: unexpected negative integer"},
        {"20", "error: unexpected negative integer"},
        {"3bffffffffffffffff", "error: unexpected negative integer"},
        {"", "error: failed to fill whole buffer"},
        {"19 01", "error: failed to fill whole buffer"},
        {"1c", "error: syntax error at offset 0"},
        {"c1 1f", "error: syntax error at offset 1"},
        {"df", "error: syntax error at offset 0"},
    };
    run_cases("read_u64", cases, read_u64_text);
}

// The messages quote the value found, so its formatting is pinned here too. A whole float keeps
// its ".0", and nothing is written with an exponent: f90001 is 2^-24 and appears with all its
// zeros. The 32-bit 1.1 shows the digits of its nearest double, 1.100000023841858, where the
// 64-bit one shows 1.1.
TEST(CborReader, NamesWhatItFoundInInvalidTypeMessages)
{
    const ReadCase cases[] = {
        {"60", "error: invalid type: string, expected integer"},
        {"40", "error: invalid type: bytes, expected integer"},
        {"80", "error: invalid type: sequence, expected integer"},
        {"a0", "error: invalid type: map, expected integer"},
        {"f4", "error: invalid type: boolean `false`, expected integer"},
        {"f5", "error: invalid type: boolean `true`, expected integer"},
        {"f6", "error: invalid type: null, expected integer"},
        {"f7", "error: invalid type: undefined, expected integer"},
        {"e0", "error: invalid type: simple, expected integer"},
        {"f8ff", "error: invalid type: simple, expected integer"},
        {"ff", "error: invalid type: break, expected integer"},
        {"f93e00", "error: invalid type: floating point `1.5`, expected integer"},
        {"fa3f800000", "error: invalid type: floating point `1.0`, expected integer"},
        {"fb3ff199999999999a", "error: invalid type: floating point `1.1`, expected integer"},
        {"fa3f8ccccd", "error: invalid type: floating point `1.100000023841858`, expected integer"},
        {"f97c00", "error: invalid type: floating point `inf`, expected integer"},
        {"f97e00", "error: invalid type: floating point `NaN`, expected integer"},
        {"f98000", "error: invalid type: floating point `-0.0`, expected integer"},
        {"f90001", "error: invalid type: floating point `0.00000005960464477539063`, expected integer"},
    };
    run_cases("read_u64", cases, read_u64_text);

    // A negative head carries n for the value -1 - n, so 24 has n = 4 and reads as -5. With n =
    // 2^63 - 1 the result is -2^63, the least a signed 64-bit integer holds. The two rows after it
    // lie below that, so their text cannot be made by way of such an integer.
    const ReadCase texts[] = {
        {"05", "error: invalid type: integer `5`, expected string"},
        {"24", "error: invalid type: integer `-5`, expected string"},
        {"3b7fffffffffffffff", "error: invalid type: integer `-9223372036854775808`, expected string"},
        {"3b8000000000000000", "error: invalid type: integer `-9223372036854775809`, expected string"},
        {"3bffffffffffffffff", "error: invalid type: integer `-18446744073709551616`, expected string"},
        {"c1 f6", "error: invalid type: null, expected string"},
    };
    run_cases("read_text", texts, [](CborReader& reader) {
        return outcome<std::string>(reader.read_text(), [](const std::string& v) { return v; });
    });
}

// The offset in these errors is that of the head of the string or chunk at fault, not of the bad
// byte inside it: 62c328 reports 0 although the sequence breaks later. In 7f 6161 41 the faulty
// chunk's head is the fourth byte, hence offset 3.
TEST(CborReader, ReadsTextsDefiniteChunkedAndChecked)
{
    // Each chunk has to be valid UTF-8 by itself. The bytes c3 and a9 would form one character if
    // joined, yet split over two chunks they fail at the first of them, offset 1. The surrogate
    // row holds ed a0 80, which decodes to 0xd800.
    const ReadCase cases[] = {
        {"60", ""},
        {"6568656c6c6f", "hello"},
        {"c0 6161", "a"},
        {"7f 6168 60 626921 ff", "hi!"},
        {"7f ff", ""},
        {"62c3a9", "\xc3\xa9"},
        {"62c328", "error: syntax error at offset 0"},            // broken UTF-8
        {"63eda080", "error: syntax error at offset 0"},          // a surrogate
        {"62c0af", "error: syntax error at offset 0"},            // an overlong form
        {"7f 6161 41 62 ff", "error: syntax error at offset 3"},  // a byte chunk in a text
        {"7f 7f ff ff", "error: syntax error at offset 1"},       // nested indefinite chunk
        {"7f 61c3 61a9 ff", "error: syntax error at offset 1"},   // a character split across chunks
        {"65 6869", "error: failed to fill whole buffer"},
        {"7f 6161", "error: failed to fill whole buffer"},
    };
    run_cases("read_text", cases, [](CborReader& reader) {
        return outcome<std::string>(reader.read_text(), [](const std::string& v) { return v; });
    });
}

// Null counts as absent only when it is the first thing read. Behind a tag, as in c1 f6, it gives
// the same error as a plain text read.
TEST(CborReader, OptionalTextTakesNullAndUndefinedAsAbsent)
{
    const ReadCase cases[] = {
        {"f6", "absent"},
        {"f7", "absent"},
        {"6161", "a"},
        {"c1 f6", "error: invalid type: null, expected string"},
        {"05", "error: invalid type: integer `5`, expected string"},
    };
    run_cases("read_optional_text", cases, [](CborReader& reader) {
        return outcome<std::optional<std::string>>(reader.read_optional_text(),
                                                   [](const auto& v) { return v ? *v : "absent"; });
    });
}

// The two sources treat length differently. A byte string may be longer than asked for and gives
// its first 16 bytes, while a shorter one is refused with its own length in the message. An array
// supplies one number per byte, so each item must also fit a u8: 1901 00 is 256 and fails. A wrong
// outer type says "expected array", a wrong item "expected integer".
TEST(CborReader, ReadsFixedByteArraysFromArraysOrByteStrings)
{
    const std::string sixteen = "000102030405060708090a0b0c0d0e0f";
    const ReadCase cases[] = {
        {"90" + sixteen, sixteen},
        {"50" + sixteen, sixteen},
        {"54" + sixteen + "10111213", sixteen},  // the first 16 of a longer byte string
        {"5f 48 0001020304050607 48 08090a0b0c0d0e0f ff", sixteen},
        {"c1 50" + sixteen, sixteen},
        {"90 00 01 190002 c6 03 0405060708090a0b0c0d0e 180f", sixteen},  // wider and tagged items amid short ones
        {"4f 000102030405060708090a0b0c0d0e", "error: invalid length 15, expected an array of length 16"},
        {"8f 000102030405060708090a0b0c0d0e", "error: invalid length 15, expected an array of length 16"},
        {"9f 00 01 ff", "error: invalid length 2, expected an array of length 16"},
        {"90 1901 00", "error: invalid value: integer `256`, expected u8"},
        {"90 20", "error: unexpected negative integer"},
        {"90 60", "error: invalid type: string, expected integer"},
        {"60", "error: invalid type: string, expected array"},
        {"a0", "error: invalid type: map, expected array"},
    };
    for (const ReadCase& c : cases) {
        const Bytes input = from_hex(c.hex);
        CborReader reader(input);
        auto read = reader.read_byte_array<16>();
        EXPECT_EQ(read ? to_hex(*read) : "error: " + read.error().message(), c.expected) << c.hex;
    }

    // The head 58 20 announces 32 bytes, written as 64 hex zeros. A second array size shows that
    // the message takes its expected length from the template argument.
    const Bytes short_signature = from_hex("5820" + std::string(64, '0'));
    CborReader reader(short_signature);
    auto read = reader.read_byte_array<64>();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "invalid length 32, expected an array of length 64");
}

// The head 91 announces 17 items. The read stops after sixteen, so the next reads return the
// seventeenth, 10 or 16 in decimal, and then the 07 that follows the array. A caller has to deal
// with such leftover items itself.
TEST(CborReader, ByteArrayItemsBeyondTheSizeStayInTheInput)
{
    const Bytes input = from_hex("91 000102030405060708090a0b0c0d0e0f 10 07");
    CborReader reader(input);
    ASSERT_TRUE(reader.read_byte_array<16>());
    EXPECT_EQ(read_u64_text(reader), "16");
    EXPECT_EQ(read_u64_text(reader), "7");
}

// The byte-item reader takes items several at a time; a plain loop over single items is what
// it must match, for runs of items of each form, broken items and inputs cut anywhere.
TEST(CborReader, ByteItemsReadInWordsAsOneAtATime)
{
    using detail::ItemForm;
    // Returns how many items were read and where reading stopped. It stops in front of an item it
    // cannot take, so the position stays on that item's head. For the bytes 18 05, `any` yields 5
    // and moves on by two, while `shortest` stops at the 18, because 5 fits in a one-byte item.
    auto one_at_a_time = [](ItemForm form, const Bytes& input, std::size_t count, Bytes& out) {
        std::size_t at = 0;
        std::size_t read = 0;
        while (read < count && at < input.size()) {
            if (input[at] < 24) {
                out[read++] = input[at++];
            } else if (input[at] == 24 && at + 1 < input.size() && (form == ItemForm::any || input[at + 1] >= 24)) {
                out[read++] = input[at + 1];
                at += 2;
            } else {
                break;
            }
        }
        return std::pair{read, at};
    };
    // Items: one-byte, two-byte, two-byte holding a small value (not the shortest form), and
    // bytes that are no byte item.
    const std::vector<Bytes> items = {from_hex("00"),   from_hex("17"),   from_hex("1818"), from_hex("18ff"),
                                      from_hex("1880"), from_hex("1805"), from_hex("19"),   from_hex("20")};
    // The fixed seed gives the same inputs on each run, so a failure can be repeated. The
    // remainders below are used in place of the standard distributions, whose results may differ
    // between libraries.
    std::mt19937 random(7);
    for (int round = 0; round < 6000; ++round) {
        Bytes input;
        // Mostly two-byte items, as in ids and signatures, so that the runs are long; then as
        // many rounds of mostly one-byte items, as in a body of newlines.
        const std::size_t mostly = round < 3000 ? 2 : 0;
        for (std::size_t n = random() % 40; n > 0; --n) {
            const std::size_t pick = random() % 10;
            const Bytes& item = pick < 6 ? items[mostly + pick % 2] : items[pick % items.size()];
            input.insert(input.end(), item.begin(), item.end());
        }
        // About a quarter of the non-empty inputs are cut to a random shorter length, possibly
        // zero. A cut can fall between an 18 and its value byte, and the read then has to stop on
        // the 18. The check for empty input also keeps the remainder from dividing by zero.
        if (!input.empty() && random() % 4 == 0) input.resize(random() % input.size());
        // Chosen independently of the input's length, from 0 to 35, so that in some rounds the
        // count ends the run and in others the input or a broken item does.
        const std::size_t count = random() % 36;
        for (ItemForm form : {ItemForm::shortest, ItemForm::any}) {
            Bytes expected(count, 0);
            const auto [expected_read, expected_end] = one_at_a_time(form, input, count, expected);
            Bytes out(count, 0);
            const std::uint8_t* at = input.data();
            // The form is a template argument, so the loop's run-time value has to select one of
            // two calls. The call moves `at` forward, and the position check below depends on
            // that.
            const std::size_t read = form == ItemForm::shortest
                                         ? detail::read_byte_items<ItemForm::shortest>(at, input.data() + input.size(),
                                                                                       out.data(), count)
                                         : detail::read_byte_items<ItemForm::any>(at, input.data() + input.size(),
                                                                                  out.data(), count);
            // ASSERT is needed here: the comparison below forms ranges of `read` bytes in both
            // buffers, which is valid only once `read` is known to match the loop's count.
            ASSERT_EQ(read, expected_read) << to_hex(input) << " count " << count;
            ASSERT_EQ(static_cast<std::size_t>(at - input.data()), expected_end) << to_hex(input);
            // Only the first `read` bytes are compared. What the buffer holds beyond them is left
            // open.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + read), Bytes(expected.begin(), expected.begin() + read))
                << to_hex(input);
        }
    }
}

// Here the length comes from the input and not from the caller. The head 9b announces 2^64 - 1
// items with one byte behind it, and the result must be the ordinary end-of-input error, so the
// announced count cannot be used as a size to allocate up front.
TEST(CborReader, ReadsByteLists)
{
    const ReadCase cases[] = {
        {"80", ""},
        {"40", ""},
        {"83 00 1818 18ff", "0018ff"},
        {"86 01 190002 03 c6 04 1805 06", "010203040506"},
        {"83 01 02 18", "error: failed to fill whole buffer"},
        {"9f 01 02 ff", "0102"},
        {"43 010203", "010203"},
        {"5f 41 01 42 0203 ff", "010203"},
        {"81 19012c", "error: invalid value: integer `300`, expected u8"},
        {"82 01", "error: failed to fill whole buffer"},
        {"9b ffffffffffffffff 01", "error: failed to fill whole buffer"},
        {"5f 61 61 ff", "error: syntax error at offset 1"},
    };
    run_cases("read_byte_list", cases, [](CborReader& reader) {
        return outcome<Bytes>(reader.read_byte_list(), [](const Bytes& v) { return to_hex(v); });
    });
}

// Skipping checks structure and text but does not convert values, so a bignum of 17 bytes passes
// here though read_u64 refuses it. A break may end an indefinite container only where a new item
// could start: not in a definite array, not after a tag, and not between a key and its value.
TEST(CborReader, SkipsAnyWellFormedItem)
{
    // In the row with d9d9f7, two tags precede an array of three: the number 1, a map from "a" to
    // an empty indefinite array, and a chunked byte string.
    const ReadCase cases[] = {
        {"00", "skipped"},
        {"3bffffffffffffffff", "skipped"},
        {"fb 3ff0000000000000", "skipped"},
        {"f4", "skipped"},
        {"f7", "skipped"},
        {"c2 51 0102030405060708090a0b0c0d0e0f1011", "skipped"},  // a bignum too large to read
        {"d9d9f7 c1 83 01 a1 6161 9f ff 5f 4100 ff", "skipped"},
        {"bf 6161 01 6162 9f 80 ff ff", "skipped"},
        {"7f 6161 ff", "skipped"},
        {"e0", "error: invalid type: simple, expected known simple value"},
        {"82 01 f8 20", "error: invalid type: simple, expected known simple value"},
        {"ff", "error: invalid type: break, expected non-break"},
        {"82 01 ff", "error: invalid type: break, expected non-break"},
        {"9f c1 ff", "error: invalid type: break, expected non-break"},    // a tag on nothing
        {"bf 6161 ff", "error: invalid type: break, expected non-break"},  // a key without value
        {"62 c328", "error: syntax error at offset 0"},
        {"1c", "error: syntax error at offset 0"},
        {"83 01 02", "error: failed to fill whole buffer"},
        {"bf 01 02", "error: failed to fill whole buffer"},
    };
    run_cases("skip_item", cases, [](CborReader& reader) {
        auto skipped = reader.skip_item();
        return skipped ? std::string("skipped") : "error: " + skipped.error().message();
    });

    // Skipping consumes exactly the one item.
    const Bytes two_items = from_hex("82 01 a1 00 00 07");
    CborReader reader(two_items);
    ASSERT_TRUE(reader.skip_item());
    EXPECT_EQ(read_u64_text(reader), "7");
}

// Each 81 is an array of one item, so `depth` of them enclose the final 00. The limit is exact:
// 256 nested arrays are accepted and 257 refused, and the innermost number does not use up a
// level.
TEST(CborReader, NestingBudgetCoversSkippedItems)
{
    auto nested_arrays = [](std::size_t depth) {
        Bytes bytes(depth, 0x81);
        bytes.push_back(0x00);
        return bytes;
    };
    const Bytes deepest = nested_arrays(256);
    CborReader fits(deepest);
    EXPECT_TRUE(fits.skip_item());

    const Bytes too_deep = nested_arrays(257);
    CborReader refused(too_deep);
    auto skipped = refused.skip_item();
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message(), "recursion limit exceeded");

    // The budget is given back when a container ends, so long flat input is fine.
    Bytes siblings{0x9f};
    // Each sibling is an array holding an empty array, so nesting stays at three levels while
    // about 2000 containers are opened in all. If levels were not given back, the 256 would run
    // out long before the end.
    for (int i = 0; i < 1000; ++i) siblings = concat({siblings, Bytes{0x81, 0x80}});
    siblings.push_back(0xff);
    CborReader flat(siblings);
    EXPECT_TRUE(flat.skip_item());
}

}  // namespace
