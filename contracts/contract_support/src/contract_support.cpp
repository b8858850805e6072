/*
 * Implements a set of post ids, and the CBOR forms of id lists and fixed-length tuples. The set
 * starts as a hash table with linear probing, where find counts questions and probes; insert and
 * contains weigh those counts afterwards and move the ids to an ordered tree when probes run too
 * high, with no way back. The tuple helpers serve read_tuple, which opens its container through
 * enter_tuple and reports a wrong item count through tuple_length_error.
 */
#include <contract_support/contract_support.h>

#include <kestrune/decimal.h>

#include <algorithm>
#include <string>

namespace contract_support {

using kestrune_types::CborHead;
using kestrune_types::CborReader;

// The pointer leads into the update itself, so it must not outlive it.
const Bytes* state_or_delta_of(const contract_io::UpdateData& update)
{
    switch (update.kind) {
    case contract_io::UpdateData::Kind::state: return &update.state;
    case contract_io::UpdateData::Kind::delta: return &update.delta;
    default: return nullptr;
    }
}

// The first byte ends up most significant, which makes numeric order equal byte order: first eight
// bytes of 00 00 00 00 00 00 01 02 give high = 258.
PostIdKey key_of(const PostId& id)
{
    PostIdKey key;
    for (size_t i = 0; i < 8; ++i) {
        key.high = (key.high << 8) | id[i];
        key.low = (key.low << 8) | id[8 + i];
    }
    return key;
}

namespace {

// Probes beyond the first that the set allows per question before it leaves hashing: a table
// kept at most half full takes about one on average, whatever ids it holds, unless they were
// chosen to collide.
constexpr uint64_t probes_per_question = 8;
// A fixed allowance keeps a short unlucky run from ending the hashing: after 10 questions the
// limit is 8 * 10 + 1024 = 1104 probes.
constexpr uint64_t probes_at_least = 1024;

}  // namespace

PostIdSet::PostIdSet(size_t expected)
{
    size_t slots = 16;
    m_shift = 60;
    // Size and shift change together: 100 expected ids take 16 slots to 256 and the shift from 60
    // to 56, leaving the hash's top 8 bits as an index below 256.
    while (slots < 2 * expected) {
        slots *= 2;
        --m_shift;
    }
    m_slots.resize(slots);
    m_used.resize(slots);
}

PostIdSet::Words PostIdSet::words_of(const PostId& id)
{
    Words words;
    __builtin_memcpy(&words.first, id.data(), 8);
    __builtin_memcpy(&words.second, id.data() + 8, 8);
    return words;
}

size_t PostIdSet::find(const Words& words) const
{
    // Multiplications by odd constants spread every bit of both words into the top ones.
    // (contracts/tests/support/colliding_ids.h makes ids that collide under this.)
    const uint64_t mixed = (words.first ^ (words.second * 0x9e3779b97f4a7c15)) * 0xd6e8feb86659fd93;
    const size_t mask = m_slots.size() - 1;
    size_t slot = static_cast<size_t>(mixed >> m_shift);
    ++m_questions;
    // The loop ends because the table is kept at most half full, so a free slot exists. The mask
    // wraps the last slot round to 0.
    while (m_used[slot] && m_slots[slot] != words) {
        slot = (slot + 1) & mask;
        ++m_probes;
    }
    return slot;
}

bool PostIdSet::insert(const PostId& id)
{
    const Words words = words_of(id);
    if (m_in_tree) return m_tree.insert(words).second;
    const size_t slot = find(words);
    if (m_used[slot]) return false;
    m_slots[slot] = words;
    m_used[slot] = 1;
    ++m_count;
    // Of 16 slots the ninth id makes 18 > 16, and the table doubles. The slot index found above is
    // stale after that.
    if (2 * m_count > m_slots.size()) grow();
    if (m_probes > probes_per_question * m_questions + probes_at_least) move_to_tree();
    return true;
}

bool PostIdSet::contains(const PostId& id) const
{
    const Words words = words_of(id);
    if (m_in_tree) return m_tree.contains(words);
    // Read before the possible move below, which empties m_used.
    const bool found = m_used[find(words)] != 0;
    if (m_probes > probes_per_question * m_questions + probes_at_least) move_to_tree();
    return found;
}

void PostIdSet::grow()
{
    std::vector<Words> slots = std::move(m_slots);
    std::vector<uint8_t> used = std::move(m_used);
    m_slots.assign(2 * slots.size(), Words{});
    m_used.assign(2 * used.size(), 0);
    // Must precede the find calls below, which would otherwise pick slots by the old table's size.
    --m_shift;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!used[i]) continue;
        const size_t slot = find(slots[i]);
        m_slots[slot] = slots[i];
        m_used[slot] = 1;
    }
}

void PostIdSet::move_to_tree() const
{
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_used[i]) m_tree.insert(m_slots[i]);
    // From here on find must not be called, as the slots are released; insert and contains test
    // this flag first.
    m_in_tree = true;
    m_slots = {};
    m_used = {};
}

void write_post_ids(kestrune_types::CborWriter& writer, const std::vector<PostId>& ids)
{
    writer.write_array_head(ids.size());
    for (const PostId& id : ids) writer.write_byte_items(id);
}

kestrune::Result<std::vector<PostId>> read_post_ids(CborReader& reader)
{
    auto start = reader.open_list();
    if (!start) return std::move(start).error();
    std::vector<PostId> ids;
    if (start->is_byte_string) {
        // A byte string holds bytes where ids belong: only an empty one is a list.
        auto bytes = start->contents();
        if (bytes.empty()) return ids;
        // The error names the first byte as the item found: a byte string starting with 07 is
        // reported as the unsigned integer 7.
        CborHead first{CborHead::Kind::unsigned_integer, false, bytes[0], 0, 0};
        return kestrune_types::invalid_type_error(first, "an array of length 16");
    }
    for (;;) {
        auto more = reader.next_item(start->array);
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto id = reader.read_byte_array<16>();
        if (!id) return std::move(id).error();
        ids.push_back(*id);
    }
    reader.leave_container();
    return ids;
}

namespace detail {

std::string tuple_expectation(size_t count) { return "a tuple of " + kestrune::decimal_text(count) + " items"; }

kestrune::Result<CborReader::Container> enter_tuple(CborReader& reader, size_t count)
{
    auto start = reader.open_list();
    if (!start) return std::move(start).error();
    if (start->is_byte_string) {
        CborHead found{CborHead::Kind::bytes, false, start->contents().size(), 0, 0};
        return kestrune_types::invalid_type_error(found, tuple_expectation(count));
    }
    return start->array;
}

kestrune::Error tuple_length_error(size_t found, size_t count)
{
    // More items than expected: at least one more was found.
    std::string found_text = found < count ? kestrune::decimal_text(found)
                                           : "more than " + kestrune::decimal_text(count);
    return kestrune::Error("invalid length " + found_text + ", expected " + tuple_expectation(count));
}

}  // namespace detail

}  // namespace contract_support
