/*
 * Translates between the node's byte encoding and the typed arguments and answers of a contract's
 * four operations. For validate and update, a Reader first decodes the related map or update list,
 * and the operation runs only if that succeeds; parameters, state and summary pass through as raw
 * bytes. A Writer then puts a 32-bit success or failure index before the payload, and the result
 * is returned in a ResultRecord beside its kind. Integers are little-endian, and byte strings
 * carry a 64-bit length in front.
 */
#include <contract_io/interface.h>

#include <kestrune/decimal.h>

#include <string_view>

namespace contract_io {
namespace {

constexpr uint32_t kind_validate = 0;
constexpr uint32_t kind_validate_related_failure = 1;
constexpr uint32_t kind_update = 2;
constexpr uint32_t kind_summarize = 3;
constexpr uint32_t kind_delta = 4;

using kestrune::Error;

// Reads the node's encoding; every read names what it was reading when the input ends.
class Reader {
public:
    explicit Reader(ByteView bytes) : m_bytes(bytes) {}

    kestrune::Result<uint64_t> u64(std::string_view what) { return number<uint64_t>(what); }
    kestrune::Result<uint32_t> u32(std::string_view what) { return number<uint32_t>(what); }

    kestrune::Result<uint8_t> u8(std::string_view what)
    {
        if (remaining() < 1) return ended(what);
        return m_bytes[m_position++];
    }

    kestrune::Result<Bytes> bytes(std::string_view what)
    {
        auto length = u64(what);
        if (!length) return std::move(length).error();
        // Tested before the addition, since a length near 2^64 would wrap m_position or reach past
        // the view. With 5 bytes left, a length of 5 passes and 6 is an error.
        if (*length > remaining()) {
            return Error("the length " + kestrune::decimal_text(*length) + " of " + std::string(what) +
                         " exceeds the " + kestrune::decimal_text(remaining()) + " bytes that follow");
        }
        Bytes result(m_bytes.begin() + m_position, m_bytes.begin() + m_position + *length);
        m_position += *length;
        return result;
    }

    kestrune::Result<InstanceId> id(std::string_view what)
    {
        if (remaining() < 32) return ended(what);
        InstanceId result;
        for (size_t i = 0; i < 32; ++i) result[i] = m_bytes[m_position + i];
        m_position += 32;
        return result;
    }

    // The subtraction cannot wrap: each read checks what is left before it moves m_position, so
    // the position never passes the end.
    size_t remaining() const { return m_bytes.size() - m_position; }

private:
    template <typename T>
    kestrune::Result<T> number(std::string_view what)
    {
        if (remaining() < sizeof(T)) return ended(what);
        T value = 0;
        // Lowest byte first: 2c 01 00 00 gives 0x2c + (0x01 << 8) = 300. The byte is widened to T
        // before the shift, which reaches 56 for a 64-bit number.
        for (size_t i = 0; i < sizeof(T); ++i) value |= T(m_bytes[m_position + i]) << (8 * i);
        m_position += sizeof(T);
        return value;
    }

    // A read that runs out has not moved m_position, so the message gives the offset where the
    // item began: after one u64, a u32 cut short is reported at byte 8.
    Error ended(std::string_view what) const
    {
        return Error("the input ends at byte " + kestrune::decimal_text(m_position) + " inside " + std::string(what));
    }

