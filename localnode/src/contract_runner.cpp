/*
 * Carries out contract operations on modules that are loaded once and then shared. Each operation
 * gets its module from module_for, which looks the code's hash up in LoadedModules and loads the
 * module on a miss. The mutex covers that lookup and load but not the operation itself. The
 * operation runs on a shared pointer, so a module evicted or forgotten meanwhile lives until the
 * call using it ends.
 */
#include "contract_runner.h"

#include "log.h"

#include <compiled_contract_modules/compiled_contract_modules.h>

namespace localnode {

using kestrune::Result;

// For 100 KiB of code this gives 512 + 8 * 100 = 1312 KiB, so 49 such modules fit in the default
// 64 MiB.
std::size_t module_weight(std::size_t code_bytes) { return (std::size_t{512} << 10) + 8 * code_bytes; }

LoadedModules::Module LoadedModules::find(const freenet_keys::Hash32& code)
{
    auto it = m_entries.find(code);
    if (it == m_entries.end()) return nullptr;
    // splice relinks the list node without copying it, so the iterator kept in the entry stays
    // valid.
    m_uses.splice(m_uses.begin(), m_uses, it->second.use);
    return it->second.module;
}

void LoadedModules::add(const freenet_keys::Hash32& code, Module module, std::size_t weight)
{
    // emplace does not overwrite: without this, adding a code again would keep the old module,
    // count its weight twice and leave a second node in the list.
    remove(code);
    m_uses.push_front(code);
    m_entries.emplace(code, Entry{std::move(module), weight, m_uses.begin()});
    m_bytes += weight;
    while (m_bytes > m_max_bytes && m_uses.size() > 1) remove(m_uses.back());
}

void LoadedModules::remove(const freenet_keys::Hash32& code)
{
    auto it = m_entries.find(code);
    if (it == m_entries.end()) return;
    m_bytes -= it->second.weight;
    // `code` may refer to the very node erased here, as when add evicts m_uses.back(), so it must
    // not be read after this line.
    m_uses.erase(it->second.use);
    m_entries.erase(it);
}

WasmContractRunner::WasmContractRunner(wasm_host::Limits limits, std::filesystem::path compiled_dir,
                                       std::size_t loaded_bytes)
    : m_limits(limits),
      m_compiled({.built_in = compiled_contract_modules::all(),
                  .cache_dir = std::move(compiled_dir),
                  .log = [](const std::string& line) { log_line(line); }}),
      m_modules(loaded_bytes)
{
}

Result<std::shared_ptr<const wasm_host::ContractModule>> WasmContractRunner::module_for(Code code)
{
    const freenet_keys::Hash32 key = freenet_keys::blake3(code);
    std::lock_guard lock(m_mutex);
    if (auto module = m_modules.find(key)) return module;
    // Loading under the lock means that two callers with the same new code load it once; the
    // second finds it. A failed load adds nothing to m_modules, so the next call tries again.
    auto loaded = wasm_host::ContractModule::load(code, m_limits, &m_compiled);
    if (!loaded) return std::move(loaded).error().context("loading the contract module");
    auto module = std::make_shared<const wasm_host::ContractModule>(std::move(loaded).value());
    m_modules.add(key, module, module_weight(code.size()));
    return module;
}

void WasmContractRunner::forget(Code code)
{
    const freenet_keys::Hash32 key = freenet_keys::blake3(code);
    std::lock_guard lock(m_mutex);
    m_modules.remove(key);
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
