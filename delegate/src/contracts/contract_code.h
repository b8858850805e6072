// Contract packages as the build embeds them: an 8-byte big-endian version (always 0), a
// 32-byte code hash, then the WebAssembly module to the end. Reading one yields the module
// with its code hash computed again; the stored hash is never trusted.
#pragma once

#include <freenet_keys/contract_key.h>
#include <kestrune/result.h>

#include <cstdint>
#include <span>

namespace kestrune_delegate::contracts {

kestrune::Result<freenet_keys::SharedContractCode> load_code(std::span<const std::uint8_t> package);

}  // namespace kestrune_delegate::contracts
