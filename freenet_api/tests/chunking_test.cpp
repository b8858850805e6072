/*
 * Tests how long messages are split into chunks and put together again, at the exact sizes, counts
 * and times where behaviour changes. MessageFramer is checked by decoding the messages it hands
 * out and joining their data back into the original encoding. StreamReassembler and
 * AnnouncedStreams are fed hand-made chunks, the first accepting them in any order, the second
 * only in sequence after a header. Expiry tests pass their own time points instead of sleeping, so
 * they do not depend on how fast the test runs.
 */
#include <freenet_api/chunking.h>
#include <freenet_api/codec.h>

#include <gtest/gtest.h>

namespace freenet_api {
namespace {

// An UPDATE request whose encoding is exactly `size` bytes: 84 bytes of framing around the
// state.
ClientRequest update_of_encoded_size(std::size_t size)
{
    // The size must be at least 84, or the subtraction wraps around. The first framer test asserts
    // the encoded size, so a change to the encoding that alters the 84 shows up there.
    Bytes state(size - 84);
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>(i * 7);
    return contract_request(UpdateRequest{ContractKey{}, FullStateUpdate{std::move(state)}});
}

// Every message a request's or an answer's frames hand out, in order; the frames hold nothing afterwards.
std::vector<Bytes> messages_of(MessageFrames& frames)
{
    std::vector<Bytes> messages;
    while (auto message = frames.next()) messages.push_back(std::move(*message));
    // Drained frames must report no bytes, because the link weighs queued requests by this figure.
    EXPECT_EQ(frames.bytes(), 0u);
    return messages;
}

TEST(MessageFramer, SendsUpTo512KiBWholeAndLongerRequestsInChunks)
{
    MessageFramer framer;
    // 524288 bytes is the longest request sent whole, although it is already twice the 262144
    // bytes a chunk carries.
    const auto whole = update_of_encoded_size(524288);
    ASSERT_EQ(encode_request(whole).size(), 524288u);
    auto one = framer.frame_request(whole);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->bytes(), 524288u);
    const auto one_messages = messages_of(*one);
    ASSERT_EQ(one_messages.size(), 1u);
    EXPECT_EQ(one_messages[0], encode_request(whole));

