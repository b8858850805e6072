/*
 * Checks how the records are written to and read from CBOR, comparing results as bytes, as records
 * or as error text. `header_entries` splits a header into key and value items, which a test
 * reorders, drops or replaces before `cbor_map` joins them again. The plain `decode<Record>` is
 * held to fixed values and messages, and then serves as the reference for the readers that keep
 * headers encoded: `EncodedHeader`, `EncodedContentIndex` and `decode_content_index`. The
 * remaining tests cover headers left out because the caller holds them, optional and nested
 * values, and the signable bytes.
 */
#include <kestrune_types/records.h>

#include "sample_records.h"
#include "test_bytes.h"
#include "worked_examples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

// Gives success as the text "decoded", so that one string comparison covers both outcomes and an
// unexpected success shows up as a readable mismatch.
template <typename Record>
std::string decode_error(const Bytes& bytes)
{
    auto decoded = decode<Record>(bytes);
    return decoded ? std::string("decoded") : decoded.error().message();
}

// The entries of a header's canonical map, for tests that vary one of them.
Entries header_entries(const PostMetadataHeader& header)
{
    // Runs `write` on a writer over a fresh buffer, which makes a standalone item out of a value
    // that has no helper of its own here.
    auto item = [](auto write) {
        Bytes bytes;
        CborWriter writer(bytes);
        write(writer);
        return bytes;
    };
    // The tests pick entries by position: 0 is the id, 1 the title, 4 the time and 5 the
    // signature. A change of order here must be carried into those indexes.
    return {
        {cbor_text("post_id"), cbor_byte_items(header.post_id)},
        {cbor_text("title"), cbor_text(header.title)},
        {cbor_text("summary"), cbor_text(header.summary)},
        {cbor_text("post_contract_id"), cbor_text(header.post_contract_id)},
        {cbor_text("published_at"), item([&](CborWriter& w) { w.write_unsigned(header.published_at); })},
        {cbor_text("signature"), cbor_byte_items(header.signature)},
    };
}

TEST(Records, WorkedExamplesEncodeToTheirExactBytes)
{
    const MediaAttachment attachment{"a1", "image/png", "xyz"};
    EXPECT_EQ(encode(attachment), Bytes(std::begin(media_attachment_example), std::end(media_attachment_example)));
    EXPECT_EQ(encode(attachment).size(), 59u);

    PostPayload payload;
    // The id runs from 0x10 to 0x1f. Integers below 24 take one byte and the others two, so 0x10
    // to 0x17 take 8 bytes and 0x18 to 0x1f take 16; with the array head the id is 25 bytes.
    for (int i = 0; i < 16; ++i) payload.post_id[i] = static_cast<std::uint8_t>(0x10 + i);
    payload.content = {'H', 'i'};
    EXPECT_EQ(encode(payload), Bytes(std::begin(post_payload_example), std::end(post_payload_example)));
    // The sum is 1 for the map head, 8 + 25 for the id, 8 + 5 for the content and 12 + 1 for the
    // empty attachment list. The content takes 5 because both letters are above 23: a head and two
    // items of two bytes.
    EXPECT_EQ(encode(payload).size(), 60u);

    EXPECT_EQ(decode<MediaAttachment>(encode(attachment)).value(), attachment);
    EXPECT_EQ(decode<PostPayload>(encode(payload)).value(), payload);
}

TEST(Records, FieldFormsOnTheWire)
{
    PostMetadataHeader header = sample_header();
    header.post_id.fill(0x07);
    header.title = "";
    const std::string hex = to_hex(encode(header));
    // 0x90 is the head of an array of 16 items. The id is an array of integers on the wire, not a
    // byte string, and 0x07 fits in one byte per item.
    EXPECT_NE(hex.find(to_hex(cbor_text("post_id")) + "90" + to_hex(Bytes(16, 0x07))), std::string::npos);
    EXPECT_NE(hex.find(to_hex(cbor_text("title")) + "60"), std::string::npos);

    header.post_id.fill(0xff);
    std::string pairs;
    // 0xff does not fit in the first byte of an item, so it is written as 18 ff and the id grows
    // from 17 to 33 bytes.
    for (int i = 0; i < 16; ++i) pairs += "18ff";
    EXPECT_NE(to_hex(encode(header)).find("90" + pairs), std::string::npos);

    PublisherProfile profile = sample_profile();
    profile.avatar_freenet_key.reset();
    // f6 is null: an avatar that is not set keeps its key in the map instead of being left out.
    EXPECT_NE(to_hex(encode(profile)).find(to_hex(cbor_text("avatar_freenet_key")) + "f6"), std::string::npos);
}

