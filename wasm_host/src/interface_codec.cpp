/*
 * Turns the bytes a contract call hands back into typed answers, each holding either a value or
 * the contract's own error. The public result decoders pass a reader for their value type to
 * decode_answer, which reads the leading index, picks the branch and builds the Answer. A failed
 * Result means that the bytes could not be read, while a contract error that decodes is a
 * successful Result. decode_failure reads the same layout but looks only for the error.
 */
#include <wasm_host/interface_codec.h>

#include <contract_io/byte_io.h>
#include <contract_io/encoding.h>

#include <string_view>

namespace wasm_host {
namespace {

using contract_io::ByteReader;

kestrune::Error malformed(std::string_view what)
{
    return kestrune::Error("malformed result data: " + std::string(what));
}

// Reads the success/failure index, then either the value (through `read_value`) or the
// contract error. Bytes after a complete result are ignored, as a node ignores them.
template <typename T, typename ReadValue>
kestrune::Result<Answer<T>> decode_answer(ByteView data, ReadValue read_value)
{
    ByteReader reader(data);
    auto index = reader.u32("the success or failure index");
    // 0 picks the value and 1 the contract error; 2 or more picks neither and is refused here, as
    // is data too short for an index.
    if (!index || *index > 1) return malformed("no success or failure index");
    // Starts empty because the branch decides what the answer is built from. Each branch fills it
    // or returns, so the dereference at the end always finds a value.
    std::optional<Answer<T>> answer;
    if (*index == 0) {
        kestrune::Result<T> value = read_value(reader);
        // The reader's own message is dropped, so a refusal such as "unknown validity" reaches the
        // caller as this text.
        if (!value) return malformed("the success value does not decode");
        answer.emplace(std::move(*value));
    } else {
        auto error = contract_io::read_contract_error(reader);
        if (!error) return malformed("the contract error does not decode");
        answer.emplace(std::move(*error));
    }
    return std::move(*answer);
}

}  // namespace

std::string describe(const ContractError& error)
{
    // No default case, so a compiler that warns about unhandled enumerators points here when a
    // kind is added.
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
    return decode_answer<Validity>(data, [](ByteReader& reader) -> kestrune::Result<Validity> {
        CONTRACT_IO_TRY(kind, reader.u32("the validity"));
        // Must come before the cast, which would accept numbers that name no kind: 2 passes, 3 is
        // refused. The cast ties the enumerators' values to the numbers in the data.
        if (kind > 2) return kestrune::Error("unknown validity");
        Validity validity{static_cast<Validity::Kind>(kind), {}};
        if (validity.kind == Validity::Kind::requests_related) {
            CONTRACT_IO_TRY(ids, contract_io::read_counted(reader, "the requested contracts", 32, [](ByteReader& r) {
                                return r.fixed32("a requested contract");
                            }));
            validity.related = std::move(ids);
        }
        return validity;
    });
}

kestrune::Result<Answer<UpdateAnswer>> decode_update_result(ByteView data)
{
    return decode_answer<UpdateAnswer>(data, [](ByteReader& reader) -> kestrune::Result<UpdateAnswer> {
        UpdateAnswer answer;
        CONTRACT_IO_TRY(present, reader.optional("the new state"));
        if (present) {
            CONTRACT_IO_TRY(new_state, reader.bytes("the new state"));
            answer.new_state = std::move(new_state);
        }
        // Follows the state whether or not one was present. An entry takes 36 bytes: a 32-byte id
        // and a 4-byte mode.
        CONTRACT_IO_TRY(
            related, contract_io::read_counted(reader, "the requested contracts", 36,
                                               [](ByteReader& r) -> kestrune::Result<RelatedRequest> {
                                                   CONTRACT_IO_TRY(id, r.fixed32("a requested contract"));
                                                   CONTRACT_IO_TRY(mode, r.u32("a requested contract's mode"));
                                                   // A node knows modes 0 and 1 only and refuses any other.
                                                   if (mode > 1)
                                                       return kestrune::Error("unknown mode of a requested contract");
                                                   return RelatedRequest{id, mode};
                                               }));
        answer.related = std::move(related);
        return answer;
    });
}

kestrune::Result<Answer<Bytes>> decode_bytes_result(ByteView data)
{
    return decode_answer<Bytes>(data, [](ByteReader& reader) { return reader.bytes("the answer"); });
}

std::optional<ContractError> decode_failure(ByteView data)
{
    ByteReader reader(data);
    auto index = reader.u32("the success or failure index");
    // Success and unreadable data both give nullopt, so an empty answer does not prove that the
    // call succeeded.
    if (!index || *index != 1) return std::nullopt;
    auto error = contract_io::read_contract_error(reader);
    if (!error) return std::nullopt;
    return std::move(*error);
}

}  // namespace wasm_host
