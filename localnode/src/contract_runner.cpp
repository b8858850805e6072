#include "contract_runner.h"

#include "log.h"

#include <compiled_contract_modules/compiled_contract_modules.h>

namespace localnode {

using kestrune::Result;

WasmContractRunner::WasmContractRunner(wasm_host::Limits limits, std::filesystem::path compiled_dir)
    : m_limits(limits),
      m_compiled({.built_in = compiled_contract_modules::all(),
                  .cache_dir = std::move(compiled_dir),
                  .log = [](const std::string& line) { log_line(line); }})
{
}

Result<std::shared_ptr<const wasm_host::ContractModule>> WasmContractRunner::module_for(Code code)
{
    const freenet_keys::Hash32 key = freenet_keys::blake3(code);
    std::lock_guard lock(m_mutex);
    if (auto it = m_modules.find(key); it != m_modules.end()) return it->second;
    auto loaded = wasm_host::ContractModule::load(code, m_limits, &m_compiled);
    if (!loaded) return std::move(loaded).error().context("loading the contract module");
    auto module = std::make_shared<const wasm_host::ContractModule>(std::move(loaded).value());
    m_modules.emplace(key, module);
    return module;
}

Result<Answer<wasm_host::Validity>> WasmContractRunner::validate_state(Code code, View parameters, View state)
{
    auto module = module_for(code);
    if (!module) return std::move(module).error();
    return (*module)->validate_state(parameters, state, wasm_host::encode_related_map({}));
}

Result<Answer<wasm_host::UpdateAnswer>> WasmContractRunner::update_state(
    Code code, View parameters, View state, std::span<const wasm_host::StateUpdate> updates)
{
    auto module = module_for(code);
    if (!module) return std::move(module).error();
    return (*module)->update_state(parameters, state, wasm_host::encode_update_list(updates));
}

Result<Answer<freenet_api::Bytes>> WasmContractRunner::summarize_state(Code code, View parameters, View state)
{
    auto module = module_for(code);
    if (!module) return std::move(module).error();
    return (*module)->summarize_state(parameters, state);
}

Result<Answer<freenet_api::Bytes>> WasmContractRunner::get_state_delta(Code code, View parameters, View state,
                                                                       View summary)
{
    auto module = module_for(code);
    if (!module) return std::move(module).error();
    return (*module)->get_state_delta(parameters, state, summary);
}

}  // namespace localnode
