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
};

// Modules loaded once per code and kept; every call bounded by `limits`. Modules this build
// does not carry compiled are compiled in the background into `compiled_dir` (none when it
// is empty). Thread-safe.
class WasmContractRunner final : public ContractRunner {
public:
    explicit WasmContractRunner(wasm_host::Limits limits, std::filesystem::path compiled_dir = {});

    kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code code, View parameters, View state) override;
    kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code code, View parameters, View state, std::span<const wasm_host::StateUpdate> updates) override;
    kestrune::Result<Answer<freenet_api::Bytes>> summarize_state(Code code, View parameters, View state) override;
    kestrune::Result<Answer<freenet_api::Bytes>> get_state_delta(Code code, View parameters, View state,
                                                                 View summary) override;

    // Blocks until the background compiles of the modules loaded so far are done.
    void wait_until_compiled() const { m_compiled.wait_until_idle(); }

private:
    kestrune::Result<std::shared_ptr<const wasm_host::ContractModule>> module_for(Code code);

    const wasm_host::Limits m_limits;
    wasm_host::CompiledModules m_compiled;
    std::mutex m_mutex;
    std::map<freenet_keys::Hash32, std::shared_ptr<const wasm_host::ContractModule>> m_modules;  // by code hash
};

}  // namespace localnode
