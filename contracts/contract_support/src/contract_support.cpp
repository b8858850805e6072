#include <contract_support/contract_support.h>

#include <kestrune/decimal.h>

#include <algorithm>
#include <string>

namespace contract_support {

using kestrune_types::CborHead;
using kestrune_types::CborReader;

const Bytes* state_or_delta_of(const contract_io::UpdateData& update)
{
    switch (update.kind) {
    case contract_io::UpdateData::Kind::state: return &update.state;
    case contract_io::UpdateData::Kind::delta: return &update.delta;
    default: return nullptr;
    }
}

PostIdKey key_of(const PostId& id)
{
    PostIdKey key;
    for (size_t i = 0; i < 8; ++i) {
        key.high = (key.high << 8) | id[i];
        key.low = (key.low << 8) | id[8 + i];
    }
    return key;
}

std::vector<PostIdKey> sorted_keys(const std::vector<PostId>& ids)
{
    std::vector<PostIdKey> keys;
    keys.reserve(ids.size());
    for (const PostId& id : ids) keys.push_back(key_of(id));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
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
