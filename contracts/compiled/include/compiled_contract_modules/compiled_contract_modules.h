// The contract modules of this build in compiled form, for wasm_host::CompiledModules.
#pragma once

#include <vector>

struct kestrune_compiled_module;

namespace compiled_contract_modules {

std::vector<const kestrune_compiled_module*> all();

}  // namespace compiled_contract_modules
