// Runs a contract module the way a Freenet node does: compiled to native code where a
// compiled form is at hand (see compiled_modules.h), in wabt's interpreter otherwise. Both
// ways give the same results under the same bounds.
//
//     auto module = wasm_host::ContractModule::load(wasm_bytes);          // once
//     auto answer = module->update_state(parameters, state, encode_update_list(updates));
//
// Each input is handed over in a buffer made by the module's `__frnt__initiate_buffer`
// with a capacity of min(64 KiB, length + 4): the u32 length, then as much input as fits;
// when the module asks for more through `__frnt__fill_buffer`, both positions go back to 0,
// the next piece is written and its size returned, 0 once everything was delivered.
// `__frnt_set_id` is called (when exported) before the operation.
//
// Every call runs in a fresh instance of the module, so nothing one call leaves in the
// module's memory reaches the next one, and calls on one ContractModule may run on several
// threads at once. Every call is bounded: the module gets an instruction budget and a memory
// limit, and a module that loops forever, exhausts its memory, traps or answers something
// that does not fit the operation makes the call fail with an error, never hangs or crashes
// the host.
#pragma once

#include <wasm_host/compiled_modules.h>
#include <wasm_host/interface_codec.h>

#include <kestrune/result.h>

#include <memory>
#include <span>

namespace wasm_host {

namespace detail {
class EngineSlot;
}

struct Limits {
    // The number of instructions one call may execute: each straight stretch of the module's
    // code is charged its instructions as it starts (charges themselves are free).
    uint64_t instruction_budget = 2'000'000'000;
    // The most linear memory a module may grow to (rounded down to whole 64 KiB pages).
    uint64_t memory_bytes = uint64_t(256) << 20;
};

enum class Operation { validate_state, update_state, summarize_state, get_state_delta };

// A result record as the module wrote it: its kind and its data.
struct RawResult {
    uint32_t kind = 0;
    Bytes data;
    // What the meter charged the call, for benchmarks that count a contract's cost.
    uint64_t instructions_charged = 0;
};

// The result kind that belongs to each operation.
uint32_t result_kind_of(Operation operation);

class ContractModule {
public:
    // Checks the module's imports (only `freenet_contract_io.__frnt__fill_buffer`) and
    // exports (`memory` and the five functions with their signatures, `__frnt_set_id`
    // optionally) and prepares it for running. With `compiled`, calls run on its compiled
    // form of the module when it has one, or will once a background compile has made it.
    static kestrune::Result<ContractModule> load(ByteView module_bytes, const Limits& limits = {},
                                                 CompiledModules* compiled = nullptr);

    ContractModule(ContractModule&&) noexcept;
    ContractModule& operator=(ContractModule&&) noexcept;
    ~ContractModule();

    kestrune::Result<Answer<Validity>> validate_state(ByteView parameters, ByteView state, ByteView related_map) const;
    kestrune::Result<Answer<UpdateAnswer>> update_state(ByteView parameters, ByteView state,
                                                        ByteView update_list) const;
    kestrune::Result<Answer<Bytes>> summarize_state(ByteView parameters, ByteView state) const;
    kestrune::Result<Answer<Bytes>> get_state_delta(ByteView parameters, ByteView state, ByteView summary) const;

    // The call without decoding: the inputs in argument order (two for summarize_state,
    // three otherwise) and the result record the module returned, whatever its kind.
    kestrune::Result<RawResult> call(Operation operation, std::span<const ByteView> inputs) const;

    // For testing how a module copes with a node that stops short: each input announces
    // `declared_lengths[i]` bytes (at least its size) but only its own bytes arrive, and
    // the refill after the last of them reports 0.
    kestrune::Result<RawResult> call_announcing(Operation operation, std::span<const ByteView> inputs,
                                                std::span<const uint32_t> declared_lengths) const;

    // Whether calls run on compiled code now (rather than in the interpreter).
    bool runs_compiled() const;

private:
    explicit ContractModule(std::shared_ptr<detail::EngineSlot> module);

    std::shared_ptr<detail::EngineSlot> m_module;
};

}  // namespace wasm_host
