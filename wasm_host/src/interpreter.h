// The part of the host that drives wabt's interpreter: one fresh store and instance per
// call. wabt's interpreter headers do not compile as C++20, so this layer is built as C++17
// and speaks only standard types.
#pragma once

#include "call_protocol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wasm_host::detail {

struct InterpreterSettings {
    uint32_t fuel_global = 0;  // the metering counter's index among the module's globals
    bool exports_set_id = false;
    uint64_t instruction_budget = 0;
    uint64_t memory_bytes = 0;
};

class InterpretedModule final : public ModuleEngine {
public:
    struct ReadOutcome;
    // Reads a module that was prepared (checked, capped and metered) already.
    static ReadOutcome read(const std::vector<uint8_t>& prepared_module, const InterpreterSettings& settings);

    ~InterpretedModule() override;

    CallOutcome call(const char* name, const std::vector<InputBytes>& inputs) const override;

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