TEST(Records, EveryRecordRoundTripsToTheSameBytes)
{
    // The ASSERT returns from the lambda alone, so a record that fails to decode does not keep the
    // ones below from being tried.
    auto round_trip = [](const auto& record) {
        using Record = std::remove_cvref_t<decltype(record)>;
        const Bytes bytes = encode(record);
        auto decoded = decode<Record>(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, record);
        // Writing the decoded record again must give the same bytes, a check that does not depend
        // on the records' operator==.
        EXPECT_EQ(encode(*decoded), bytes);
    };
    round_trip(sample_header());
    round_trip(sample_payload());
    round_trip(MediaAttachment{"id", "text/plain", "blob"});
    round_trip(sample_entry());
    round_trip(sample_content_index(3));
    round_trip(sample_profile());
    PublisherProfile without_avatar = sample_profile();
    without_avatar.avatar_freenet_key.reset();
    round_trip(without_avatar);
    round_trip(sample_directory(3));
    round_trip(GlobalDirectoryState{});
}

TEST(Records, ReadersAcceptEveryMapVariation)
{
    const PostMetadataHeader header = sample_header();
    const Entries entries = header_entries(header);

    Entries reversed(entries.rbegin(), entries.rend());
    Entries with_unknown = entries;
    // The value is a map whose entry "a" holds an indefinite-length array, so skipping it means
    // walking nested items up to the break byte. It sits before the summary, so a skip that ends
    // at the wrong byte spoils the fields after it.
    with_unknown.insert(with_unknown.begin() + 2, {cbor_text("colour"), from_hex("a1 6161 9f 01 ff")});
    Entries byte_string_keys;
    for (const auto& [key, value] : entries) {
        Bytes key_bytes(key.begin() + 1, key.end());  // every field name is shorter than 24
        byte_string_keys.push_back({cbor_byte_string(key_bytes), value});
    }
    Entries byte_string_id = entries;
    byte_string_id[0].second = cbor_byte_string(header.post_id);
    Entries longer_id = entries;
    // 0x54 is the head of a byte string of 20 bytes: the 16 of the id and four more, which the
    // reader must drop. A byte string that is too short is an error instead, as the next test
    // shows.
    longer_id[0].second = concat(
        {from_hex("54"), Bytes(header.post_id.begin(), header.post_id.end()), from_hex("01020304")});
    Entries long_time_head = entries;
    // 0x65a0bc00 would fit in a four-byte argument; here it stands in an eight-byte one. The time
    // differs from the sample's, so this input is compared with its own header after the loop.
    long_time_head[4].second = concat({from_hex("1b"), from_hex("0000000065a0bc00")});
    PostMetadataHeader long_time_header = header;
    long_time_header.published_at = 0x65a0bc00;
    Entries tagged = entries;
    // 0xc0 is a tag in front of the text; the reader passes over it and takes the title as it is.
    tagged[1].second = concat({from_hex("c0"), tagged[1].second});

    const std::pair<const char*, Bytes> variations[] = {
        {"fields in another order", cbor_map(reversed)},
        {"an unknown key", cbor_map(with_unknown)},
        {"byte string keys", cbor_map(byte_string_keys)},
        {"post id as byte string", cbor_map(byte_string_id)},
        {"post id as longer byte string", cbor_map(longer_id)},
        {"indefinite-length map", cbor_indefinite_map(entries)},
        {"a tagged title", cbor_map(tagged)},
        {"bytes after the record", concat({encode(header), from_hex("ff00")})},
    };
    // Each input must give the same header, and writing that header must give the writer's form,
    // so no trace of the variation survives a round trip.
    for (const auto& [what, bytes] : variations) {
        auto decoded = decode<PostMetadataHeader>(bytes);
        ASSERT_TRUE(decoded) << what << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, header) << what;
        EXPECT_EQ(encode(*decoded), encode(header)) << what;
    }
    EXPECT_EQ(decode<PostMetadataHeader>(cbor_map(long_time_head)).value(), long_time_header);
}

