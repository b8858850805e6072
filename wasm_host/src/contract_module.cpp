/*
 * Loads contract modules and runs their operations, turning raw results into typed answers.
 * Loading rewrites the bytes, then either takes finished compiled code or starts on the
 * interpreter and requests a background compile that is handed the same slot. Each typed operation
 * puts its inputs in a fixed order and goes through call and call_announcing to the engine the
 * slot holds at that moment. decode_for then checks the kind of the raw result before its data is
 * decoded.
 */
#include <wasm_host/contract_module.h>

#include "compiled_modules_impl.h"
#include "engine_slot.h"
#include "interpreter.h"
#include "module_compiler.h"
#include "module_preparation.h"

#include <exception>
#include <string_view>

namespace wasm_host {

using kestrune::Error;

namespace {

const char* export_name_of(Operation operation)
{
    switch (operation) {
    case Operation::validate_state: return "validate_state";
    case Operation::update_state: return "update_state";
    case Operation::summarize_state: return "summarize_state";
    case Operation::get_state_delta: return "get_state_delta";
    }
    return "";
}

// Summarizing takes the parameters and the state; the others take one input more.
size_t input_count_of(Operation operation) { return operation == Operation::summarize_state ? 2 : 3; }

// A failed call passes its error through, so callers hand over the result of call unchecked. Data
// of the wrong kind never reaches `decode`: an update_state that answers kind 3 gives an error
// naming 3 and the expected 2.
template <typename T>
kestrune::Result<Answer<T>> decode_for(Operation operation, kestrune::Result<RawResult> raw,
                                       kestrune::Result<Answer<T>> (*decode)(ByteView))
{
    if (!raw) return std::move(raw).error();
    std::string name = export_name_of(operation);
    uint32_t expected = result_kind_of(operation);
    if (raw->kind != expected) {
        std::string text = "the contract's " + name + " answered a result of kind " + std::to_string(raw->kind) +
                           " instead of " + std::to_string(expected);
        // A mismatched result may still carry a failure the contract reported, which tells more
        // than the kind does; if the data does not decode as one, the message stands without it.
        if (auto failure = decode_failure(raw->data)) text += ", reporting: " + describe(*failure);
        return Error(text);
    }
    return decode(raw->data).context("decoding the result of " + name);
}

}  // namespace

// Summaries and deltas share one decoder, so only these numbers, 3 and 4, tell the two apart.
uint32_t result_kind_of(Operation operation)
{
    switch (operation) {
    case Operation::validate_state: return 0;
    case Operation::update_state: return 2;
    case Operation::summarize_state: return 3;
    case Operation::get_state_delta: return 4;
    }
    return 0;
}

ContractModule::ContractModule(std::shared_ptr<detail::EngineSlot> module) : m_module(std::move(module)) {}
// Moving hands over the slot and leaves the source without one, so a moved-from module must not be
// called.
ContractModule::ContractModule(ContractModule&&) noexcept = default;
ContractModule& ContractModule::operator=(ContractModule&&) noexcept = default;
ContractModule::~ContractModule() = default;

// `compiled` may be null, in which case the module stays on the interpreter.
kestrune::Result<ContractModule> ContractModule::load(ByteView module_bytes, const Limits& limits,
                                                      CompiledModules* compiled)
{
    try {
        auto rewritten = detail::prepare_module(module_bytes, limits);
        if (!rewritten) return std::move(rewritten).error().context("loading the contract module");
        // The slot needs these even when it starts on the interpreter, since run_compiled builds
        // its engine from them later.
        detail::CompiledSettings compiled_settings;
        compiled_settings.exports_set_id = rewritten->exports_set_id;
        compiled_settings.instruction_budget = limits.instruction_budget;
        compiled_settings.memory_bytes = limits.memory_bytes;
        auto slot = std::make_shared<detail::EngineSlot>(compiled_settings);

        // Compiled memories hold at most 65535 pages; a larger limit stays interpreted.
        const bool compilable = compiled && limits.memory_bytes < (uint64_t(65536) << 16);
        detail::Hash hash{};
        // The bound is 65536 << 16 = 4294967296 bytes: a limit of exactly that is not compilable,
        // while one byte less is, and holds 65535 whole pages.
        if (compilable) {
            // Taken from the rewritten bytes, and used both to look up code and to request it.
            hash = detail::prepared_hash(rewritten->module);
            if (auto code = compiled->m_impl->find(hash)) {
                slot->run_compiled(std::move(code));
                return ContractModule(std::move(slot));
            }
        }
        detail::InterpreterSettings settings;
        settings.fuel_global = rewritten->fuel_global;
        settings.exports_set_id = rewritten->exports_set_id;
        settings.instruction_budget = limits.instruction_budget;
        settings.memory_bytes = limits.memory_bytes;
        auto read = detail::InterpretedModule::read(rewritten->module, settings);
        if (!read.module) return Error(read.error).context("loading the contract module");
        // The interpreter must be in place before the request: a compile that finished first would
        // have its engine replaced again by this call.
        slot->interpret(std::move(read.module));
        // Gives the module bytes away, so it has to follow the hashing and the interpreter's
        // reading of them.
        if (compilable) compiled->m_impl->request(hash, std::move(rewritten->module), rewritten->exports_set_id, slot);
        return ContractModule(std::move(slot));
    } catch (const std::exception& failure) {
        return Error(failure.what()).context("loading the contract module");
    }
}

// True only of this moment: a background compile may switch the slot right after.
bool ContractModule::runs_compiled() const { return m_module->runs_compiled(); }

// Announces each input at its real size. The check guards the cast below, where 4294967296 bytes
// would become a length of 0.
kestrune::Result<RawResult> ContractModule::call(Operation operation, std::span<const ByteView> inputs) const
{
    std::vector<uint32_t> lengths;
    for (ByteView input : inputs) {
        if (input.size() > UINT32_MAX) {
            return Error("an input of " + std::to_string(input.size()) + " bytes does not fit a u32 length");
        }
        lengths.push_back(static_cast<uint32_t>(input.size()));
    }
    return call_announcing(operation, inputs, lengths);
}

// An announced length may exceed the bytes given but not fall short of them: 10 bytes announced as
// 64 pass, announced as 9 they are refused.
kestrune::Result<RawResult> ContractModule::call_announcing(Operation operation, std::span<const ByteView> inputs,
                                                            std::span<const uint32_t> declared_lengths) const
{
    if (inputs.size() != input_count_of(operation) || declared_lengths.size() != inputs.size()) {
        return Error(std::string(export_name_of(operation)) + " takes " + std::to_string(input_count_of(operation)) +
                     " inputs, not " + std::to_string(inputs.size()));
    }
    std::vector<detail::InputBytes> buffers;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (declared_lengths[i] < inputs[i].size()) return Error("an input is longer than its announced length");
        buffers.push_back({inputs[i].data(), inputs[i].size(), declared_lengths[i]});
    }
    // current() returns a shared pointer that lives until this statement ends, so the engine
    // survives a switch during the call. The slot's lock is already released when the call runs.
    detail::CallOutcome outcome = m_module->current()->call(export_name_of(operation), buffers);
    if (!outcome.completed) return Error(outcome.error);
    // The counter runs down from the slot's capped budget, so the difference is what was used:
    // 1000 at the start and 400 left give 600.
    return RawResult{outcome.kind, std::move(outcome.data), m_module->instruction_budget() - outcome.fuel_left};
}

