// What a ContractModule runs its calls on: the interpreter at first, replaced by the
// compiled code once a background compile has made it. Calls already running keep the
// engine they started on.
#pragma once

#include "compiled_module.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace wasm_host::detail {

class EngineSlot {
public:
    explicit EngineSlot(CompiledSettings settings) : m_settings(settings) {}

    std::shared_ptr<const ModuleEngine> current() const
    {
        std::lock_guard lock(m_mutex);
        return m_engine;
    }

    // What the metering counter starts at in every call.
    uint64_t instruction_budget() const { return std::min<uint64_t>(m_settings.instruction_budget, INT64_MAX); }

    bool runs_compiled() const
    {
        std::lock_guard lock(m_mutex);
        return m_compiled;
    }

    void interpret(std::shared_ptr<const ModuleEngine> interpreter)
    {
        std::lock_guard lock(m_mutex);
        m_engine = std::move(interpreter);
        m_compiled = false;
    }

    void run_compiled(std::shared_ptr<const CompiledCode> code)
    {
        auto engine = std::make_shared<const CompiledModule>(std::move(code), m_settings);
        std::lock_guard lock(m_mutex);
        m_engine = std::move(engine);
        m_compiled = true;
    }

private:
    const CompiledSettings m_settings;
    mutable std::mutex m_mutex;
    std::shared_ptr<const ModuleEngine> m_engine;
    bool m_compiled = false;
};

}  // namespace wasm_host::detail