TEST(Records, ReadersReportMissingDuplicateAndMistypedFields)
{
    const Entries entries = header_entries(sample_header());

    Entries duplicated = entries;
    // The second title comes after the signature, when each field has already been read once; the
    // reader must still refuse it rather than let the last value win.
    duplicated.push_back(entries[1]);
    Entries without_signature(entries.begin(), entries.end() - 1);
    Entries short_id = entries;
    // 15 bytes are one too few for an id. The message names the length found and the length
    // wanted.
    short_id[0].second = cbor_byte_string(Bytes(15, 1));
    Entries negative_time = entries;
    // 0x20 is the integer -1, which has no place in an unsigned time.
    negative_time[4].second = from_hex("20");
    Entries long_key = entries;
    // 79 announces a text with a two-byte length, here 0x1001 = 4097. That is one byte more than
    // the longest key taken, and it is reported as a wrong type, not as an unknown field.
    long_key.push_back({concat({from_hex("791001"), Bytes(4097, 'k')}), cbor_uint(1)});
    Entries numeric_key = entries;
    numeric_key.push_back({cbor_uint(1), cbor_uint(1)});
    Entries text_id = entries;
    text_id[0].second = cbor_text("id");

    // The last two inputs end too early in different places: a1 promises one entry that does not
    // follow, and the empty input lacks even the map head. Both give the same message.
    const std::pair<Bytes, std::string> cases[] = {
        {cbor_map(duplicated), "duplicate field `title`"},
        {cbor_map(without_signature), "missing field `signature`"},
        {cbor_map(short_id), "invalid length 15, expected an array of length 16"},
        {cbor_map(negative_time), "unexpected negative integer"},
        {cbor_map(long_key), "invalid type: string, expected str or bytes"},
        {cbor_map(numeric_key), "invalid type: integer `1`, expected str or bytes"},
        {cbor_map(text_id), "invalid type: string, expected array"},
        {from_hex("80"), "invalid type: sequence, expected map"},
        {from_hex("a1"), "failed to fill whole buffer"},
        {from_hex(""), "failed to fill whole buffer"},
    };
    for (const auto& [bytes, message] : cases) EXPECT_EQ(decode_error<PostMetadataHeader>(bytes), message);

    // A key of exactly 4096 bytes that names no field is skipped.
    Entries longest_key = entries;
    // 0x1000 = 4096, one byte less than the key refused above, so the two cases together fix the
    // limit from both sides.
    longest_key.push_back({concat({from_hex("791000"), Bytes(4096, 'k')}), cbor_uint(1)});
    EXPECT_EQ(decode_error<PostMetadataHeader>(cbor_map(longest_key)), "decoded");
}

