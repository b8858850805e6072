/*
 * Feeds encoded messages to read_request and checks which of three results comes back: more chunks
 * awaited, a whole request, or a fault. The StreamReassembler passed to each call carries the
 * partial streams from one message to the next, so the order of calls matters and each scenario
 * starts with an empty one. Time is passed in as a value, taken once per test, so no stream ages
 * while a test runs.
 */
#include "request_reader.h"

#include <freenet_api/codec.h>

#include <gtest/gtest.h>

namespace localnode {
namespace {

using namespace freenet_api;

// The payload is size bytes of value 1, which matter for their number and, once joined, for not
// decoding as a request.
Bytes chunk_message(std::uint32_t stream, std::uint32_t index, std::uint32_t total, std::size_t size)
{
    return encode_request(ClientRequest{StreamChunk{stream, index, total, Bytes(size, 1)}});
}

// A chunk may carry at most 256 KiB, and a client's partial streams together at most one
// longest request; either fault, like any other of the stream rules, ends the connection,
// while a request that does not decode is only answered.
TEST(ReadRequest, TellsTheFaultsThatEndTheConnectionFromThoseThatDoNot)
{
    const auto now = StreamReassembler::Clock::now();
    const struct {
        const char* name;
        std::vector<Bytes> before;
        Bytes message;
        bool ends_session;
    } cases[] = {
        {"a chunk one byte longer than 256 KiB", {}, chunk_message(1, 0, 2, chunk_bytes + 1), true},
        {"a total above 256", {}, chunk_message(1, 0, 257, 1), true},
        {"partial streams beyond 64 MiB together",
         [] {
             std::vector<Bytes> chunks;
             // Stops one chunk short, so that stream 1 never completes and its 255 chunks, 63.75
             // MiB, stay held.
             for (std::uint32_t index = 0; index < max_chunks - 1; ++index)
                 chunks.push_back(chunk_message(1, index, max_chunks, chunk_bytes));
             chunks.push_back(chunk_message(2, 0, 3, chunk_bytes));  // 64 MiB in all: still taken
             return chunks;
         }(),
         chunk_message(2, 1, 3, 1), true},
        {"an undecodable request", {}, Bytes{0x09, 0, 0, 0}, false},
        {"chunks that join into an undecodable request", {}, chunk_message(1, 0, 1, 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamReassembler streams;
        // Each earlier message must be taken without fault, so that the fault checked below
        // belongs to the last message alone.
        for (const auto& message : c.before)
            ASSERT_TRUE(std::holds_alternative<AwaitingChunks>(read_request(message, streams, now)));
        const auto read = read_request(c.message, streams, now);
        const auto* fault = std::get_if<RequestFault>(&read);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->ends_session, c.ends_session) << fault->cause;
    }
}

TEST(ReadRequest, TakesChunksOfExactly256KiBAndCountsTheWholeRequestsBytes)
{
    const ClientRequest get = contract_request(GetRequest{InstanceId{{7}}, false, false, false});
    Bytes encoded = encode_request(get);
    // The padding makes the first chunk exactly chunk_bytes long and leaves 10 bytes for the
    // second.
    encoded.resize(chunk_bytes + 10);  // bytes after a whole request are ignored
    StreamReassembler streams;
    const auto now = StreamReassembler::Clock::now();
    const Bytes first(encoded.begin(), encoded.begin() + chunk_bytes);
    const Bytes rest(encoded.begin() + chunk_bytes, encoded.end());
    ASSERT_TRUE(std::holds_alternative<AwaitingChunks>(
        read_request(encode_request(ClientRequest{StreamChunk{3, 0, 2, first}}), streams, now)));
    EXPECT_EQ(streams.held_bytes(), chunk_bytes);
    const auto read = read_request(encode_request(ClientRequest{StreamChunk{3, 1, 2, rest}}), streams, now);
    const auto* whole = std::get_if<WholeRequest>(&read);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->request, get);
    // The count includes the ignored padding: 262,144 + 10 = 262,154 bytes, not the length of the
    // request alone.
    EXPECT_EQ(whole->bytes, encoded.size());
    // Completing the stream gives its bytes back to the allowance for partial streams.
    EXPECT_EQ(streams.held_bytes(), 0u);
}

}  // namespace
}  // namespace localnode