kestrune::Result<Answer<Validity>> ContractModule::validate_state(ByteView parameters, ByteView state,
                                                                  ByteView related_map) const
{
    const ByteView inputs[] = {parameters, state, related_map};
    return decode_for(Operation::validate_state, call(Operation::validate_state, inputs), &decode_validate_result);
}

kestrune::Result<Answer<UpdateAnswer>> ContractModule::update_state(ByteView parameters, ByteView state,
                                                                    ByteView update_list) const
{
    const ByteView inputs[] = {parameters, state, update_list};
    return decode_for(Operation::update_state, call(Operation::update_state, inputs), &decode_update_result);
}

kestrune::Result<Answer<Bytes>> ContractModule::summarize_state(ByteView parameters, ByteView state) const
{
    const ByteView inputs[] = {parameters, state};
    return decode_for(Operation::summarize_state, call(Operation::summarize_state, inputs), &decode_bytes_result);
}

kestrune::Result<Answer<Bytes>> ContractModule::get_state_delta(ByteView parameters, ByteView state,
                                                                ByteView summary) const
{
    const ByteView inputs[] = {parameters, state, summary};
    return decode_for(Operation::get_state_delta, call(Operation::get_state_delta, inputs), &decode_bytes_result);
}

}  // namespace wasm_host
