// The content index's answers on generated states, compared with answers recorded from an
// earlier build of the contract (content_index_outputs.txt): the bytes of every state, summary
// and delta the contract writes must not change when its code does. Each case is a seeded
// current state and an incoming list: some posts of the current state again (with changed
// titles), new posts signed by the publisher, duplicates, equal times, texts beyond ASCII,
// and for some seeds the records in other forms the reader accepts (fields out of order, an
// unknown field, ids as byte strings, integers in long form). Later seeds have the shapes a
// publication sends: the current list as the contract writes it and the incoming one
// repeating it in its order, with posts put in, left out or changed, junk beside them, some
// headers alone in another form, and values at the edges of their encodings.
//
// To record the answers again: KESTRUNE_RECORD_OUTPUTS=<path of the file> contracts_tests
//     --gtest_filter='ContentIndexOutputs.*'
#include "contract_under_test.h"
#include "records_fixtures.h"
#include "signer.h"

#include <kestrune/hex.h>
#include <kestrune_types/sha512.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>

namespace contract_tests {
namespace {

using kestrune_types::CborWriter;
using kestrune_types::ContentIndexState;
using kestrune_types::PostMetadataHeader;
using wasm_host::Operation;

const Signer recorded_publisher(7);

class Generator {
public:
    explicit Generator(uint64_t seed) : m_random(seed) {}

    uint64_t below(uint64_t bound) { return m_random() % bound; }

    std::string text()
    {
        static const char* const pieces[] = {"a", "post ", "Zürich ", "日本語", "🙂", "x", "\t", "long words "};
        std::string text;
        for (uint64_t n = below(12); n > 0; --n) text += pieces[below(std::size(pieces))];
        return text;
    }