    const auto longer = update_of_encoded_size(524289);
    const Bytes encoded = encode_request(longer);
    // Framing the same request twice shows that each chunked message takes the next stream id. The
    // first id is still 0 because the request sent whole used none.
    for (std::uint32_t expected_stream : {0u, 1u}) {
        auto chunked = framer.frame_request(longer);
        ASSERT_TRUE(chunked);
        EXPECT_EQ(chunked->bytes(), encoded.size());
        const auto messages = messages_of(*chunked);
        ASSERT_EQ(messages.size(), 3u);
        // 524289 = 262144 + 262144 + 1, so one byte over the limit yields a third chunk with a
        // single byte.
        const std::size_t sizes[] = {262144, 262144, 1};
        Bytes joined;
        for (std::uint32_t i = 0; i < 3; ++i) {
            // Each chunk travels as a complete encoded request whose body is a StreamChunk, so it
            // decodes on its own; only the joined data is the original request.
            auto message = decode_request(messages[i]);
            ASSERT_TRUE(message);
            const auto& chunk = std::get<StreamChunk>(message->body);
            EXPECT_EQ(chunk.stream_id, expected_stream);
            EXPECT_EQ(chunk.index, i);
            EXPECT_EQ(chunk.total, 3u);
            EXPECT_EQ(chunk.data.size(), sizes[i]);
            joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
        }
        EXPECT_EQ(joined, encoded);
    }
}

TEST(MessageFramer, RefusesRequestsBeyond256Chunks)
{
    MessageFramer framer;
    // 256 chunks of 262144 bytes carry 67108864 bytes. One byte more would need a 257th chunk,
    // which the receiving side refuses as a total.
    EXPECT_TRUE(framer.frame_request(update_of_encoded_size(max_chunked_bytes)));
    EXPECT_FALSE(framer.frame_request(update_of_encoded_size(max_chunked_bytes + 1)));
}

TEST(MessageFramer, AnnouncesLongGetResponsesAndChunksOtherLongAnswers)
{
    MessageFramer framer;
    const ContractKey key{{1}, {2}};
    // With its framing this encodes to a little over 600000 bytes: above the 524288 sent whole and
    // below the 786432 that three chunks carry.
    const HostResult get = contract_answer(GetResponse{key, std::nullopt, Bytes(600000, 9)});
    auto get_frames = framer.frame_answer(get);
    ASSERT_TRUE(get_frames);
    // The count covers the encoded answer alone, not the header message sent ahead of it.
    EXPECT_EQ(get_frames->bytes(), encode_answer(get).size());
    const auto messages = messages_of(*get_frames);
    // One header, then three chunks.
    ASSERT_EQ(messages.size(), 4u);
    auto header = decode_answer(messages[0]);
    ASSERT_TRUE(header);
    const auto& announced = std::get<StreamHeader>(std::get<HostResponse>(*header));
    EXPECT_EQ(announced.total_bytes, encode_answer(get).size());
    EXPECT_EQ(std::get<StreamHeader::ContractContent>(announced.content).key, key);
    Bytes joined;
    // The header takes position 0, so the message at position i carries chunk i - 1.
    for (std::uint32_t i = 1; i < 4; ++i) {
        auto message = decode_answer(messages[i]);
        ASSERT_TRUE(message);
        const auto& chunk = std::get<StreamChunk>(std::get<HostResponse>(*message));
        EXPECT_EQ(chunk.stream_id, 0u);
        EXPECT_EQ(chunk.index, i - 1);
        EXPECT_EQ(chunk.total, 3u);
        joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
    }
    EXPECT_EQ(joined, encode_answer(get));

    // Just as long as the GET answer, but sent without a header: three messages, the first already
    // a chunk. Its stream id is 1 because both kinds of long answer draw on the same counter.
    const HostResult notification = contract_answer(UpdateNotification{key, FullStateUpdate{Bytes(600000, 1)}});
    auto chunked = framer.frame_answer(notification);
    ASSERT_TRUE(chunked);
    const auto chunk_messages = messages_of(*chunked);
    ASSERT_EQ(chunk_messages.size(), 3u);
    auto first = decode_answer(chunk_messages[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<StreamChunk>(std::get<HostResponse>(*first)).stream_id, 1u);

    const HostResult put = contract_answer(PutResponse{key});
    auto small = framer.frame_answer(put);
    ASSERT_TRUE(small);
    const auto small_messages = messages_of(*small);
    ASSERT_EQ(small_messages.size(), 1u);
    EXPECT_EQ(small_messages[0], encode_answer(put));
}

using Clock = StreamReassembler::Clock;

TEST(StreamReassembler, JoinsChunksInIndexOrderWhateverTheirArrivalOrder)
{
    StreamReassembler streams;
    const auto now = Clock::now();
    // The braces give stream id, index, total and data. Each data byte is its index plus one, so
    // arrival order 2, 0, 1 must still join to 1, 2, 3.
    auto first = streams.add({5, 2, 3, {3}}, now);
    ASSERT_TRUE(first);
    // The outer result says the chunk was accepted; the empty inner one says that more chunks are
    // due.
    EXPECT_FALSE(*first);
    ASSERT_TRUE(streams.add({5, 0, 3, {1}}, now));
    auto last = streams.add({5, 1, 3, {2}}, now);
    ASSERT_TRUE(last);
    ASSERT_TRUE(*last);
    EXPECT_EQ(**last, (Bytes{1, 2, 3}));
    EXPECT_EQ(streams.partial_streams(), 0u);
}

TEST(StreamReassembler, RefusesChunksThatBreakTheStreamRules)
{
    const auto now = Clock::now();
    // Chunks in `before` must be accepted; `chunk` is then the one refused. Indexes run from 0 to
    // total - 1, so index 3 of 3 is out of range, and eight partial streams are the most held at
    // once.
    const struct {
        const char* name;
        std::vector<StreamChunk> before;
        StreamChunk chunk;
    } cases[] = {
        {"total of 0", {}, {1, 0, 0, {}}},
        {"total of 257", {}, {1, 0, 257, {}}},
        {"index equal to total", {}, {1, 3, 3, {}}},
        {"duplicate index", {{1, 0, 2, {}}}, {1, 0, 2, {}}},
        {"different total", {{1, 0, 2, {}}}, {1, 1, 3, {}}},
        {"ninth partial stream",
         {{1, 0, 2, {}},
          {2, 0, 2, {}},
          {3, 0, 2, {}},
          {4, 0, 2, {}},
          {5, 0, 2, {}},
          {6, 0, 2, {}},
          {7, 0, 2, {}},
          {8, 0, 2, {}}},
         {9, 0, 2, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reassembler for each case, so that streams left partial by one do not count
        // towards the limit in the next.
        StreamReassembler streams;
        for (const auto& chunk : c.before) ASSERT_TRUE(streams.add(chunk, now));
        auto outcome = streams.add(c.chunk, now);
        ASSERT_FALSE(outcome);
        // Finding the prefix at position 0 means the message starts with it; the rest of the text
        // is left open.
        EXPECT_EQ(outcome.error().message().rfind("stream error: ", 0), 0u) << outcome.error().message();
    }
}

// What the partial streams hold is counted as chunks arrive and let go as streams complete,
// expire or are cleared.
TEST(StreamReassembler, CountsTheBytesItsPartialStreamsHold)
{
    StreamReassembler streams;
    const auto now = Clock::now();
    ASSERT_TRUE(streams.add({1, 0, 2, Bytes(10, 1)}, now));
    ASSERT_TRUE(streams.add({2, 0, 3, Bytes(7, 2)}, now));
    EXPECT_EQ(streams.held_bytes(), 17u);
    // Completing stream 1 hands out 10 + 5 = 15 bytes and releases them from the count, leaving
    // the 7 of stream 2.
    auto joined = streams.add({1, 1, 2, Bytes(5, 1)}, now);
    ASSERT_TRUE(joined && *joined);
    EXPECT_EQ((*joined)->size(), 15u);
    EXPECT_EQ(streams.held_bytes(), 7u);
    EXPECT_FALSE(streams.add({2, 0, 3, Bytes(3, 2)}, now));  // a duplicate adds nothing
    EXPECT_EQ(streams.held_bytes(), 7u);
    // Returning 1 also shows that the refused duplicate did not discard stream 2: it was still
    // there to expire.
    EXPECT_EQ(streams.drop_expired(now + StreamReassembler::stream_lifetime), 1u);
    EXPECT_EQ(streams.held_bytes(), 0u);
    ASSERT_TRUE(streams.add({3, 0, 2, Bytes(4, 3)}, now));
    streams.clear();
    EXPECT_EQ(streams.held_bytes(), 0u);
    EXPECT_EQ(streams.partial_streams(), 0u);
}

// A partial stream's lifetime can be set; `next_expiry` tells when the oldest one ends, and
// `drop_expired` drops it then without another chunk arriving.
TEST(StreamReassembler, TellsWhenItsOldestPartialStreamExpires)
{
    const auto lifetime = std::chrono::milliseconds(200);
    StreamReassembler streams(lifetime);
    EXPECT_FALSE(streams.next_expiry());
    const auto start = Clock::now();
    ASSERT_TRUE(streams.add({1, 0, 2, {1}}, start));
    ASSERT_TRUE(streams.add({2, 0, 2, {1}}, start + std::chrono::milliseconds(50)));
    // The oldest stream decides: stream 1 ends at 200 ms, stream 2 at 250 ms.
    EXPECT_EQ(streams.next_expiry(), start + lifetime);
    // The end of the lifetime is inclusive: at 199 ms nothing goes, at exactly 200 ms stream 1
    // does.
    EXPECT_EQ(streams.drop_expired(start + lifetime - std::chrono::milliseconds(1)), 0u);
    EXPECT_EQ(streams.drop_expired(start + lifetime), 1u);
    EXPECT_EQ(streams.next_expiry(), start + std::chrono::milliseconds(50) + lifetime);
}

TEST(StreamReassembler, DropsAPartialStreamSixtySecondsAfterItsFirstChunk)
{
    StreamReassembler streams;
    const auto start = Clock::now();
    ASSERT_TRUE(streams.add({1, 0, 2, {1}}, start));
    // At 59 s stream 1 is still within its lifetime, so both are held.
    ASSERT_TRUE(streams.add({2, 0, 2, {1}}, start + std::chrono::seconds(59)));
    EXPECT_EQ(streams.partial_streams(), 2u);
    // A chunk of another stream at 60 s drops stream 1; its later chunk starts it anew.
    ASSERT_TRUE(streams.add({3, 0, 2, {1}}, start + std::chrono::seconds(60)));
    // Streams 2 and 3 remain. Adding a chunk drops expired streams by itself, without a call to
    // drop_expired.
    EXPECT_EQ(streams.partial_streams(), 2u);
    // Had stream 1 survived, this chunk would have completed it. It opens a new stream that lacks
    // chunk 0 instead, so nothing is joined and three streams are partial.
    auto restarted = streams.add({1, 1, 2, {2}}, start + std::chrono::seconds(60));
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(*restarted);
    EXPECT_EQ(streams.partial_streams(), 3u);
}

TEST(AnnouncedStreams, DeliversExactlyTheAnnouncedBytesAndFailsOtherwise)
{
    // Four bytes are delivered in each case, two per chunk, and only the announced number varies.
    const struct {
        const char* name;
        std::uint64_t announced;
        bool succeeds;
    } cases[] = {{"exact", 4, true}, {"fewer delivered", 5, false}, {"more delivered", 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnnouncedStreams streams;
        ASSERT_TRUE(streams.announce(StreamHeader{4, c.announced, StreamHeader::RawContent{}}));
        EXPECT_TRUE(streams.follows(4));
        // Here an empty outcome means more chunks are due, whereas a finished stream holds either
        // its bytes or its failure. StreamReassembler nests the two the other way round.
        EXPECT_FALSE(streams.add({4, 0, 2, {1, 2}}));
        auto done = streams.add({4, 1, 2, {3, 4}});
        ASSERT_TRUE(done);
        EXPECT_EQ(bool(*done), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(done->value(), (Bytes{1, 2, 3, 4}));
        }
        // A stream is forgotten once it finishes, whether it succeeded or failed.
        EXPECT_FALSE(streams.follows(4));
    }
}

TEST(AnnouncedStreams, RefusesAHeaderAnnouncingMoreThanTheLargestMessage)
{
    // The limit is inclusive: 100 bytes are accepted. A larger announcement is refused at the
    // header, before a chunk arrives, and leaves stream 1 untouched.
    AnnouncedStreams streams(/*max_message_bytes=*/100);
    EXPECT_TRUE(streams.announce(StreamHeader{1, 100, StreamHeader::RawContent{}}));
    auto refused = streams.announce(StreamHeader{2, std::uint64_t{1} << 62, StreamHeader::RawContent{}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "stream error: stream 2 announces 4611686018427387904 bytes, more than the largest message of 100");
    EXPECT_FALSE(streams.follows(2));
    EXPECT_TRUE(streams.follows(1));
}

// A chunk that does not fit its stream fails the stream at once, whatever its index says, and
// the stream is followed no more.
TEST(AnnouncedStreams, AChunkThatDoesNotFitItsStreamFailsItAtOnce)
{
    // Each chunk here follows a first one with index 0, total 3 and two bytes, on a stream that
    // announced 10. So chunk 1 is due, with 8 bytes still to come; ten more would make 12. The
    // overlong chunk also exceeds the announcement, but its own length is what gets reported.
    const struct {
        const char* name;
        StreamChunk chunk;
        std::string fault;
    } cases[] = {
        {"too long", {4, 1, 3, Bytes(chunk_bytes + 1, 1)}, "chunk 1 carries 262145 bytes, more than 262144"},
        {"total of 0", {4, 1, 0, {1}}, "chunk 1 gives a total of 0 chunks, not 1 to 256"},
        {"total above 256", {4, 1, 257, {1}}, "chunk 1 gives a total of 257 chunks, not 1 to 256"},
        {"another total", {4, 1, 4, {1}}, "chunk 1 gives a total of 4 chunks, the first gave 3"},
        {"out of order", {4, 2, 3, {1}}, "chunk 2 came where chunk 1 was due"},
        {"a repeated index", {4, 0, 3, {1}}, "chunk 0 came where chunk 1 was due"},
        {"more than announced", {4, 1, 3, Bytes(10, 1)}, "delivered more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnnouncedStreams streams;
        ASSERT_TRUE(streams.announce(StreamHeader{4, 10, StreamHeader::RawContent{}}));
        ASSERT_FALSE(streams.add({4, 0, 3, {1, 2}}));
        auto failed = streams.add(c.chunk);
        // The outcome is present although chunks are still missing: the failure is reported now,
        // not when the stream would have ended.
        ASSERT_TRUE(failed);
        ASSERT_FALSE(*failed);
        EXPECT_EQ(failed->error().message(), "stream 4 announced 10 bytes but " + c.fault);
        EXPECT_FALSE(streams.follows(4));
        // The two bytes of the first chunk are released along with the failed stream.
        EXPECT_EQ(streams.held_bytes(), 0u);
    }
}

TEST(AnnouncedStreams, DropsAStreamItsLifetimeAfterItsHeader)
{
    const auto start = Clock::now();
    AnnouncedStreams streams(max_chunked_bytes, std::chrono::seconds(10));
    ASSERT_TRUE(streams.announce(StreamHeader{1, 10, StreamHeader::RawContent{}}, start));
    ASSERT_TRUE(streams.announce(StreamHeader{2, 10, StreamHeader::RawContent{}}, start + std::chrono::seconds(5)));
    // No time is passed with a chunk: the lifetime runs from the header, and a chunk does not
    // extend it. Only the 3 bytes received count as held, not the 10 announced.
    ASSERT_FALSE(streams.add({1, 0, 2, {1, 2, 3}}));
    EXPECT_EQ(streams.held_bytes(), 3u);
    EXPECT_EQ(streams.next_expiry(), start + std::chrono::seconds(10));
    EXPECT_EQ(streams.drop_expired(start + std::chrono::seconds(9)), 0u);
    EXPECT_EQ(streams.drop_expired(start + std::chrono::seconds(10)), 1u);
    EXPECT_FALSE(streams.follows(1));
    EXPECT_EQ(streams.held_bytes(), 0u);
    // Stream 2 was announced at 5 s, so its 10 s end at 15 s; after that no expiry is left to wait
    // for.
    EXPECT_EQ(streams.next_expiry(), start + std::chrono::seconds(15));
    EXPECT_EQ(streams.drop_expired(start + std::chrono::seconds(15)), 1u);
    EXPECT_EQ(streams.next_expiry(), std::nullopt);
}

TEST(AnnouncedStreams, ANinthAnnouncementAbandonsTheOldest)
{
    AnnouncedStreams streams;
    // Ids 0 to 8 make nine streams, one more than are followed at once. The ninth is accepted and
    // pushes out id 0, where StreamReassembler refuses a ninth partial stream.
    for (std::uint32_t id = 0; id < 9; ++id)
        ASSERT_TRUE(streams.announce(StreamHeader{id, 1, StreamHeader::RawContent{}}));
    EXPECT_FALSE(streams.follows(0));
    for (std::uint32_t id = 1; id < 9; ++id) EXPECT_TRUE(streams.follows(id));
}

}  // namespace
}  // namespace freenet_api
