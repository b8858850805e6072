// Runs a contract's operations for the node. The product runs the modules in wabt's
// interpreter (WasmContractRunner); the interface keeps the node's logic apart from how
// modules run.
//
// A call's own failure (module refused, trap, bound exceeded) is a kestrune::Error; a
// contract's answer, refusal included, is the Answer.
#pragma once

#include <freenet_api/messages.h>
#include <kestrune/result.h>
#include <wasm_host/contract_module.h>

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

// Modules loaded once per code and kept; every call bounded by `limits`. Thread-safe.
class WasmContractRunner final : public ContractRunner {
public:
    explicit WasmContractRunner(wasm_host::Limits limits) : m_limits(limits) {}

    kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code code, View parameters, View state) override;
    kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code code, View parameters, View state, std::span<const wasm_host::StateUpdate> updates) override;
    kestrune::Result<Answer<freenet_api::Bytes>> summarize_state(Code code, View parameters, View state) override;
    kestrune::Result<Answer<freenet_api::Bytes>> get_state_delta(Code code, View parameters, View state,
                                                                View summary) override;

private:
    kestrune::Result<std::shared_ptr<const wasm_host::ContractModule>> module_for(Code code);

    const wasm_host::Limits m_limits;
    std::mutex m_mutex;
    std::map<freenet_api::Bytes, std::shared_ptr<const wasm_host::ContractModule>> m_modules;  // by code hash
};

}  // namespace localnode
