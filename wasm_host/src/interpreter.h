// The part of the host that drives wabt's interpreter: one fresh instance per call, the
// buffer protocol, the result record. wabt's interpreter headers do not compile as C++20,
// so this layer is built as C++17 and speaks only standard types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wasm_host::detail {

struct InterpreterSettings {
    uint32_t fuel_global = 0;     // the metering counter's index among the module's globals
    bool exports_set_id = false;
    uint64_t instruction_budget = 0;
    uint64_t memory_bytes = 0;
};

struct InputBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint64_t declared_length = 0;  // what the length prefix says; normally `size`
};

// A completed call's result record, or the reason there is none.
struct CallOutcome {
    bool completed = false;
    uint32_t kind = 0;
    std::vector<uint8_t> data;
    std::string error;
};

class InterpretedModule {
public:
    struct ReadOutcome;
    // Reads a module that was prepared (checked, capped and metered) already.
    static ReadOutcome read(const std::vector<uint8_t>& prepared_module, const InterpreterSettings& settings);

    ~InterpretedModule();

    // Calls the exported operation `name` with one buffer per input, in order.
    CallOutcome call(const char* name, const std::vector<InputBytes>& inputs) const;

    struct Impl;

private:
    explicit InterpretedModule(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

struct InterpretedModule::ReadOutcome {
    std::unique_ptr<InterpretedModule> module;
    std::string error;
};

}  // namespace wasm_host::detail
