// contract_fuzz_seeds DIRECTORY
//
// Writes a starting corpus for contract_fuzz: for every contract and operation one input
// built from valid states, so that the search starts from records that decode.
#include <wasm_host/interface_codec.h>

#include <kestrune/bytes.h>
#include <kestrune_types/records.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using kestrune::Bytes;

// Post id and time both come from `id`, so different ids make different posts at different times:
// id 3 gives an id filled with 3 and time 1003.
kestrune_types::PostMetadataHeader header(uint8_t id)
{
    kestrune_types::PostMetadataHeader header;
    header.post_id.fill(id);
    header.title = "title";
    header.summary = "summary";
    header.post_contract_id = "contract";
    header.published_at = 1000 + id;
    return header;
}

// As in header(), a larger id is a newer entry, so entry(3) sorts ahead of the other two once
// merged.
kestrune_types::GlobalDirectoryEntry entry(uint8_t id)
{
    kestrune_types::GlobalDirectoryEntry entry;
    entry.post_id.fill(id);
    entry.author_display_name = "author";
    entry.title = "title";
    entry.published_at = 1000 + id;
    return entry;
}

// One state per contract, and a second one to update it with.
struct Sample {
    Bytes parameters;
    Bytes state;
    Bytes other_state;
};

Sample sample_of(int contract)
{
    switch (contract) {
    case 0: {
        kestrune_types::ContentIndexState index;
        index.posts = {header(1), header(2)};
        index.last_sequence_num = 2;
        // The copy keeps sequence number 2; only the posts differ, so an update brings one the
        // index lacks.
        kestrune_types::ContentIndexState other = index;
        other.posts = {header(3)};
        return {Bytes(32, 7), kestrune_types::encode(index), kestrune_types::encode(other)};
    }
    case 1: {
        kestrune_types::GlobalDirectoryState directory;
        directory.entries = {entry(1), entry(2)};
        kestrune_types::GlobalDirectoryState other;
        other.entries = {entry(3)};
        return {{}, kestrune_types::encode(directory), kestrune_types::encode(other)};
    }
    case 2: {
        kestrune_types::PublisherProfile profile;
        profile.title = "name";
        profile.avatar_freenet_key = "avatar";
        profile.updated_at = 5;
        kestrune_types::PublisherProfile other = profile;
        // One above the stored 5, because the profile contract compares times strictly and passes
        // over an equal one.
        other.updated_at = 6;
        return {Bytes(32, 0), kestrune_types::encode(profile), kestrune_types::encode(other)};
    }
    default: {
        kestrune_types::PostPayload payload;
        payload.content = {'b', 'o', 'd', 'y'};
        payload.attachments = {{"a", "image/png", "blob"}};
        // The state is empty because post data is write-once: over a state that decodes, update
        // returns it without reading the updates.
        return {Bytes(16, 1), {}, kestrune_types::encode(payload)};
    }
    }
}

// Builds the layout that contract_fuzz takes apart, with the low byte of each length first: 32
// parameter bytes are written as 32, 0. A length has 16 bits, so parameters and state must each
// stay below 65536 bytes. The third input needs no length, being the remainder.
Bytes input_of(int contract, int operation, const Bytes& parameters, const Bytes& state, const Bytes& third)
{
    Bytes input = {uint8_t(contract),          uint8_t(operation),
                   uint8_t(parameters.size()), uint8_t(parameters.size() >> 8),
                   uint8_t(state.size()),      uint8_t(state.size() >> 8)};
    for (const Bytes* part : {&parameters, &state, &third}) input.insert(input.end(), part->begin(), part->end());
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: contract_fuzz_seeds DIRECTORY\n";
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    // These numbers must follow the order in which contract_fuzz loads its modules, here and in
    // sample_of.
    for (int contract = 0; contract < 4; ++contract) {
        Sample sample = sample_of(contract);
        const std::vector<wasm_host::StateUpdate> updates = {
            {wasm_host::StateUpdate::Kind::state, {}, sample.other_state, {}},
            {wasm_host::StateUpdate::Kind::delta, {}, {}, sample.other_state},
        };
        const wasm_host::RelatedState related[] = {{{}, sample.other_state}};
        // Indexed by the operation number, which contract_fuzz casts to wasm_host::Operation, so
        // the order matters. Summarize takes no third input; the delta operation gets at most the
        // first 40 bytes of the state as its summary.
        const Bytes thirds[] = {
            wasm_host::encode_related_map(related),
            wasm_host::encode_update_list(updates),
            {},
            Bytes(sample.state.begin(), sample.state.begin() + std::min<size_t>(sample.state.size(), 40)),
        };
        for (int operation = 0; operation < 4; ++operation) {
            auto path = std::filesystem::path(argv[1]) /
                        ("seed-" + std::to_string(contract) + "-" + std::to_string(operation));
            Bytes input = input_of(contract, operation, sample.parameters, sample.state, thirds[operation]);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        }
    }
    return 0;
}
