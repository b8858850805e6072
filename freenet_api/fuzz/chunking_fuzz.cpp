// Arbitrary sequences of stream chunks, stream announcements and passing time into the two
// reassemblers of incoming long messages. Each chunk carries a piece that names its stream and
// index, so a joined message can be checked: every piece in index order, each exactly once,
// and an announced stream's bytes numbering its announced total. A few chunks come as encoded
// answers through the codec, as they arrive from a node.
#include <freenet_api/chunking.h>
#include <freenet_api/codec.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

namespace {

using namespace freenet_api;

constexpr int max_steps = 64;

// The piece of chunk `index` of stream `stream_id`: its index, its length, then filler.
Bytes piece_of(std::uint32_t stream_id, std::uint32_t index, std::uint8_t filler)
{
    Bytes piece = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), filler};
    piece.insert(piece.end(), filler, static_cast<std::uint8_t>(stream_id));
    return piece;
}

// A joined message of `total` chunks is their pieces in index order.
void check_joined(const Bytes& joined, std::uint32_t stream_id, std::uint32_t total)
{
    std::size_t at = 0;
    for (std::uint32_t index = 0; index < total; ++index) {
        if (joined.size() - at < 3) __builtin_trap();
        if (joined[at] != static_cast<std::uint8_t>(index) || joined[at + 1] != static_cast<std::uint8_t>(index >> 8)) {
            __builtin_trap();
        }
        const std::size_t filler = joined[at + 2];
        if (joined.size() - at - 3 < filler) __builtin_trap();
        for (std::size_t i = 0; i < filler; ++i) {
            if (joined[at + 3 + i] != static_cast<std::uint8_t>(stream_id)) __builtin_trap();
        }
        at += 3 + filler;
    }
    if (at != joined.size()) __builtin_trap();
}

struct Streams {
    StreamReassembler unannounced;
    AnnouncedStreams announced;
    std::map<std::uint32_t, std::uint64_t> announced_totals;
    std::set<std::uint32_t> with_input_bytes;  // streams whose pieces cannot be checked
    StreamReassembler::Clock::time_point now{};

    void announce(const StreamHeader& header)
    {
        if (announced.announce(header, now)) {
            announced_totals[header.stream_id] = header.total_bytes;
        } else if (header.total_bytes <= max_chunked_bytes) {
            __builtin_trap();
        }
    }

    void add(StreamChunk chunk)
    {
        const std::uint32_t stream_id = chunk.stream_id;
        const std::uint32_t total = chunk.total;
        if (announced.follows(stream_id)) {
            auto done = announced.add(std::move(chunk));
            if (done && *done && (*done)->size() != announced_totals.at(stream_id)) __builtin_trap();
            return;
        }
        auto joined = unannounced.add(std::move(chunk), now);
        if (unannounced.partial_streams() > StreamReassembler::max_partial_streams) __builtin_trap();
        if (joined && *joined && !with_input_bytes.contains(stream_id)) check_joined(**joined, stream_id, total);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    Streams streams;
    for (int step = 0; step < max_steps && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            const auto stream_id = input.ConsumeIntegralInRange<std::uint32_t>(0, 11);
            const auto index = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
            const auto total = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
            const auto filler = input.ConsumeIntegral<std::uint8_t>();
            streams.add(StreamChunk{stream_id, index, total, piece_of(stream_id, index, filler)});
            break;
        }
        case 1: {
            const auto stream_id = input.ConsumeIntegralInRange<std::uint32_t>(0, 11);
            const auto total_bytes = input.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
            streams.announce(StreamHeader{stream_id, total_bytes, StreamHeader::RawContent{}});
            break;
        }
        case 2: streams.now += std::chrono::seconds(input.ConsumeIntegralInRange<int>(0, 90)); break;
        default: {
            // An answer as the node sends it: a header or a chunk of any content.
            const Bytes message = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 256));
            auto answer = decode_answer(message);
            if (!answer) break;
            auto* response = std::get_if<HostResponse>(&*answer);
            if (!response) break;
            if (auto* header = std::get_if<StreamHeader>(response)) {
                streams.announce(*header);
            } else if (auto* chunk = std::get_if<StreamChunk>(response)) {
                streams.with_input_bytes.insert(chunk->stream_id);
                streams.add(std::move(*chunk));
            }
            break;
        }
        }
    }
    return 0;
}
