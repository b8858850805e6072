// Runs a contract's operations three times: through its real wasm32 module in the host's
// interpreter, through the same module compiled ahead of time, and natively through the
// same code compiled for the host; fails the test when the result records differ. Tests
// then read the (common) answer.
#pragma once

#include <contract_io/interface.h>
#include <wasm_host/contract_module.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace contract_tests {

using wasm_host::Bytes;
using wasm_host::ByteView;
using wasm_host::ContractError;
using wasm_host::RawResult;
using wasm_host::StateUpdate;
using wasm_host::Validity;

class ContractUnderTest {
public:
    ContractUnderTest(const std::string& wasm_path, const contract_io::Operations& native);

    // The result record of one operation; `third` is the related map, update list or summary.
    RawResult run(wasm_host::Operation operation, ByteView parameters, ByteView state, ByteView third = {}) const;

    // The answers of the four operations, each of the kind that fits it (a test failure
    // otherwise). validate passes an empty related map.
    wasm_host::Answer<Validity> validate(ByteView parameters, ByteView state) const;
    wasm_host::Answer<Bytes> update(ByteView parameters, ByteView state, const std::vector<StateUpdate>& updates) const;
    wasm_host::Answer<Bytes> summarize(ByteView parameters, ByteView state) const;
    wasm_host::Answer<Bytes> delta(ByteView parameters, ByteView state, ByteView summary) const;

    // The module in the interpreter, and compiled.
    const wasm_host::ContractModule& module() const { return m_module; }
    const wasm_host::ContractModule& compiled_module() const { return m_compiled; }

private:
    wasm_host::ContractModule m_module;
    wasm_host::ContractModule m_compiled;
    const contract_io::Operations& m_native;
};

// The contracts' modules, loaded once per test program.
const ContractUnderTest& content_index();
const ContractUnderTest& global_directory();
const ContractUnderTest& publisher_profile();
const ContractUnderTest& post_data();

// Update lists with one or more state updates.
StateUpdate state_update(Bytes state);
StateUpdate delta_update(Bytes delta);

// The value of an answer; a test failure (and an empty value) when it is a contract error.
template <typename T>
T value_of(const wasm_host::Answer<T>& answer)
{
    if (const auto* error = std::get_if<ContractError>(&answer)) {
        ADD_FAILURE() << "the contract answered: " << wasm_host::describe(*error);
        return T{};
    }
    return std::get<T>(answer);
}

// The contract error of an answer; a test failure when it is a value.
template <typename T>
ContractError error_of(const wasm_host::Answer<T>& answer)
{
    if (const auto* error = std::get_if<ContractError>(&answer)) return *error;
    ADD_FAILURE() << "the contract answered a value where an error was expected";
    return {};
}

}  // namespace contract_tests
