// wasm_host_module_source MODULE.wasm OUTPUT.c NAME
//
// Writes the C source of a contract module's compiled form, for building it into a program:
// the module is prepared exactly as the host prepares it with the default limits, and the
// source defines the table `kestrune_compiled_NAME`. Files of wasm2c's land beside OUTPUT.c.
#include "../src/module_compiler.h"
#include "../src/module_preparation.h"

#include <filesystem>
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
    const std::filesystem::path output_dir = output.has_parent_path() ? output.parent_path() : ".";
    auto folder = wasm_host::detail::Folder::open(output_dir);
    if (!folder) {
        std::cerr << "wasm_host_module_source: " << folder.error().chain_text() << "\n";
        return 1;
    }
    const std::string c_file = output.filename().string();
    const std::string wasm_file = std::filesystem::path(c_file).replace_extension(".prepared.wasm").string();
    if (auto wrote = folder->write_file(wasm_file, prepared->module); !wrote) {
        std::cerr << "wasm_host_module_source: " << wrote.error().chain_text() << "\n";
        return 1;
    }
    wasm_host::detail::ModuleSource source;
    source.module_name = argv[3];
    source.table_symbol = std::string("kestrune_compiled_") + argv[3];
    source.exports_set_id = prepared->exports_set_id;
    source.prepared_hash = wasm_host::detail::prepared_hash(prepared->module);
    wasm_host::detail::CommandOptions options;
    options.time_limit = std::chrono::seconds(600);
    auto written = wasm_host::detail::write_module_source(*folder, wasm_file, c_file, source, options);
    if (!written) {
        std::cerr << "wasm_host_module_source: " << written.error().chain_text() << "\n";
        return 1;
    }
    return 0;
}
