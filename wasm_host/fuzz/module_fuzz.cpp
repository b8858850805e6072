// Arbitrary modules into the host's module preparation, as the stand-in node receives them
// from any local client; a module that loads is then run once for each operation under a small
// instruction budget and memory limit, so that whatever it does ends in an answer or an
// error and never in a crash or a hang of the host.
#include <wasm_host/contract_module.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr wasm_host::Limits fuzz_limits{.instruction_budget = 100'000, .memory_bytes = 1 << 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto module = wasm_host::ContractModule::load(wasm_host::ByteView(data, size), fuzz_limits);
    if (!module) return 0;
    static constexpr std::uint8_t parameters[] = {1, 2, 3};
    static constexpr std::uint8_t state[] = {0xa1, 0x00};
    const wasm_host::Bytes no_updates = wasm_host::encode_update_list({});
    const wasm_host::Bytes no_related = wasm_host::encode_related_map({});
    (void)module->validate_state(parameters, state, no_related);
    (void)module->update_state(parameters, state, no_updates);
    (void)module->summarize_state(parameters, state);
    (void)module->get_state_delta(parameters, state, {});
    return 0;
}