TEST(Records, EncodedHeadersReadAsHeadersAndWriteTheWriterForm)
{
    const PostMetadataHeader header = sample_header();
    const Entries entries = header_entries(header);
    // Swaps the value of one field, chosen by its position in `header_entries`, and leaves the
    // order of the keys alone.
    auto with_value = [&](std::size_t field, Bytes value) {
        Entries changed = entries;
        changed[field].second = std::move(value);
        return cbor_map(changed);
    };
    // An id whose first byte, 5, is written in a two-byte head.
    const Bytes long_byte_item = concat({from_hex("90 1805"), Bytes(15, 0)});
    Entries reversed(entries.rbegin(), entries.rend());
    const Bytes written = encode(header);

    // Some of these inputs decode and some do not. The table does not say which, since the loop
    // asks the plain reader; 62 c3 28, for example, is a two-byte text in which c3 lacks its
    // continuation byte.
    const std::pair<const char*, Bytes> inputs[] = {
        {"the writer's form", written},
        {"fields in another order", cbor_map(reversed)},
        {"a text length in a longer head", with_value(1, from_hex("7800"))},
        {"an integer in a longer head", with_value(4, concat({from_hex("1b"), from_hex("000000006553f101")}))},
        {"a byte item in a longer head", with_value(0, long_byte_item)},
        {"a tagged title", with_value(1, concat({from_hex("c0"), cbor_text(header.title)}))},
        {"an indefinite map", cbor_indefinite_map(entries)},
        {"a title that is no UTF-8", with_value(1, from_hex("62c328"))},
        {"a short signature", with_value(5, cbor_byte_items(Bytes(63, 1)))},
        {"the input cut short", Bytes(written.begin(), written.end() - 1)},
        {"a map of too few entries", cbor_map(Entries(entries.begin(), entries.end() - 1))},
        {"no map", from_hex("80")},
    };
    for (const auto& [what, bytes] : inputs) {
        auto decoded = decode<PostMetadataHeader>(bytes);
        auto encoded = decode<EncodedHeader>(bytes);
        // This must come before the branch below: it makes sure that both results failed when
        // `encoded.error()` is read, and that both hold a value after it.
        ASSERT_EQ(bool(encoded), bool(decoded)) << what;
        if (!decoded) {
            EXPECT_EQ(encoded.error().message(), decoded.error().message()) << what;
            continue;
        }
        // Whatever form the input had, `bytes()` holds the header in the writer's form, so callers
        // can copy it out as it stands.
        EXPECT_EQ(Bytes(encoded->bytes().begin(), encoded->bytes().end()), encode(*decoded)) << what;
        EXPECT_EQ(encoded->post_id, decoded->post_id) << what;
        EXPECT_EQ(encoded->published_at, decoded->published_at) << what;
        // `decode_header` must bring back the fields that the encoded header does not offer
        // directly, such as the title.
        EXPECT_EQ(encoded->decode_header().value(), *decoded) << what;
    }
    // A header in the writer's form is kept where it lies, not written again.
    EXPECT_EQ(decode<EncodedHeader>(written)->bytes().data(), written.data());

    // The whole state, in its writer's form and in another.
    const ContentIndexState index = sample_content_index(3);
    // Both levels are out of order: the keys of the state, and the fields of its first header.
    // `reversed` can stand in for `index.posts[0]` because `sample_header()` has seed 1, as the
    // first header of the sample index does.
    Bytes reordered = cbor_map({{cbor_text("last_sequence_num"), cbor_uint(index.last_sequence_num)},
                                {cbor_text("posts"), concat({from_hex("83"), cbor_map(reversed), encode(index.posts[1]),
                                                             encode(index.posts[2])})},
                                {cbor_text("publication_id"), cbor_byte_items(index.publication_id)}});
    for (const Bytes& bytes : {encode(index), reordered}) {
        auto decoded = decode<ContentIndexState>(bytes);
        ASSERT_TRUE(decoded);
        auto encoded = decode<EncodedContentIndex>(bytes);
        ASSERT_TRUE(encoded) << encoded.error().message();
        EXPECT_EQ(encode(*encoded), encode(*decoded));
    }
    // A map whose "posts" is an array holding the integer 5. The message itself does not matter
    // here, just that both readers give the same one.
    EXPECT_EQ(decode_error<EncodedContentIndex>(from_hex("a1 65 706f737473 81 05")),
              decode_error<ContentIndexState>(from_hex("a1 65 706f737473 81 05")));
}

// An index of three of `index`'s headers in the writer's form but for the middle one, whose
// fields come in reverse order.
Bytes with_middle_header_reordered(const ContentIndexState& index, std::size_t first, std::size_t middle,
                                   std::size_t last)
{
    // Reversing the entries keeps the content of the header and changes its bytes, so a reader
    // that compares or copies raw bytes cannot treat it as the writer's form.
    Entries reordered = header_entries(index.posts[middle]);
    std::reverse(reordered.begin(), reordered.end());
    // The state's own keys stay in the writer's order, which leaves the middle header as the one
    // unusual part. The sequence number is 7 whatever `index` holds.
    return concat({from_hex("a3"), cbor_text("publication_id"), cbor_byte_items(index.publication_id),
                   cbor_text("posts"), from_hex("83"), encode(index.posts[first]), cbor_map(reordered),
                   encode(index.posts[last]), cbor_text("last_sequence_num"), cbor_uint(7)});
}

// What a reader of the index answers: the state written again, or the error's message.
template <typename Index>
std::pair<Bytes, std::string> index_answer(const Result<Index>& decoded)
{
    // One half of the pair is empty in either case. An encoded state has at least its map head, so
    // a success cannot be equal to a failure.
    if (!decoded) return {{}, decoded.error().message()};
    return {encode(*decoded), {}};
}

