/*
 * Loads each contract's wasm file twice, once for the interpreter and once in its built-in
 * compiled form, and pairs both with the native operations. The typed methods encode their third
 * input, pass it to run, which compares the three result records, and hand the record to fitting,
 * which checks its kind and decodes it. Disagreements are recorded as test failures without
 * stopping the test, while a module that cannot be loaded as asked aborts the program.
 */
#include "contract_under_test.h"

#include <compiled_contract_modules/compiled_contract_modules.h>
#include <content_index_contract/content_index_contract.h>
#include <global_directory_contract/global_directory_contract.h>
#include <post_data_contract/post_data_contract.h>
#include <publisher_profile_contract/publisher_profile_contract.h>

#include <native_run/run_natively.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace contract_tests {
namespace {

wasm_host::CompiledModules& built_in_modules()
{
    // Built on the first call and shared by every later load that asks for the compiled form.
    static wasm_host::CompiledModules compiled({.built_in = compiled_contract_modules::all(), .cache_dir = {}});
    return compiled;
}

// The module from `path`, interpreted or in its compiled form built into the tests.
wasm_host::ContractModule load(const std::string& path, bool compiled)
{
    std::ifstream file(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), {});
    auto module = wasm_host::ContractModule::load(bytes, {}, compiled ? &built_in_modules() : nullptr);
    if (!module) {
        ADD_FAILURE() << path << ": " << module.error().chain_text();
        // ADD_FAILURE only records the failure and execution goes on, but without a module there
        // is nothing to return.
        std::abort();
    }
    // Without this check, a module that fell back to the interpreter would be compared with itself
    // in run, and the comparison would prove nothing.
    if (module->runs_compiled() != compiled) {
        ADD_FAILURE() << path << (compiled ? " has no compiled form built in" : " runs compiled");
        std::abort();
    }
    return std::move(module).value();
}

// Decodes a raw record with the decoder of its operation. A wrong kind is recorded and decoding is
// still tried; data that does not decode becomes a ContractError of kind other, so the caller
// still gets an answer to read.
template <typename T>
wasm_host::Answer<T> fitting(wasm_host::Operation operation, const RawResult& raw,
                             kestrune::Result<wasm_host::Answer<T>> (*decode)(ByteView))
{
    EXPECT_EQ(raw.kind, wasm_host::result_kind_of(operation));
    auto answer = decode(raw.data);
    if (!answer) {
        ADD_FAILURE() << answer.error().chain_text();
        return ContractError{ContractError::Kind::other, "undecodable"};
    }
    return std::move(answer).value();
}

}  // namespace

// The native operations are held by reference, so the object passed in must outlive this one.
ContractUnderTest::ContractUnderTest(const std::string& wasm_path, const contract_io::Operations& native)
    : m_module(load(wasm_path, false)), m_compiled(load(wasm_path, true)), m_native(native)
{
}

RawResult ContractUnderTest::run(wasm_host::Operation operation, ByteView parameters, ByteView state,
                                 ByteView third) const
{
    std::vector<ByteView> inputs = {parameters, state};
    // The module takes two inputs for summarize_state and three for the other operations; the
    // native run is handed the third in either case.
    if (operation != wasm_host::Operation::summarize_state) inputs.push_back(third);
    auto interpreted = m_module.call(operation, inputs);
    if (!interpreted) {
        ADD_FAILURE() << interpreted.error().chain_text();
        // Without an interpreted record there is nothing to compare the other two runs with, so
        // they are skipped.
        return {};
    }
    contract_io::ResultRecord native = native_run::run_natively(m_native, operation, parameters, state, third);
    EXPECT_EQ(interpreted->kind, native.kind) << "the module and the native build disagree";
    EXPECT_EQ(interpreted->data, native.data) << "the module and the native build disagree";
    auto compiled = m_compiled.call(operation, inputs);
    if (!compiled) {
        // A failed compiled run is recorded, yet the interpreted record is still returned.
        ADD_FAILURE() << "compiled: " << compiled.error().chain_text();
    } else {
        EXPECT_EQ(compiled->kind, interpreted->kind) << "the compiled and the interpreted module disagree";
        EXPECT_EQ(compiled->data, interpreted->data) << "the compiled and the interpreted module disagree";
    }
    // The move has to follow the comparisons above, which read this record.
    return std::move(interpreted).value();
}

wasm_host::Answer<Validity> ContractUnderTest::validate(ByteView parameters, ByteView state) const
{
    // run takes views, so the encoded map must stay alive until the call returns.
    const Bytes no_related = wasm_host::encode_related_map({});
    auto operation = wasm_host::Operation::validate_state;
    return fitting(operation, run(operation, parameters, state, no_related), &wasm_host::decode_validate_result);
}

wasm_host::Answer<Bytes> ContractUnderTest::update(ByteView parameters, ByteView state,
                                                   const std::vector<StateUpdate>& updates) const
{
    auto operation = wasm_host::Operation::update_state;
    // The encoded list is a temporary that lives to the end of this full expression, by which time
    // run has finished with its view.
    auto answer = fitting(operation, run(operation, parameters, state, wasm_host::encode_update_list(updates)),
                          &wasm_host::decode_update_result);
    if (auto* error = std::get_if<ContractError>(&answer)) return *error;
    const auto& modification = std::get<wasm_host::UpdateAnswer>(answer);
    // The contracts tested here must ask for no related contracts and must answer with a new
    // state; a missing one is a failure and reads as empty bytes.
    EXPECT_TRUE(modification.related.empty());
    EXPECT_TRUE(modification.new_state.has_value());
    return modification.new_state.value_or(Bytes{});
}

wasm_host::Answer<Bytes> ContractUnderTest::summarize(ByteView parameters, ByteView state) const
{
    auto operation = wasm_host::Operation::summarize_state;
    return fitting(operation, run(operation, parameters, state), &wasm_host::decode_bytes_result);
}

wasm_host::Answer<Bytes> ContractUnderTest::delta(ByteView parameters, ByteView state, ByteView summary) const
{
    auto operation = wasm_host::Operation::get_state_delta;
    return fitting(operation, run(operation, parameters, state, summary), &wasm_host::decode_bytes_result);
}

const ContractUnderTest& content_index()
{
    // A function-local static loads the module on first use, so a test program loads only the
    // contracts its tests call for; the three functions below work alike.
    static const ContractUnderTest contract(CONTENT_INDEX_WASM, content_index_contract::operations());
    return contract;
}

const ContractUnderTest& global_directory()
{
    static const ContractUnderTest contract(GLOBAL_DIRECTORY_WASM, global_directory_contract::operations());
    return contract;
}

const ContractUnderTest& publisher_profile()
{
    static const ContractUnderTest contract(PUBLISHER_PROFILE_WASM, publisher_profile_contract::operations());
    return contract;
}

const ContractUnderTest& post_data()
{
    static const ContractUnderTest contract(POST_DATA_WASM, post_data_contract::operations());
    return contract;
}

// The initializers follow StateUpdate's member order, with the state third and the delta fourth;
// the members that do not apply stay empty.
StateUpdate state_update(Bytes state) { return {StateUpdate::Kind::state, {}, std::move(state), {}}; }
StateUpdate delta_update(Bytes delta) { return {StateUpdate::Kind::delta, {}, {}, std::move(delta)}; }

}  // namespace contract_tests
