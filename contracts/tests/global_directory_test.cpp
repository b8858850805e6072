/*
 * Checks the global directory contract by encoding lists of entries, running them through
 * validate, update, summarize and delta, and looking at which entries come back and in what order.
 * The parameters are empty in each call, and entries are built without any signing step. The tests
 * together fix the order, newest first with equal times by ascending post id, and the limit of a
 * thousand entries, which validation enforces by refusing and an update by dropping the oldest.
 */
#include "contract_under_test.h"
#include "records_fixtures.h"
#include "wat.h"

#include <global_directory_contract/global_directory_contract.h>

#include <gtest/gtest.h>

namespace contract_tests {
namespace {

using kestrune_types::GlobalDirectoryEntry;
using kestrune_types::GlobalDirectoryState;
using wasm_host::testing::hex;

// `count` entries with ids first..first+count-1, published at `time_of(id)`.
template <typename TimeOf>
GlobalDirectoryState directory_of(uint32_t first, uint32_t count, TimeOf time_of)
{
    // Entries are added by ascending id, so `time_of` alone decides whether the list starts out
    // newest first, as the contract orders it, or the other way round.
    GlobalDirectoryState state;
    for (uint32_t id = first; id < first + count; ++id) state.entries.push_back(entry(id, time_of(id)));
    return state;
}

// Merges under empty parameters and decodes the result. An undecodable result is reported as a
// failure and gives an empty directory, so the caller's own checks can still run.
GlobalDirectoryState directory_updated(const Bytes& current, const std::vector<StateUpdate>& updates)
{
    Bytes new_state = value_of(global_directory().update({}, current, updates));
    auto decoded = kestrune_types::decode<GlobalDirectoryState>(new_state);
    EXPECT_TRUE(decoded) << decoded.error().chain_text();
    return decoded ? *decoded : GlobalDirectoryState{};
}

// The limit is inclusive: 1000 entries pass and 1001 do not. Zero bytes are a decoding error, not
// an empty directory.
TEST(GlobalDirectoryContract, ValidatesAtMostAThousandEntries)
{
    auto at = [](uint32_t id) { return uint64_t(id); };
    EXPECT_EQ(value_of(global_directory().validate({}, kestrune_types::encode(directory_of(0, 1000, at)))).kind,
              Validity::Kind::valid);
    EXPECT_EQ(value_of(global_directory().validate({}, kestrune_types::encode(directory_of(0, 1001, at)))).kind,
              Validity::Kind::invalid);
    EXPECT_EQ(error_of(global_directory().validate({}, {})).kind, ContractError::Kind::deserialization);
}

TEST(GlobalDirectoryContract, KeepsTheNewestThousand)
{
    // A full directory of times 1000..1999 (id 0 the oldest).
    const Bytes full = kestrune_types::encode(directory_of(0, 1000, [](uint32_t id) { return 1000 + uint64_t(id); }));
    struct Case {
        const char* what;
        GlobalDirectoryEntry incoming;
        bool kept;
    } cases[] = {
        {"newer than all", entry(5000, 9999), true},
        {"older than all", entry(5000, 1), false},
    };
    for (const Case& c : cases) {
        GlobalDirectoryState incoming;
        incoming.entries = {c.incoming};
        GlobalDirectoryState merged = directory_updated(full, {state_update(kestrune_types::encode(incoming))});
        ASSERT_EQ(merged.entries.size(), 1000u) << c.what;
        EXPECT_EQ(merged.entries.front().post_id == post_id(5000), c.kept) << c.what;
        // Each merge has 1001 candidates for 1000 places. Time 9999 puts post 5000 at the front
        // and pushes out id 0, whose time is 1000, leaving id 1 last. Time 1 makes post 5000
        // itself the oldest, so it is dropped and id 0 stays last.
        EXPECT_EQ(merged.entries.back().post_id, c.kept ? post_id(1) : post_id(0)) << c.what;
    }

    // 1001 incoming into an empty state: the newest 1000, newest first.
    GlobalDirectoryState many = directory_of(0, 1001, [](uint32_t id) { return uint64_t(id); });
    // Zero bytes as the current state, which validation rejects, count as an empty directory here.
    // The limit also applies when all the entries come from one update: of ids 0 to 1000, id 0 is
    // the oldest and goes.
    GlobalDirectoryState merged = directory_updated({}, {state_update(kestrune_types::encode(many))});
    ASSERT_EQ(merged.entries.size(), 1000u);
    EXPECT_EQ(merged.entries.front().post_id, post_id(1000));
    EXPECT_EQ(merged.entries.back().post_id, post_id(1));
}

TEST(GlobalDirectoryContract, IdentifiesEntriesByPostIdAlone)
{
    GlobalDirectoryState current;
    current.entries = {entry(1, 50, "original")};
    GlobalDirectoryState incoming;
    // Entry 1 arrives with the same id and time but another title and, on the next line, another
    // author. None of that makes it a new entry or replaces the held one. Entries 3 and 2 come in
    // descending order so that the tie at time 50 has to be sorted.
    incoming.entries = {entry(1, 50, "rewritten"), entry(3, 50), entry(2, 50)};
    incoming.entries[0].author_pubkey.fill(0x22);
    GlobalDirectoryState merged = directory_updated(kestrune_types::encode(current),
                                                    {delta_update(kestrune_types::encode(incoming))});
    ASSERT_EQ(merged.entries.size(), 3u);
    EXPECT_EQ(merged.entries[0].title, "original");
    EXPECT_EQ(merged.entries[0].author_pubkey, current.entries[0].author_pubkey);
    EXPECT_EQ(merged.entries[1].post_id, post_id(2)) << "equal times in ascending post id";
    EXPECT_EQ(merged.entries[2].post_id, post_id(3));

    // The first update is good, yet the bad second one turns the whole call into an error. The
    // byte 80 is well-formed CBOR, an empty array, but not a directory state.
    auto spoiled = global_directory().update({}, {},
                                             {state_update(kestrune_types::encode(incoming)), state_update(hex("80"))});
    EXPECT_EQ(error_of(spoiled).kind, ContractError::Kind::deserialization);
}

TEST(GlobalDirectoryContract, SummarizesAndDiffs)
{
    GlobalDirectoryState one;
    one.entries.resize(1);
    for (uint8_t i = 0; i < 16; ++i) one.entries[0].post_id[i] = i;
    // The summary is just the list of ids, with no sequence number beside it: 81 opens a list of
    // one, and 90 an array of 16 small integers.
    EXPECT_EQ(value_of(global_directory().summarize({}, kestrune_types::encode(one))),
              hex("81 90 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"));

    // Times are 99, 98 and 97 for ids 1, 2 and 3, so the state is already newest first.
    GlobalDirectoryState state = directory_of(1, 3, [](uint32_t id) { return 100 - uint64_t(id); });
    const Bytes state_bytes = kestrune_types::encode(state);
    auto delta_for = [&](const Bytes& summary) {
        auto decoded = kestrune_types::decode<GlobalDirectoryState>(
            value_of(global_directory().delta({}, state_bytes, summary)));
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : GlobalDirectoryState{};
    };
    EXPECT_EQ(delta_for(hex("80")), state) << "an empty summary lacks everything";
    // A list of one id, post 2, written as a 16-byte string (head 50) instead of an array of
    // numbers. Both forms must match the same entry.
    Bytes lists_two = hex("81 50 a0a0a0a0a0a0a0a0a0a0a0a0 00000002");
    GlobalDirectoryState missing = delta_for(lists_two);
    ASSERT_EQ(missing.entries.size(), 2u);
    EXPECT_EQ(missing.entries[0].post_id, post_id(1));
    EXPECT_EQ(missing.entries[1].post_id, post_id(3));
    EXPECT_TRUE(delta_for(value_of(global_directory().summarize({}, state_bytes))).entries.empty());

    // The byte a0 is an empty map. It holds no ids, but unlike the empty list 80 it is refused.
    EXPECT_EQ(error_of(global_directory().delta({}, state_bytes, hex("a0"))).kind,
              ContractError::Kind::deserialization);
    EXPECT_EQ(error_of(global_directory().summarize({}, hex("a1"))).kind, ContractError::Kind::deserialization);
}

}  // namespace
}  // namespace contract_tests