TEST(Records, ContentIndexReadInOnePassAnswersAsTheReader)
{
    // Headers at the edges of the writer's form: text and integer heads of each width, id and
    // signature bytes around 24 (one-byte and two-byte items) in runs and alone.
    ContentIndexState index = sample_content_index(2);
    // The seed follows the number of headers so far, which gives the added headers different ids
    // unless `change` sets the id itself.
    auto add = [&](auto change) {
        PostMetadataHeader header = sample_header(static_cast<unsigned>(index.posts.size() + 1));
        change(header);
        index.posts.push_back(header);
    };
    // The sizes lie at the steps of the text head: 23 fits in its first byte, 24 and 255 take one
    // length byte, 256 takes two and 65536 takes four.
    for (std::size_t size : {23, 24, 255, 256, 65536}) add([&](auto& h) { h.title = std::string(size, 'a'); });
    // The same steps for integers. 4294967296 is 2^32, the first value that needs eight bytes, and
    // ~0 is the largest time there is.
    for (std::uint64_t time : {23ull, 24ull, 255ull, 65535ull, 65536ull, 4294967296ull, ~0ull})
        add([&](auto& h) { h.published_at = time; });
    // 0x17 = 23 is the largest value written in one byte and 0x18 = 24 the smallest written in
    // two, so these two signatures take 64 and 128 bytes after their head.
    add([](auto& h) { h.signature.fill(0x17); });
    add([](auto& h) { h.signature.fill(0x18); });
    add([](auto& h) {
        // Gives a single one-byte item followed by four two-byte items, again and again, so the
        // item width changes throughout the signature.
        for (std::size_t i = 0; i < h.signature.size(); ++i) h.signature[i] = i % 5 == 0 ? 0x03 : 0xc8;
    });
    add([](auto& h) { h.post_id.fill(0x00); });
    add([](auto& h) { h.summary = "caf\xc3\xa9 \xf0\x9f\x99\x82"; });
    const Bytes written = encode(index);

    // The state with one header in another form, and with bytes after it.
    std::vector<Bytes> inputs = {written, with_middle_header_reordered(index, 0, 3, 1),
                                 concat({written, from_hex("ff00")}), encode(sample_content_index(0))};
    // Every prefix of a small state, and every byte of it changed to values that turn an item
    // into another form or break it.
    const Bytes small = encode(sample_content_index(2));
    // The prefixes start with the empty input and stop one byte short of the whole state.
    for (std::size_t size = 0; size < small.size(); ++size) inputs.emplace_back(small.begin(), small.begin() + size);
    for (std::size_t at = 0; at < small.size(); ++at) {
        // The values include small integers, heads announcing one, two or eight more bytes, a
        // one-letter text, an empty array, a map of six entries and the break byte. Some changes
        // still decode, for instance inside an id or a title, so successes are compared as well as
        // errors.
        for (std::uint8_t value : {0x00, 0x17, 0x18, 0x19, 0x1b, 0x61, 0x80, 0xa6, 0xff}) {
            Bytes changed = small;
            changed[at] = value;
            inputs.push_back(std::move(changed));
        }
    }
    // Both readers must match the plain one in result and in message. On a mismatch the ASSERT
    // stops at the first input and prints it in hex, which is enough to repeat the case.
    for (const Bytes& input : inputs) {
        const auto expected = index_answer(decode<ContentIndexState>(input));
        ASSERT_EQ(index_answer(decode_content_index(input)), expected) << to_hex(input);
        ASSERT_EQ(index_answer(decode<EncodedContentIndex>(input)), expected) << to_hex(input);
    }
}

