// Runs a contract's operations for the node. The product runs the modules through
// wasm_host (WasmContractRunner): the contract modules of this build compiled ahead of time,
// any other module in the interpreter until its background compile is done; the interface
// keeps the node's logic apart from how modules run.
//
// A call's own failure (module refused, trap, bound exceeded) is a kestrune::Error; a
// contract's answer, refusal included, is the Answer.
#pragma once

#include <freenet_api/messages.h>
#include <freenet_keys/blake3.h>
#include <kestrune/result.h>
#include <wasm_host/compiled_modules.h>
#include <wasm_host/contract_module.h>

#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace localnode {

using wasm_host::Answer;

class ContractRunner {
public:
    virtual ~ContractRunner() = default;

    using Code = std::span<const std::uint8_t>;
    using View = std::span<const std::uint8_t>;

    virtual kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code code, View parameters, View state) = 0;
    virtual kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code code, View parameters, View state, std::span<const wasm_host::StateUpdate> updates) = 0;
    virtual kestrune::Result<Answer<freenet_api::Bytes>> summarize_state(Code code, View parameters, View state) = 0;
    virtual kestrune::Result<Answer<freenet_api::Bytes>> get_state_delta(Code code, View parameters, View state,
                                                                         View summary) = 0;

    // The node keeps no contract of this code (its PUT was refused): whatever was loaded for
    // it need not be kept.
    virtual void forget(Code) {}
};

// Modules loaded once per code and kept while they fit `loaded_bytes` (what each one is
// reckoned to hold, see module_weight), the least recently used going first; a forgotten
// code's module goes at once. Every call bounded by `limits`. Modules this build does not
// carry compiled are compiled in the background into `compiled_dir` (none when it is empty).
// Thread-safe.
// What a module is reckoned to hold once loaded: its code several times over (the prepared
// module, the interpreter's form of it) and a fixed part (the instance's setup, the compiled
// object once made), about half a MiB for a small contract.
std::size_t module_weight(std::size_t code_bytes);

// Loaded modules by code hash, bounded by their total weight; the least recently used goes
// first. Not thread-safe.
class LoadedModules {
public:
    using Module = std::shared_ptr<const wasm_host::ContractModule>;

    explicit LoadedModules(std::size_t max_bytes) : m_max_bytes(max_bytes) {}

    // The module of `code`, now the most recently used; nothing when none is loaded.
    Module find(const freenet_keys::Hash32& code);
    // Keeps `module` as the most recently used, then lets go of the least recently used others
    // until the total fits (a module alone above the bound is still kept, until the next).
    void add(const freenet_keys::Hash32& code, Module module, std::size_t weight);
    void remove(const freenet_keys::Hash32& code);

    std::size_t size() const { return m_entries.size(); }
    std::size_t bytes() const { return m_bytes; }

private:
    struct Entry {
        Module module;
        std::size_t weight = 0;
        std::list<freenet_keys::Hash32>::iterator use;
    };

    const std::size_t m_max_bytes;
    std::size_t m_bytes = 0;
    std::list<freenet_keys::Hash32> m_uses;  // most recently used first
    std::map<freenet_keys::Hash32, Entry> m_entries;
};

class WasmContractRunner final : public ContractRunner {
public:
    // Some hundred modules of a small contract, or dozens of large ones.
    static constexpr std::size_t default_loaded_bytes = std::size_t{64} << 20;

    explicit WasmContractRunner(wasm_host::Limits limits, std::filesystem::path compiled_dir = {},
                                std::size_t loaded_bytes = default_loaded_bytes);

    kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code code, View parameters, View state) override;
    kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code code, View parameters, View state, std::span<const wasm_host::StateUpdate> updates) override;
    kestrune::Result<Answer<freenet_api::Bytes>> summarize_state(Code code, View parameters, View state) override;
    kestrune::Result<Answer<freenet_api::Bytes>> get_state_delta(Code code, View parameters, View state,
                                                                 View summary) override;
    void forget(Code code) override;

    // Blocks until the background compiles of the modules loaded so far are done.
    void wait_until_compiled() const { m_compiled.wait_until_idle(); }

private:
    kestrune::Result<std::shared_ptr<const wasm_host::ContractModule>> module_for(Code code);

    const wasm_host::Limits m_limits;
    wasm_host::CompiledModules m_compiled;
    std::mutex m_mutex;
    LoadedModules m_modules;  // under m_mutex
};

}  // namespace localnode
