// Feeds arbitrary inputs to the four operations of each contract module through the host,
// and the same inputs to the native build of the same contract code.
//
// Whatever a node hands a module, the module must answer with a result record of a kind
// that fits the operation, within its bounds, and the interpreted module and the native
// build must answer the same bytes. Native coverage guides the search.
//
// Input: byte 0 picks the contract, byte 1 the operation, bytes 2-3 and 4-5 (little-endian)
// the lengths of the parameters and the state (each cut to what is left); the rest is the
// third input (related map, update list or summary).
#include <contract_io/interface.h>
#include <native_run/run_natively.h>
#include <wasm_host/contract_module.h>

#include <content_index_contract/content_index_contract.h>
#include <global_directory_contract/global_directory_contract.h>
#include <post_data_contract/post_data_contract.h>
#include <publisher_profile_contract/publisher_profile_contract.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct Contract {
    wasm_host::ContractModule module;
    const contract_io::Operations& native;
};

wasm_host::ContractModule load(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    wasm_host::Limits limits;
    limits.memory_bytes = uint64_t(64) << 20;
    auto module = wasm_host::ContractModule::load(bytes, limits);
    if (!module) {
        std::fprintf(stderr, "%s: %s\n", path, module.error().chain_text().c_str());
        std::abort();
    }
    return std::move(module).value();
}

std::vector<Contract>& contracts()
{
    static std::vector<Contract> loaded = [] {
        std::vector<Contract> all;
        all.push_back({load(CONTENT_INDEX_WASM), content_index_contract::operations()});
        all.push_back({load(GLOBAL_DIRECTORY_WASM), global_directory_contract::operations()});
        all.push_back({load(PUBLISHER_PROFILE_WASM), publisher_profile_contract::operations()});
        all.push_back({load(POST_DATA_WASM), post_data_contract::operations()});
        return all;
    }();
    return loaded;
}

// Kind 0 answers an unreadable input or an undecodable update list; kind 1 an undecodable
// related map. Anything else must be the operation's own kind.
bool kind_fits(wasm_host::Operation operation, uint32_t kind)
{
    if (kind == wasm_host::result_kind_of(operation) || kind == 0) return true;
    return operation == wasm_host::Operation::validate_state && kind == 1;
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    Contract& contract = contracts()[data[0] % 4];
    auto operation = static_cast<wasm_host::Operation>(data[1] % 4);
    size_t rest = size - 6;
    size_t parameters_size = std::min<size_t>(data[2] | (data[3] << 8), rest);
    size_t state_size = std::min<size_t>(data[4] | (data[5] << 8), rest - parameters_size);
    const uint8_t* at = data + 6;
    contract_io::ByteView parameters(at, parameters_size);
    contract_io::ByteView state(at + parameters_size, state_size);
    contract_io::ByteView third(at + parameters_size + state_size, rest - parameters_size - state_size);

    std::vector<wasm_host::ByteView> inputs = {parameters, state};
    if (operation != wasm_host::Operation::summarize_state) inputs.push_back(third);
    auto interpreted = contract.module.call(operation, inputs);
    if (!interpreted) fail("the module gave no answer", interpreted.error().chain_text());
    if (!kind_fits(operation, interpreted->kind))
        fail("the result kind does not fit", std::to_string(interpreted->kind));

    contract_io::ResultRecord native = native_run::run_natively(contract.native, operation, parameters, state, third);
    if (native.kind != interpreted->kind || native.data != interpreted->data) {
        fail("the module and the native build disagree",
             std::to_string(native.kind) + " vs " + std::to_string(interpreted->kind));
    }
    return 0;
}
