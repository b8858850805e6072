#include <wasm_host/interface_codec.h>

#include <cstring>
#include <string_view>

namespace wasm_host {
namespace {

void put_u32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_u64(Bytes& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_bytes(Bytes& out, ByteView bytes)
{
    put_u64(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_id(Bytes& out, const InstanceId& id) { out.insert(out.end(), id.begin(), id.end()); }

// Reads the result data a module wrote; every read checks that the bytes are there.
class Reader {
public:
    explicit Reader(ByteView data) : m_data(data) {}

    std::optional<uint32_t> u32() { return number<uint32_t>(); }
    std::optional<uint64_t> u64() { return number<uint64_t>(); }

    std::optional<uint8_t> u8()
    {
        if (remaining() < 1) return std::nullopt;
        return m_data[m_position++];
    }

    std::optional<Bytes> bytes()
    {
        auto length = u64();
        if (!length || *length > remaining()) return std::nullopt;
        Bytes result(m_data.begin() + m_position, m_data.begin() + m_position + *length);
        m_position += *length;
        return result;
    }

    std::optional<InstanceId> id()
    {
        if (remaining() < 32) return std::nullopt;
        InstanceId result;
        std::memcpy(result.data(), m_data.data() + m_position, 32);
        m_position += 32;
        return result;
    }

    size_t remaining() const { return m_data.size() - m_position; }

private:
    template <typename T>
    std::optional<T> number()
    {
        if (remaining() < sizeof(T)) return std::nullopt;
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= T(m_data[m_position + i]) << (8 * i);
        m_position += sizeof(T);
        return value;
    }

    ByteView m_data;
    size_t m_position = 0;
};

bool is_utf8(const Bytes& text)
{
    size_t i = 0;
    while (i < text.size()) {
        uint8_t lead = text[i];
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (text[i + k] & 0x3F);
        }
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

kestrune::Error malformed(std::string_view what)
{
    return kestrune::Error("malformed result data: " + std::string(what));
}

std::optional<ContractError> read_contract_error(Reader& reader)
{
    auto variant = reader.u32();
    if (!variant || *variant > 5) return std::nullopt;
    ContractError error{static_cast<ContractError::Kind>(*variant), {}};
    bool has_text = *variant == 0 || *variant == 2 || *variant == 5;
    if (has_text) {
        auto text = reader.bytes();
        if (!text || !is_utf8(*text)) return std::nullopt;
        error.text.assign(text->begin(), text->end());
    }
    return error;
}

// Reads the success/failure index, then either the value (through `read_value`) or the
// contract error. Bytes after a complete result are ignored, as a node ignores them.
template <typename T, typename ReadValue>
kestrune::Result<Answer<T>> decode_answer(ByteView data, ReadValue read_value)
{
    Reader reader(data);
    auto index = reader.u32();
    if (!index || *index > 1) return malformed("no success or failure index");
    std::optional<Answer<T>> answer;
    if (*index == 0) {
        auto value = read_value(reader);
        if (!value) return malformed("the success value does not decode");
        answer.emplace(std::move(*value));
    } else {
        auto error = read_contract_error(reader);
        if (!error) return malformed("the contract error does not decode");
        answer.emplace(std::move(*error));
    }
    return std::move(*answer);
}

template <typename T, typename ReadOne>
std::optional<std::vector<T>> read_list(Reader& reader, ReadOne read_one)
{
    auto count = reader.u64();
    if (!count) return std::nullopt;
    std::vector<T> items;
    for (uint64_t i = 0; i < *count; ++i) {
        auto item = read_one(reader);  // each item takes at least one byte, so the loop ends
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace

Bytes encode_update_list(std::span<const StateUpdate> updates)
{
    Bytes out;
    put_u64(out, updates.size());
    for (const StateUpdate& update : updates) {
        using Kind = StateUpdate::Kind;
        Kind kind = update.kind;
        bool related = kind == Kind::related_state || kind == Kind::related_delta || kind == Kind::related_state_and_delta;
        bool has_state = kind != Kind::delta && kind != Kind::related_delta;
        bool has_delta = kind != Kind::state && kind != Kind::related_state;
        put_u32(out, static_cast<uint32_t>(kind));
        if (related) put_id(out, update.related_to);
        if (has_state) put_bytes(out, update.state);
        if (has_delta) put_bytes(out, update.delta);
    }
    return out;
}

Bytes encode_related_map(std::span<const RelatedState> related)
{
    Bytes out;
    put_u64(out, related.size());
    for (const RelatedState& entry : related) {
        put_id(out, entry.id);
        out.push_back(entry.state ? 1 : 0);
        if (entry.state) put_bytes(out, *entry.state);
    }
    return out;
}

std::string describe(const ContractError& error)
{
    switch (error.kind) {
    case ContractError::Kind::deserialization: return "deserialization error: " + error.text;
    case ContractError::Kind::invalid_update: return "invalid update";
    case ContractError::Kind::invalid_update_with_reason: return "invalid update: " + error.text;
    case ContractError::Kind::invalid_state: return "invalid state";
    case ContractError::Kind::invalid_delta: return "invalid delta";
    case ContractError::Kind::other: return error.text;
    }
    return "unknown contract error";
}

kestrune::Result<Answer<Validity>> decode_validate_result(ByteView data)
{
    return decode_answer<Validity>(data, [](Reader& reader) -> std::optional<Validity> {
        auto kind = reader.u32();
        if (!kind || *kind > 2) return std::nullopt;
        Validity validity{static_cast<Validity::Kind>(*kind), {}};
        if (validity.kind == Validity::Kind::requests_related) {
            auto ids = read_list<InstanceId>(reader, [](Reader& r) { return r.id(); });
            if (!ids) return std::nullopt;
            validity.related = std::move(*ids);
        }
        return validity;
    });
}

kestrune::Result<Answer<UpdateAnswer>> decode_update_result(ByteView data)
{
    return decode_answer<UpdateAnswer>(data, [](Reader& reader) -> std::optional<UpdateAnswer> {
        UpdateAnswer answer;
        auto present = reader.u8();
        if (!present || *present > 1) return std::nullopt;
        if (*present == 1) {
            answer.new_state = reader.bytes();
            if (!answer.new_state) return std::nullopt;
        }
        auto related = read_list<RelatedRequest>(reader, [](Reader& r) -> std::optional<RelatedRequest> {
            auto id = r.id();
            auto mode = r.u32();
            // A node knows modes 0 and 1 only and refuses any other.
            if (!id || !mode || *mode > 1) return std::nullopt;
            return RelatedRequest{*id, *mode};
        });
        if (!related) return std::nullopt;
        answer.related = std::move(*related);
        return answer;
    });
}

kestrune::Result<Answer<Bytes>> decode_bytes_result(ByteView data)
{
    return decode_answer<Bytes>(data, [](Reader& reader) { return reader.bytes(); });
}

std::optional<ContractError> decode_failure(ByteView data)
{
    Reader reader(data);
    if (reader.u32() != 1u) return std::nullopt;
    auto error = read_contract_error(reader);
    if (!error) return std::nullopt;
    return error;
}

}  // namespace wasm_host
