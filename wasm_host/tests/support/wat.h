// Test modules written in the WebAssembly text format.
#pragma once

#include <wasm_host/interface_codec.h>

#include <string>
#include <string_view>

namespace wasm_host::testing {

// The binary module of `text`; fails the running test (and returns nothing) when the text
// does not compile.
Bytes wat_to_wasm(std::string_view text);

// Bytes written as hexadecimal digits; spaces between them are ignored.
Bytes hex(std::string_view digits);

// The whole contents of a file, for the .wat files next to the tests.
std::string read_text_file(const std::string& path);

}  // namespace wasm_host::testing