    ByteView m_bytes;
    size_t m_position = 0;
};

class Writer {
public:
    void u32(uint32_t value) { number(value); }
    void u64(uint64_t value) { number(value); }
    void u8(uint8_t value) { m_bytes.push_back(value); }
    void bytes(ByteView value)
    {
        u64(value.size());
        m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    }
    // Moves the buffer out, so this belongs last among the calls on a Writer.
    Bytes take() { return std::move(m_bytes); }

private:
    template <typename T>
    void number(T value)
    {
        for (size_t i = 0; i < sizeof(T); ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    Bytes m_bytes;
};

// Failure index 1, then the contract error.
Bytes failure_data(const ContractError& error)
{
    Writer out;
    out.u32(1);
    out.u32(static_cast<uint32_t>(error.kind));
    using Kind = ContractError::Kind;
    // These kinds carry a text; another kind ends after its number. A deserialization error with a
    // 3-byte text takes 4 + 4 + 8 + 3 = 19 bytes.
    if (error.kind == Kind::deserialization || error.kind == Kind::invalid_update_with_reason ||
        error.kind == Kind::other) {
        out.bytes(ByteView(reinterpret_cast<const uint8_t*>(error.text.data()), error.text.size()));
    }
    return out.take();
}

// Success index 0, then what `write_value` writes; or the failure.
template <typename T, typename WriteValue>
Bytes answer_data(const Outcome<T>& outcome, WriteValue write_value)
{
    if (const auto* error = std::get_if<ContractError>(&outcome)) return failure_data(*error);
    Writer out;
    out.u32(0);
    write_value(out, std::get<T>(outcome));
    return out.take();
}

Bytes bytes_answer_data(const Outcome<Bytes>& outcome)
{
    return answer_data(outcome, [](Writer& out, const Bytes& value) { out.bytes(value); });
}

ResultRecord decoding_failure(uint32_t kind, const Error& error)
{
    return {kind, failure_data(ContractError::deserialization(error.chain_text()))};
}

}  // namespace

kestrune::Result<std::vector<UpdateData>> decode_update_list(ByteView bytes)
{
    Reader in(bytes);
    auto count = in.u64("the number of updates");
    if (!count) return std::move(count).error();
    // Nothing is reserved from the count: it comes from the input, and a huge one would claim
    // memory before the first update is read. This way the list grows only with updates that were
    // really there.
    std::vector<UpdateData> updates;
    for (uint64_t i = 0; i < *count; ++i) {  // every update takes at least 4 bytes, so this ends
        auto index = in.u32("an update's variant index");
        if (!index) return std::move(index).error();
        // Must come before the cast below, so that the kind is made only from an index of 0 to 5.
        if (*index > 5) {
            return Error("unknown update variant " + kestrune::decimal_text(*index) + ", expected 0 to 5");
        }
        UpdateData update;
        update.kind = static_cast<UpdateData::Kind>(*index);
        using Kind = UpdateData::Kind;
        bool related = *index >= 3;
        // Each flag rules out the two kinds that lack that part, so a kind named in neither line
        // has both, its state read before its delta. Kind::delta gives has_state false and
        // has_delta true, so only one byte string is read.
        bool has_state = update.kind != Kind::delta && update.kind != Kind::related_delta;
        bool has_delta = update.kind != Kind::state && update.kind != Kind::related_state;
        if (related) {
            auto id = in.id("a related contract's instance id");
            if (!id) return std::move(id).error();
            update.related_to = *id;
        }
        if (has_state) {
            auto state = in.bytes("an update's state");
            if (!state) return std::move(state).error();
            update.state = std::move(*state);
        }
        if (has_delta) {
            auto delta = in.bytes("an update's delta");
            if (!delta) return std::move(delta).error();
            update.delta = std::move(*delta);
        }
        updates.push_back(std::move(update));
    }
    return updates;
}

kestrune::Result<std::vector<RelatedContract>> decode_related_map(ByteView bytes)
{
    Reader in(bytes);
    auto count = in.u64("the number of related contracts");
    if (!count) return std::move(count).error();
    std::vector<RelatedContract> related;
    for (uint64_t i = 0; i < *count; ++i) {  // every entry takes at least 33 bytes
        RelatedContract entry;
        auto id = in.id("a related contract's instance id");
        if (!id) return std::move(id).error();
        entry.id = *id;
        auto present = in.u8("a related contract's state marker");
        if (!present) return std::move(present).error();
        // A marker of 0 means that no state follows, not even a length: the entry ends after 32 +
        // 1 = 33 bytes and entry.state stays as constructed.
        if (*present > 1) {
            return Error("invalid state marker " + kestrune::decimal_text(*present) + ", expected 0 or 1");
        }
        if (*present == 1) {
            auto state = in.bytes("a related contract's state");
            if (!state) return std::move(state).error();
            entry.state = std::move(*state);
        }
        related.push_back(std::move(entry));
    }
    return related;
}

ResultRecord run_validate_state(const Operations& contract, ByteView parameters, ByteView state, ByteView related)
{
    auto decoded = decode_related_map(related);
    if (!decoded) return decoding_failure(kind_validate_related_failure, decoded.error());
    auto outcome = contract.validate(parameters, state, *decoded);
    // An invalid state is still a successful answer: index 0, then the number of the Validity, 8
    // bytes in all. Index 1 is for a ContractError.
    return {kind_validate,
            answer_data(outcome, [](Writer& out, Validity validity) { out.u32(static_cast<uint32_t>(validity)); })};
}

ResultRecord run_update_state(const Operations& contract, ByteView parameters, ByteView state, ByteView updates)
{
    auto decoded = decode_update_list(updates);
    if (!decoded) return decoding_failure(kind_validate, decoded.error());
    auto outcome = contract.update(parameters, state, *decoded);
    // A new state is always present, and no related contracts are asked for.
    return {kind_update, answer_data(outcome, [](Writer& out, const Bytes& new_state) {
                // For a new state of 5 bytes the whole answer takes 4 + 1 + 8 + 5 + 8 = 26 bytes,
                // the index included.
                out.u8(1);
                out.bytes(new_state);
                out.u64(0);
            })};
}

ResultRecord run_summarize_state(const Operations& contract, ByteView parameters, ByteView state)
{
    return {kind_summarize, bytes_answer_data(contract.summarize(parameters, state))};
}

ResultRecord run_get_state_delta(const Operations& contract, ByteView parameters, ByteView state, ByteView summary)
{
    return {kind_delta, bytes_answer_data(contract.delta(parameters, state, summary))};
}

ResultRecord input_read_failure(const std::string& description)
{
    return {kind_validate, failure_data(ContractError::other("streaming read failed: " + description))};
}

}  // namespace contract_io