TEST(Records, ContentIndexLeavesOutTheHeadersItHolds)
{
    const ContentIndexState index = sample_content_index(20);
    // Header 2 keeps its id and gets another title, so a reader that goes by ids alone would
    // wrongly leave it out.
    ContentIndexState changed = index;
    changed.posts[2].title = "changed";
    // Ids are enough to tell the headers apart: the first id byte is seed * 31 modulo 256, which
    // differs for seeds 1 to 20.
    auto ids_of = [](const EncodedContentIndex& decoded) {
        std::vector<PostId> ids;
        for (const EncodedHeader& header : decoded.posts) ids.push_back(header.post_id);
        return ids;
    };
    // Encodes the picked headers in the order given. The sequence number stays that of `from`,
    // even for an empty pick.
    auto with = [&](std::vector<std::size_t> picks, const ContentIndexState& from) {
        ContentIndexState state = from;
        state.posts.clear();
        for (std::size_t pick : picks) state.posts.push_back(from.posts[pick]);
        return encode(state);
    };
    auto range = [](std::size_t first, std::size_t end) {
        std::vector<std::size_t> picks;
        for (std::size_t pick = first; pick < end; ++pick) picks.push_back(pick);
        return picks;
    };
    const Bytes unusual_second = with_middle_header_reordered(index, 0, 1, 2);
    // `left` lists the headers that the answer must still contain. That can include ones already
    // held: with 0 to 3 held and 0, 2, 3 coming in, 2 is returned although it did not change. A
    // caller therefore has to cope with receiving a held header again.
    struct Case {
        const char* what;
        Bytes held;
        Bytes incoming;
        std::vector<std::size_t> left;  // indexes into index.posts
    } cases[] = {
        {"nothing held", with({}, index), with(range(0, 6), index), range(0, 6)},
        {"the held list and one more", with(range(0, 5), index), with(range(0, 6), index), {5}},
        {"one put in between", with({0, 1, 3, 4, 5}, index), with(range(0, 6), index), {2}},
        {"the same list", with(range(0, 6), index), with(range(0, 6), index), {}},
        {"one left out", with(range(0, 4), index), with({0, 2, 3}, index), {2}},
        {"a changed header under a held id", with(range(0, 6), index), with(range(0, 6), changed), {2}},
        {"a changed header after one left out", with(range(0, 5), index), with({0, 2, 3, 4}, changed), {2}},
        {"held in another order: what comes before a match is read", with({1, 0}, index), with({0, 1}, index), {0, 1}},
        {"more left out than are looked ahead: the rest is read", with(range(0, 20), index), with(range(10, 20), index),
         range(10, 20)},
        {"an incoming header in another form", with(range(0, 3), index), unusual_second, {0, 1, 2}},
        {"a held header that came in another form", unusual_second, with(range(0, 4), index), {3}},
    };
    // Held and incoming bytes go through the same function; the first call is given no held
    // headers and so keeps the full list.
    for (const Case& c : cases) {
        const EncodedContentIndex held = decode_content_index(c.held).value();
        auto decoded = decode_content_index(c.incoming, held.posts);
        ASSERT_TRUE(decoded) << c.what;
        std::vector<PostId> expected;
        for (std::size_t pick : c.left) expected.push_back(index.posts[pick].post_id);
        EXPECT_EQ(ids_of(*decoded), expected) << c.what;
        // Leaving headers out must not disturb the rest of the state, so the sequence number after
        // the list is compared with what the plain reader finds.
        EXPECT_EQ(decoded->last_sequence_num, decode<ContentIndexState>(c.incoming)->last_sequence_num) << c.what;
    }
}

TEST(Records, ProfileAvatarMayBeAbsentNullOrUndefined)
{
    PublisherProfile profile = sample_profile();
    Bytes bytes = encode(profile);
    auto decoded = decode<PublisherProfile>(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->avatar_freenet_key, profile.avatar_freenet_key);

    profile.avatar_freenet_key.reset();
    const Bytes with_null = encode(profile);
    const Bytes null_entry = concat({cbor_text("avatar_freenet_key"), from_hex("f6")});
    // Searches for the key together with its null, so the edits below do not depend on where the
    // writer puts the field. They count from `at`, hence the ASSERT before them.
    auto at = std::search(with_null.begin(), with_null.end(), null_entry.begin(), null_entry.end());
    ASSERT_NE(at, with_null.end());

    Bytes with_undefined = with_null;
    // The value is the last byte of the entry. The key takes 19 bytes with its head, so the entry
    // is 20 long and f6 lies at offset 19; f7 in its place is undefined.
    with_undefined[static_cast<std::size_t>(at - with_null.begin()) + null_entry.size() - 1] = 0xf7;
    auto undefined = decode<PublisherProfile>(with_undefined);
    ASSERT_TRUE(undefined);
    EXPECT_EQ(*undefined, profile);
    EXPECT_EQ(encode(*undefined), with_null);

    Bytes without_key = with_null;
    without_key.erase(without_key.begin() + (at - with_null.begin()),
                      without_key.begin() + (at - with_null.begin()) + static_cast<long>(null_entry.size()));
    // The head has to follow the erased entry: with the old count the reader would look for a
    // seventh entry beyond the end of the input.
    without_key[0] = 0xa6;  // six entries now
    auto absent = decode<PublisherProfile>(without_key);
    ASSERT_TRUE(absent) << absent.error().message();
    EXPECT_EQ(*absent, profile);

    Bytes tagged_null = with_null;
    // Puts the tag between the key and the null. A tag is passed over in front of a title, but a
    // tagged null does not count as an avatar that is not set.
    tagged_null.insert(tagged_null.begin() + (at - with_null.begin()) + static_cast<long>(null_entry.size()) - 1, 0xc0);
    EXPECT_EQ(decode_error<PublisherProfile>(tagged_null), "invalid type: null, expected string");
}

