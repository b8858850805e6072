// The headers every generated module source is compiled with, as the build embeds them, so
// that the host and the code it generates read the same ones: compiled_abi.h, which each
// source starts with, and the wasm-rt.h this program's runtime was built against, written
// beside each source.
#pragma once

#include <cstdint>
#include <span>

namespace wasm_host::detail {

std::span<const std::uint8_t> compiled_abi_text();
std::span<const std::uint8_t> wasm_rt_header_text();

}  // namespace wasm_host::detail
