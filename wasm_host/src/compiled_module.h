// Contract modules compiled to native code by wasm2c and the C compiler: built into the
// program, or loaded from a shared object the host compiled. One fresh instance per call,
// driven by the same call protocol as the interpreter.
#pragma once

#include "call_protocol.h"

#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

struct kestrune_compiled_module;

namespace wasm_host::detail {

using Hash = std::array<uint8_t, 32>;

// The code of a compiled module and what keeps it loaded: a shared object stays loaded while
// a CompiledCode holds it, and is unloaded when the last one goes.
class CompiledCode {
public:
    // A module linked into the program.
    static std::shared_ptr<const CompiledCode> built_in(const kestrune_compiled_module& table);
    // A shared object the host compiled; refused unless it is of this build's kind and made
    // from the prepared module `expected`.
    static kestrune::Result<std::shared_ptr<const CompiledCode>> load(const std::filesystem::path& shared_object,
                                                                      const Hash& expected);
    ~CompiledCode();
    CompiledCode(const CompiledCode&) = delete;
    CompiledCode& operator=(const CompiledCode&) = delete;

    const kestrune_compiled_module& table() const { return m_table; }
    Hash hash() const;

private:
    CompiledCode(const kestrune_compiled_module& table, void* library);

    const kestrune_compiled_module& m_table;
    void* m_library;  // dlopen handle, closed with this; null when linked in
};

struct CompiledSettings {
    bool exports_set_id = false;
    uint64_t instruction_budget = 0;
    uint64_t memory_bytes = 0;
};

class CompiledModule final : public ModuleEngine {
public:
    CompiledModule(std::shared_ptr<const CompiledCode> code, CompiledSettings settings);

    CallOutcome call(const char* name, const std::vector<InputBytes>& inputs) const override;

private:
    std::shared_ptr<const CompiledCode> m_code;
    CompiledSettings m_settings;
};

}  // namespace wasm_host::detail
