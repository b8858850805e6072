/*
 * Turns updates, related contracts and contract errors into bytes and back. Writers and readers
 * consult the same predicates to decide which fields follow a variant index, so a change to one
 * predicate moves both directions together. The list functions put a u64 count before the elements
 * and decode through read_counted, which stops at the first element that fails and returns its
 * error instead of a partial list.
 */
#include <contract_io/encoding.h>

#include <kestrune/decimal.h>

namespace contract_io {
namespace {

using kestrune::Error;
using kestrune::Result;

using Kind = UpdateData::Kind;

bool is_related(Kind kind)
{
    return kind == Kind::related_state || kind == Kind::related_delta || kind == Kind::related_state_and_delta;
}
// Both tests work by exclusion, so a value outside the enum would count as having a state and a
// delta; read_update_data therefore checks the index before it casts.
bool has_state(Kind kind) { return kind != Kind::delta && kind != Kind::related_delta; }
bool has_delta(Kind kind) { return kind != Kind::state && kind != Kind::related_state; }

bool has_text(ContractError::Kind kind)
{
    using ErrorKind = ContractError::Kind;
    return kind == ErrorKind::deserialization || kind == ErrorKind::invalid_update_with_reason ||
           kind == ErrorKind::other;
}

// A lower bound for the count check, not the exact minimum: the shortest update also has an 8-byte
// length, 12 bytes in all. With 40 bytes left, a count of 10 passes here, and the elements that do
// not fit fail when they are read.
constexpr std::size_t min_update_bytes = 4;  // a variant index

}  // namespace

void write_update_data(ByteWriter& out, Kind kind, const InstanceId& related_to, ByteView state, ByteView delta)
{
    // A related_delta with a 3-byte delta takes 4 + 32 + 8 + 3 = 47 bytes.
    out.u32(static_cast<uint32_t>(kind));
    if (is_related(kind)) out.fixed(related_to);
    if (has_state(kind)) out.bytes(state);
    if (has_delta(kind)) out.bytes(delta);
}

void write_update_data(ByteWriter& out, const UpdateData& update)
{
    write_update_data(out, update.kind, update.related_to, update.state, update.delta);
}

Result<UpdateData> read_update_data(ByteReader& in)
{
    CONTRACT_IO_TRY(index, in.u32("an update's variant index"));
    // The bound follows the highest Kind value; a new kind must raise it and be placed in the
    // three predicates.
    if (index > 5) return Error("unknown update variant " + kestrune::decimal_text(index) + ", expected 0 to 5");
    UpdateData update;
    update.kind = static_cast<Kind>(index);
    if (is_related(update.kind)) {
        CONTRACT_IO_TRY(id, in.fixed32("a related contract's instance id"));
        update.related_to = id;
    }
    if (has_state(update.kind)) {
        CONTRACT_IO_TRY(state, in.bytes("an update's state"));
        update.state = std::move(state);
    }
    if (has_delta(update.kind)) {
        CONTRACT_IO_TRY(delta, in.bytes("an update's delta"));
        update.delta = std::move(delta);
    }
    return update;
}

void write_related_contract(ByteWriter& out, const InstanceId& id, const std::optional<Bytes>& state)
{
    out.fixed(id);
    // The marker and the value depend on the same test, so they cannot disagree. A present but
    // empty state writes 1 and a zero length, which keeps it distinct from an absent one, written
    // as a single 0.
    if (out.optional(state.has_value())) out.bytes(*state);
}

Result<RelatedContract> read_related_contract(ByteReader& in)
{
    RelatedContract entry;
    CONTRACT_IO_TRY(id, in.fixed32("a related contract's instance id"));
    entry.id = id;
    CONTRACT_IO_TRY(present, in.optional("a related contract's state"));
    if (present) {
        CONTRACT_IO_TRY(state, in.bytes("a related contract's state"));
        entry.state = std::move(state);
    }
    return entry;
}

void write_contract_error(ByteWriter& out, const ContractError& error)
{
    out.u32(static_cast<uint32_t>(error.kind));
    // Text set on a kind that carries none is not written, so it comes back empty after a round
    // trip.
    if (has_text(error.kind)) out.text(error.text);
}

Result<ContractError> read_contract_error(ByteReader& in)
{
    CONTRACT_IO_TRY(index, in.u32("a contract error's kind"));
    if (index > 5) return Error("unknown contract error kind " + kestrune::decimal_text(index) + ", expected 0 to 5");
    ContractError error{static_cast<ContractError::Kind>(index), {}};
    if (has_text(error.kind)) {
        CONTRACT_IO_TRY(text, in.text("a contract error's text"));
        error.text = std::move(text);
    }
    return error;
}

Bytes encode_update_list(std::span<const UpdateData> updates)
{
    ByteWriter out;
    out.u64(updates.size());
    for (const UpdateData& update : updates) write_update_data(out, update);
    return std::move(out).take();
}

Result<std::vector<UpdateData>> decode_update_list(ByteView bytes)
{
    // The reader only views the bytes, but each update copies its state and delta out, so the
    // caller may release the buffer once this returns.
    ByteReader in(bytes);
    return read_counted(in, "the number of updates", min_update_bytes, read_update_data);
}

Bytes encode_related_map(std::span<const RelatedContract> related)
{
    ByteWriter out;
    out.u64(related.size());
    for (const RelatedContract& entry : related) write_related_contract(out, entry.id, entry.state);
    return std::move(out).take();
}

Result<std::vector<RelatedContract>> decode_related_map(ByteView bytes)
{
    ByteReader in(bytes);
    // Here the minimum is exact, a 32-byte id and a one-byte marker: 66 bytes after the count
    // admit at most two entries.
    return read_counted(in, "the number of related contracts", min_related_contract_bytes, read_related_contract);
}

}  // namespace contract_io
