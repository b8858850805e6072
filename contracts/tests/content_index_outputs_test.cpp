// The content index's answers on generated states, compared with answers recorded from an
// earlier build of the contract (content_index_outputs.txt): the bytes of every state, summary
// and delta the contract writes must not change when its code does. Each case is a seeded
// current state and an incoming list: some posts of the current state again (with changed
// titles), new posts signed by the publisher, duplicates, equal times, texts beyond ASCII,
// and for some seeds the records in other forms the reader accepts (fields out of order, an
// unknown field, ids as byte strings, integers in long form).
//
// To record the answers again: KESTRUNE_RECORD_OUTPUTS=<path of the file> contracts_tests
//     --gtest_filter='ContentIndexOutputs.*'
#include "contract_under_test.h"
#include "records_fixtures.h"
#include "signer.h"

#include <kestrune/hex.h>
#include <kestrune_types/sha512.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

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
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        GeneratedCase c = generated(seed);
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
