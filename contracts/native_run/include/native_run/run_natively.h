// A contract's operations on its native build, called by the host's Operation the way its
// wasm32 module is called: what the contract tests and the contract fuzz target compare the
// module's answers with.
#pragma once

#include <contract_io/interface.h>
#include <wasm_host/contract_module.h>

namespace native_run {

// The result record of `operation` on the native build `contract`; `third` is the related
// map, the update list or the summary (summarize_state reads none).
inline contract_io::ResultRecord run_natively(const contract_io::Operations& contract, wasm_host::Operation operation,
                                              contract_io::ByteView parameters, contract_io::ByteView state,
                                              contract_io::ByteView third)
{
    switch (operation) {
    case wasm_host::Operation::validate_state:
        return contract_io::run_validate_state(contract, parameters, state, third);
    case wasm_host::Operation::update_state: return contract_io::run_update_state(contract, parameters, state, third);
    case wasm_host::Operation::summarize_state: return contract_io::run_summarize_state(contract, parameters, state);
    case wasm_host::Operation::get_state_delta:
        return contract_io::run_get_state_delta(contract, parameters, state, third);
    }
    return {};
}

}  // namespace native_run
