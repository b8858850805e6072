// Arbitrary result data, as a contract module may hand it back, into the host's decoders of
// each operation's result. Data that holds a contract's failure reads as that same failure
// whichever operation it answers.
#include <wasm_host/interface_codec.h>

#include <cstddef>
#include <cstdint>

namespace {

using namespace wasm_host;

template <typename T>
void require_failure(const kestrune::Result<Answer<T>>& answer, const ContractError& failure)
{
    if (!answer) __builtin_trap();
    const auto* error = std::get_if<ContractError>(&*answer);
    if (error == nullptr || !(*error == failure)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    const auto validity = decode_validate_result(input);
    const auto update = decode_update_result(input);
    const auto bytes = decode_bytes_result(input);
    if (const auto failure = decode_failure(input)) {
        require_failure(validity, *failure);
        require_failure(update, *failure);
        require_failure(bytes, *failure);
        (void)describe(*failure);
    }
    return 0;
}
