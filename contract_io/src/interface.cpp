#include <contract_io/interface.h>

#include <contract_io/encoding.h>

namespace contract_io {
namespace {

constexpr uint32_t kind_validate = 0;
constexpr uint32_t kind_validate_related_failure = 1;
constexpr uint32_t kind_update = 2;
constexpr uint32_t kind_summarize = 3;
constexpr uint32_t kind_delta = 4;

using kestrune::Error;

// Failure index 1, then the contract error.
Bytes failure_data(const ContractError& error)
{
    ByteWriter out;
    out.u32(1);
    write_contract_error(out, error);
    return std::move(out).take();
}

// Success index 0, then what `write_value` writes, at most `value_size` bytes; or the failure.
// Made once at its full size: a state can be a large part of the module's memory.
template <typename T, typename WriteValue>
Bytes answer_data(const Outcome<T>& outcome, std::size_t value_size, WriteValue write_value)
{
    if (const auto* error = std::get_if<ContractError>(&outcome)) return failure_data(*error);
    ByteWriter out(4 + value_size);
    out.u32(0);
    write_value(out, std::get<T>(outcome));
    return std::move(out).take();
}

Bytes bytes_answer_data(const Outcome<Bytes>& outcome)
{
    const auto* value = std::get_if<Bytes>(&outcome);
    return answer_data(outcome, value ? 8 + value->size() : 0,
                       [](ByteWriter& out, const Bytes& value) { out.bytes(value); });
}

ResultRecord decoding_failure(uint32_t kind, const Error& error)
{
    return {kind, failure_data(ContractError::deserialization(error.chain_text()))};
}

// The update list's bytes, when the caller hands them over, are released once decoded, and
// the decoded list once the contract has answered: an update can carry a whole state, which
// would otherwise be held twice more while the new one is written and placed.
ResultRecord update_state(const Operations& contract, ByteView parameters, ByteView state, ByteView updates,
                          Bytes* owned_updates)
{
    auto decoded = decode_update_list(updates);
    if (owned_updates) Bytes().swap(*owned_updates);
    if (!decoded) return decoding_failure(kind_validate, decoded.error());
    auto outcome = contract.update(parameters, state, *decoded);
    std::vector<UpdateData>().swap(*decoded);
    // A new state is always present, and no related contracts are asked for.
    const auto* new_state = std::get_if<Bytes>(&outcome);
    const std::size_t size = new_state ? 1 + 8 + new_state->size() + 8 : 0;
    return {kind_update, answer_data(outcome, size, [](ByteWriter& out, const Bytes& new_state) {
                out.u8(1);
                out.bytes(new_state);
                out.u64(0);
            })};
}

}  // namespace

ResultRecord run_validate_state(const Operations& contract, ByteView parameters, ByteView state, ByteView related)
{
    auto decoded = decode_related_map(related);
    if (!decoded) return decoding_failure(kind_validate_related_failure, decoded.error());
    auto outcome = contract.validate(parameters, state, *decoded);
    return {kind_validate, answer_data(outcome, 4, [](ByteWriter& out, Validity validity) {
                out.u32(static_cast<uint32_t>(validity));
            })};
}

ResultRecord run_update_state(const Operations& contract, ByteView parameters, ByteView state, ByteView updates)
{
    return update_state(contract, parameters, state, updates, nullptr);
}

ResultRecord run_update_state(const Operations& contract, ByteView parameters, ByteView state, Bytes&& updates)
{
    return update_state(contract, parameters, state, updates, &updates);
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