    PostMetadataHeader header(uint32_t id_space, bool signed_by_publisher)
    {
        PostMetadataHeader header = contract_tests::header(uint32_t(below(id_space)), 1000 + below(40), text());
        header.summary = text();
        header.post_contract_id = below(2) ? "post contract" : text();
        if (signed_by_publisher) return recorded_publisher.sign(header);
        for (auto& byte : header.signature) byte = uint8_t(below(256));
        return header;
    }

private:
    std::mt19937_64 m_random;
};

// A header in forms the reader takes but the writer never makes.
void write_unusual_header(Bytes& out, const PostMetadataHeader& header)
{
    CborWriter writer(out);
    auto long_unsigned = [&](uint64_t value) {
        out.push_back(0x1b);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
    };
    writer.write_map_head(7);
    writer.write_text("signature");
    writer.write_byte_items(header.signature);
    writer.write_text("published_at");
    long_unsigned(header.published_at);
    writer.write_text("an unknown field");
    writer.write_null();
    writer.write_text("post_contract_id");
    writer.write_text(header.post_contract_id);
    writer.write_text("summary");
    writer.write_text(header.summary);
    writer.write_text("title");
    writer.write_text(header.title);
    writer.write_text("post_id");
    out.push_back(0x50);
    out.insert(out.end(), header.post_id.begin(), header.post_id.end());
}

Bytes unusual_encoding(const ContentIndexState& state)
{
    Bytes out;
    CborWriter writer(out);
    writer.write_map_head(3);
    writer.write_text("last_sequence_num");
    out.push_back(0x1b);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(state.last_sequence_num >> shift));
    writer.write_text("posts");
    writer.write_array_head(state.posts.size());
    for (const PostMetadataHeader& post : state.posts) write_unusual_header(out, post);
    writer.write_text("publication_id");
    writer.write_byte_items(state.publication_id);
    return out;
}

struct GeneratedCase {
    Bytes current;
    Bytes incoming;
};

GeneratedCase generated(uint64_t seed)
{
    Generator random(seed);
    const uint32_t id_space = uint32_t(1 + random.below(400));
    ContentIndexState current;
    current.publication_id.fill(uint8_t(seed));
    current.last_sequence_num = random.below(3) == 0 ? UINT64_MAX : random.below(200);
    // Headers already held are never checked again, whoever signed them.
    for (uint64_t n = random.below(150); n > 0; --n) current.posts.push_back(random.header(id_space, random.below(2)));
    ContentIndexState incoming;
    incoming.publication_id.fill(0xEE);
    incoming.last_sequence_num = random.below(150);
    for (const PostMetadataHeader& post : current.posts) {
        if (random.below(3) == 0) continue;
        PostMetadataHeader again = post;
        if (random.below(4) == 0) again.title = "changed";
        incoming.posts.push_back(again);
    }
    for (uint64_t n = random.below(20); n > 0; --n) incoming.posts.push_back(random.header(id_space + 50, true));
    std::shuffle(incoming.posts.begin(), incoming.posts.end(), std::mt19937_64(seed));
    const bool unusual = seed % 3 == 0;
    return {unusual ? unusual_encoding(current) : kestrune_types::encode(current),
            seed % 2 == 0 ? unusual_encoding(incoming) : kestrune_types::encode(incoming)};
}

// Values at the edges of their encodings: text lengths and integers around the widths of a
// head, and id bytes below, at and above 24 (one-byte and two-byte items).
const size_t edge_text_sizes[] = {0, 23, 24, 255, 256};
const uint64_t edge_times[] = {0, 23, 24, 255, 256, 65535, 65536, 4294967295, 4294967296, UINT64_MAX};
const uint8_t edge_id_bytes[] = {0x00, 0x17, 0x18, 0x19, 0x7f, 0x80, 0xff};

PostMetadataHeader edge_header(Generator& random, uint32_t n)
{
    PostMetadataHeader header = contract_tests::header(n, edge_times[random.below(std::size(edge_times))]);
    for (auto& byte : header.post_id) byte = edge_id_bytes[random.below(std::size(edge_id_bytes))];
    header.post_id[0] = uint8_t(n);
    header.title = std::string(edge_text_sizes[random.below(std::size(edge_text_sizes))], 't');
    header.summary = std::string(edge_text_sizes[random.below(std::size(edge_text_sizes))], 's') + random.text();
    return recorded_publisher.sign(header);
}

// A state in the writer's form but for the headers `unusual` picks, written in other forms.
template <typename Unusual>
Bytes mixed_encoding(const ContentIndexState& state, Unusual unusual)
{
    Bytes out;
    CborWriter writer(out);
    writer.write_map_head(3);
    writer.write_text("publication_id");
    writer.write_byte_items(state.publication_id);
    writer.write_text("posts");
    writer.write_array_head(state.posts.size());
    for (size_t i = 0; i < state.posts.size(); ++i) {
        if (unusual(i))
            write_unusual_header(out, state.posts[i]);
        else
            state.posts[i].serialize(writer);
    }
    writer.write_text("last_sequence_num");
    writer.write_unsigned(state.last_sequence_num);
    return out;
}

// A publication's shape: the current list in the contract's order, each id once (for some
// seeds with a duplicate, or out of order), and the incoming list repeating it.
GeneratedCase publication(uint64_t seed)
{
    Generator random(seed);
    const bool edges = seed % 4 == 0;
    ContentIndexState current;
    current.publication_id.fill(uint8_t(seed));
    current.last_sequence_num = random.below(4) == 0 ? UINT64_MAX : 100 + random.below(100);
    uint32_t next_id = 0;
    auto new_header = [&](bool signed_by_publisher) {
        if (edges && random.below(2) == 0) return edge_header(random, next_id++);
        PostMetadataHeader header = random.header(1, signed_by_publisher);
        header.post_id = post_id(next_id++, uint8_t(random.below(256)));
        return signed_by_publisher ? recorded_publisher.sign(header) : header;
    };
    for (uint64_t n = random.below(60); n > 0; --n) current.posts.push_back(new_header(random.below(4) != 0));
    std::sort(current.posts.begin(), current.posts.end(), [](const auto& a, const auto& b) {
        return std::tie(a.published_at, a.post_id) < std::tie(b.published_at, b.post_id);
    });
    if (!current.posts.empty() && seed % 5 == 0)
        current.posts.push_back(current.posts[random.below(current.posts.size())]);
    if (current.posts.size() > 2 && seed % 7 == 0) std::swap(current.posts.front(), current.posts.back());

    ContentIndexState incoming;
    incoming.publication_id.fill(0xEE);
    incoming.last_sequence_num = current.last_sequence_num == UINT64_MAX ? 5 : current.last_sequence_num + 1;
    for (const PostMetadataHeader& post : current.posts) {
        switch (random.below(12)) {
        case 0: continue;  // left out
        case 1: {
            PostMetadataHeader changed = post;
            changed.title += " changed";
            incoming.posts.push_back(recorded_publisher.sign(changed));
            continue;
        }
        case 2: incoming.posts.push_back(new_header(true)); break;
        case 3: incoming.posts.push_back(new_header(false)); break;
        default: break;
        }
        incoming.posts.push_back(post);
    }
    for (uint64_t n = 1 + random.below(3); n > 0; --n) incoming.posts.push_back(new_header(true));
    if (random.below(3) == 0) incoming.posts.push_back(incoming.posts.back());

    // Most in the writer's form, as the service sends them; some with headers in other forms.
    auto encode_one = [&](const ContentIndexState& state, uint64_t form) {
        switch (form) {
        case 0: return mixed_encoding(state, [&](size_t) { return random.below(8) == 0; });
        case 1: return unusual_encoding(state);
        default: return kestrune_types::encode(state);
        }
    };
    Bytes current_bytes = encode_one(current, seed % 6 == 1 ? 0 : seed % 9 == 2 ? 1 : 2);
    Bytes incoming_bytes = encode_one(incoming, seed % 5 == 1 ? 0 : seed % 8 == 3 ? 1 : 2);
    return {std::move(current_bytes), std::move(incoming_bytes)};
}

// The start of the SHA-512 of an answer's bytes.
std::string fingerprint(const Bytes& bytes)
{
    auto digest = kestrune_types::sha512(bytes);
    return kestrune::hex::encode(std::span<const uint8_t>(digest).first(16));
}

// Every operation's answer for every seed, keyed "seed operation": the update, and the other
// three on the merged state and on the current one as it came.
std::map<std::string, std::string> answers()
{
    std::map<std::string, std::string> answers;
    const Bytes parameters = recorded_publisher.parameters();
    auto validity = [&](const Bytes& state) {
        return value_of(content_index().validate(parameters, state)).kind == Validity::Kind::valid ? "valid"
                                                                                                   : "invalid";
    };
    for (uint64_t seed = 1; seed <= 48; ++seed) {
        SCOPED_TRACE(seed);
        GeneratedCase c = seed <= 24 ? generated(seed) : publication(seed);
        const std::string key = std::to_string(seed) + " ";
        const Bytes merged = value_of(content_index().update(parameters, c.current, {state_update(c.incoming)}));
        const Bytes current_summary = value_of(content_index().summarize(parameters, c.current));
        const Bytes incoming_summary = value_of(content_index().summarize(parameters, c.incoming));
        answers[key + "update"] = fingerprint(merged);
        answers[key + "validate"] = validity(merged) + std::string(" ") + validity(c.current);
        answers[key + "summarize"] = fingerprint(value_of(content_index().summarize(parameters, merged))) + " " +
                                     fingerprint(current_summary);
        answers[key + "delta"] = fingerprint(value_of(content_index().delta(parameters, merged, current_summary))) +
                                 " " +
                                 fingerprint(value_of(content_index().delta(parameters, c.current, incoming_summary)));
    }
    return answers;
}

TEST(ContentIndexOutputs, AreTheBytesOfTheRecordedBuild)
{
    const std::map<std::string, std::string> found = answers();
    if (const char* path = std::getenv("KESTRUNE_RECORD_OUTPUTS")) {
        std::ofstream file(path);
        for (const auto& [key, value] : found) file << key << " " << value << "\n";
        GTEST_SKIP() << "recorded into " << path;
    }
    std::ifstream file(CONTENT_INDEX_OUTPUTS);
    ASSERT_TRUE(file) << CONTENT_INDEX_OUTPUTS;
    std::map<std::string, std::string> recorded;
    std::string line;
    while (std::getline(file, line)) {
        const size_t second_space = line.find(' ', line.find(' ') + 1);
        recorded[line.substr(0, second_space)] = line.substr(second_space + 1);
    }
    EXPECT_EQ(found, recorded);
}

}  // namespace
}  // namespace contract_tests
