// The text of compiled_abi.h, which every generated module source starts with (the build
// embeds the file, so that the host and the code it generates read the same header).
#pragma once

#include <cstdint>
#include <span>

namespace wasm_host::detail {

std::span<const std::uint8_t> compiled_abi_text();

}  // namespace wasm_host::detail
