// Turns a prepared module into native code: wasm2c writes its C, the host adds the header
// the runtime and the code agree on and the table of the module's functions, and the
// system C compiler makes a shared object of it. The commands run without a shell, from an
// argument vector, bounded (see supervised_command.h).
#pragma once

#include <wasm_host/contract_module.h>

#include "folder.h"
#include "supervised_command.h"

#include <array>
#include <string>
#include <vector>

namespace wasm_host::detail {

struct ModuleSource {
    std::string module_name;   // a C identifier, unique within one program
    std::string table_symbol;  // the name of the module's kestrune_compiled_module
    bool exports_set_id = false;
    std::array<uint8_t, 32> prepared_hash{};
};

// Writes `c_file` for the prepared module bytes in `wasm_file`, and beside it wasm2c's files
// (named after it) and wasm-rt.h; all of them names in `folder`, where the commands run.
kestrune::Result<void> write_module_source(const Folder& folder, const std::string& wasm_file,
                                           const std::string& c_file, const ModuleSource& source,
                                           CommandOptions options);

// Compiles the source written by write_module_source into a shared object in the same folder.
kestrune::Result<void> compile_shared_object(const Folder& folder, const std::string& c_file,
                                             const std::string& shared_object, CommandOptions options);

// The hash by which compiled forms of a prepared module are known: BLAKE3 of the header the
// host and the generated code share and of the prepared bytes, so that a compiled form made
// against another version of that header is never taken for this one.
std::array<uint8_t, 32> prepared_hash(ByteView prepared_module);

// What shapes a compiled object besides the prepared module: the header the runtime and the
// code share, the wasm-rt.h it is compiled against, the versions of wasm2c and of the C
// compiler, the compiler's target and its flags. Asks the tools, each within the options' time
// limit (their answers land in `scratch`), so it costs a few commands: worked out once per
// process.
kestrune::Result<std::array<uint8_t, 32>> toolchain_stamp(const Folder& scratch, CommandOptions options);

}  // namespace wasm_host::detail
