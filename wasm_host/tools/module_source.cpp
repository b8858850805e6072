// wasm_host_module_source MODULE.wasm OUTPUT.c NAME
//
// Writes the C source of a contract module's compiled form, for building it into a program:
// the module is prepared exactly as the host prepares it with the default limits, and the
// source defines the table `kestrune_compiled_NAME`. Files of wasm2c's land beside OUTPUT.c.
#include "../src/module_compiler.h"
#include "../src/module_preparation.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: wasm_host_module_source MODULE.wasm OUTPUT.c NAME\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    const wasm_host::Bytes bytes((std::istreambuf_iterator<char>(input)), {});
    if (!input.eof() && !input) {
        std::cerr << "wasm_host_module_source: cannot read " << argv[1] << "\n";
        return 1;
    }
    auto prepared = wasm_host::detail::prepare_module(bytes, wasm_host::Limits{});
    if (!prepared) {
        std::cerr << "wasm_host_module_source: " << argv[1] << ": " << prepared.error().chain_text() << "\n";
        return 1;
    }
    const std::filesystem::path output = argv[2];
    std::filesystem::path wasm_file = output;
    wasm_file.replace_extension(".prepared.wasm");
    {
        std::ofstream file(wasm_file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(prepared->module.data()),
                   static_cast<std::streamsize>(prepared->module.size()));
        if (!file.flush()) {
            std::cerr << "wasm_host_module_source: cannot write " << wasm_file << "\n";
            return 1;
        }
    }
    wasm_host::detail::ModuleSource source;
    source.module_name = argv[3];
    source.table_symbol = std::string("kestrune_compiled_") + argv[3];
    source.exports_set_id = prepared->exports_set_id;
    source.prepared_hash = wasm_host::detail::prepared_hash(prepared->module);
    wasm_host::detail::CommandOptions options;
    options.time_limit = std::chrono::seconds(600);
    auto written = wasm_host::detail::write_module_source(wasm_file, output, source, options);
    if (!written) {
        std::cerr << "wasm_host_module_source: " << written.error().chain_text() << "\n";
        return 1;
    }
    return 0;
}