TEST(Records, RecordListsFromByteStrings)
{
    auto index_with_posts = [](const Bytes& posts) {
        return cbor_map({{cbor_text("publication_id"), cbor_byte_items(PublicKey{})},
                         {cbor_text("posts"), posts},
                         {cbor_text("last_sequence_num"), cbor_uint(4)}});
    };
    // 0x40 is an empty byte string, which is taken as an empty list.
    auto empty = decode<ContentIndexState>(index_with_posts(from_hex("40")));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->posts.empty());
    // A byte string stands for a list of integers here, so 41 05 offers the integer 5 as a header.
    // The real array 81 05 below offers the same 5 but fails with other wording, and both messages
    // are fixed.
    EXPECT_EQ(decode_error<ContentIndexState>(index_with_posts(from_hex("4105"))),
              "invalid type: integer `5`, expected struct PostMetadataHeader");
    EXPECT_EQ(decode_error<ContentIndexState>(index_with_posts(from_hex("8105"))),
              "invalid type: integer `5`, expected map");

    // The byte string holds 0 and 255; reading ends at the first of them, so the message names 0.
    const Bytes directory = cbor_map({{cbor_text("entries"), from_hex("4200ff")}});
    EXPECT_EQ(decode_error<GlobalDirectoryState>(directory),
              "invalid type: integer `0`, expected struct GlobalDirectoryEntry");
    const Bytes payload = cbor_map({{cbor_text("post_id"), cbor_byte_items(PostId{})},
                                    {cbor_text("content"), from_hex("40")},
                                    {cbor_text("attachments"), from_hex("4118")}});
    // 0x18 inside the byte string is the plain value 24, not the head of a longer integer. The
    // empty byte string for the content is accepted, since the error concerns the attachments.
    EXPECT_EQ(decode_error<PostPayload>(payload), "invalid type: integer `24`, expected struct MediaAttachment");
}

TEST(Records, NestingBudgetCountsTheRecordItself)
{
    auto header_with_nested_extra = [](std::size_t depth) {
        Entries entries = header_entries(sample_header());
        // Makes `depth` arrays of one element inside one another, with a 0 in the innermost. The
        // key is unknown, so the limit is tested on a value that is skipped.
        Bytes nested(depth, 0x81);
        nested.push_back(0x00);
        entries.push_back({cbor_text("extra"), nested});
        return cbor_map(entries);
    };
    // The map of the record takes one level itself: 255 arrays inside it make 256 levels, which
    // pass, and one array more is refused.
    EXPECT_EQ(decode_error<PostMetadataHeader>(header_with_nested_extra(255)), "decoded");
    EXPECT_EQ(decode_error<PostMetadataHeader>(header_with_nested_extra(256)), "recursion limit exceeded");
}

TEST(Records, SignableBytesZeroTheSignatureOnly)
{
    PostMetadataHeader header = sample_header();
    PostMetadataHeader zeroed = header;
    zeroed.signature.fill(0);
    EXPECT_EQ(header_signable_bytes(header), encode(zeroed));
    // Another signature must leave the signable bytes as they were, or a header could not be
    // checked once its signature is filled in.
    header.signature.fill(0x33);
    EXPECT_EQ(header_signable_bytes(header), encode(zeroed));
    const std::string hex = to_hex(header_signable_bytes(header));
    // The signature is the last field. Its key takes 10 bytes or 20 digits, the head 98 40 of an
    // array of 64 takes 4 digits, and 64 zeros of one byte each take 128.
    EXPECT_EQ(hex.substr(hex.size() - (20 + 4 + 128)), to_hex(cbor_text("signature")) + "9840" + std::string(128, '0'));

    GlobalDirectoryEntry entry = sample_entry();
    GlobalDirectoryEntry zeroed_entry = entry;
    zeroed_entry.signature.fill(0);
    EXPECT_EQ(global_directory_entry_signable_bytes(entry), encode(zeroed_entry));

    PublisherProfile profile = sample_profile();
    PublisherProfile zeroed_profile = profile;
    zeroed_profile.signature.fill(0);
    EXPECT_EQ(profile.signable_bytes(), encode(zeroed_profile));
}

}  // namespace
