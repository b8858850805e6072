#include "module_compiler.h"

#include "compiled_abi_text.h"

#include <freenet_keys/blake3.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace wasm_host::detail {

using kestrune::Error;

namespace {

// The module's mangled names, as wasm2c forms them from the module name and export names.
std::string exported(const ModuleSource& source, const std::string& name)
{
    return "Z_" + source.module_name + "Z_" + name;
}

std::string glue_for(const ModuleSource& source)
{
    const std::string instance = "Z_" + source.module_name + "_instance_t";
    std::ostringstream c;
    c << "\n/* The table through which the host calls this module. */\n";
    auto wrapper = [&](const std::string& result, const std::string& name, const std::string& parameters,
                       const std::string& call) {
        c << "static " << result << " kestrune_" << name << "(void* instance" << parameters << ")\n{\n    "
          << (result == "void" ? "" : "return ") << call << ";\n}\n";
    };
    wrapper("void", "instantiate", ", struct Z_freenet_contract_io_instance_t* io",
            "Z_" + source.module_name + "_instantiate((" + instance + "*)instance, io)");
    wrapper("void", "release", "", "Z_" + source.module_name + "_free((" + instance + "*)instance)");
    wrapper("wasm_rt_memory_t*", "memory", "", exported(source, "memory") + "((" + instance + "*)instance)");
    wrapper("uint64_t*", "fuel", "", exported(source, "__kestrune_fuel") + "((" + instance + "*)instance)");
    for (const char* operation : {"validate_state", "update_state", "get_state_delta"}) {
        wrapper("uint64_t", operation, ", uint64_t a, uint64_t b, uint64_t c",
                exported(source, operation) + "((" + instance + "*)instance, a, b, c)");
    }
    wrapper("uint64_t", "summarize_state", ", uint64_t a, uint64_t b",
            exported(source, "summarize_state") + "((" + instance + "*)instance, a, b)");
    wrapper("uint64_t", "initiate_buffer", ", uint32_t capacity",
            exported(source, "__frnt__initiate_buffer") + "((" + instance + "*)instance, capacity)");
    if (source.exports_set_id) {
        wrapper("void", "set_id", ", uint64_t id",
                exported(source, "__frnt_set_id") + "((" + instance + "*)instance, id)");
    }
    c << "\n__attribute__((visibility(\"default\"))) const struct kestrune_compiled_module " << source.table_symbol
      << " = {\n    KESTRUNE_COMPILED_ABI_VERSION,\n    {";
    for (size_t i = 0; i < source.prepared_hash.size(); ++i) c << (i ? ", " : "") << unsigned(source.prepared_hash[i]);
    c << "},\n    sizeof(" << instance << "),\n    Z_" << source.module_name << "_init_module,\n"
      << "    kestrune_instantiate,\n    kestrune_release,\n    kestrune_memory,\n    kestrune_fuel,\n"
      << "    kestrune_validate_state,\n    kestrune_update_state,\n    kestrune_summarize_state,\n"
      << "    kestrune_get_state_delta,\n    kestrune_initiate_buffer,\n    "
      << (source.exports_set_id ? "kestrune_set_id" : "0") << ",\n};\n";
    return c.str();
}

std::string_view as_text(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The C compiler's flags for a module's shared object. Module preparation bounds what makes
// a function's frame large, so that frames stay far below the stack margin the compiled code
// keeps (512 KiB); the compiler refuses, besides, any frame its own temporaries make larger
// than half of it. Without -w, which would silence that refusal too. A constant array rather
// than a static vector: the compile thread of a CompiledModules that lives in a static may
// still read it while the program's statics are destroyed.
constexpr std::array<std::string_view, 7> compile_flags = {"-O2",
                                                           "-fPIC",
                                                           "-shared",
                                                           "-fvisibility=hidden",
                                                           "-ftls-model=initial-exec",
                                                           "-fstack-clash-protection",
                                                           "-Werror=frame-larger-than=262144"};

// Each piece with its length ahead of it, so that no two lists of pieces hash alike.
void add_piece(freenet_keys::Blake3Hasher& hasher, std::string_view piece)
{
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(uint64_t(piece.size()) >> (8 * i));
    hasher.update(length).update({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
}

}  // namespace

kestrune::Result<void> write_module_source(const Folder& folder, const std::string& wasm_file,
                                           const std::string& c_file, const ModuleSource& source,
                                           CommandOptions options)
{
    options.directory = folder.descriptor();
    const std::string generated = std::filesystem::path(c_file).replace_extension(".wasm2c.c").string();
    auto translated = run_command({"wasm2c", wasm_file, "-n", source.module_name, "-o", generated}, options);
    if (!translated) return std::move(translated).error().context("translating the module to C");

    // Moved into place whole: the build writes the sources of several modules into one folder
    // at once, and compiles some of them meanwhile.
    const std::string header = "wasm-rt.h";
    const std::string written = header + "." + std::to_string(getpid());
    if (auto wrote = folder.write_file(written, as_text(wasm_rt_header_text())); !wrote) return wrote;
    if (auto moved = folder.move(written, folder, header); !moved) return moved;

    std::string text =
        "/* Generated by the contract host from a prepared module; do not edit. */\n"
        "#define KESTRUNE_WASM_GENERATED_CODE 1\n";
    text += as_text(compiled_abi_text());
    text += "\n#include \"" + generated + "\"\n";
    text += glue_for(source);
    return folder.write_file(c_file, text);
}

kestrune::Result<void> compile_shared_object(const Folder& folder, const std::string& c_file,
                                             const std::string& shared_object, CommandOptions options)
{
    options.directory = folder.descriptor();
    std::vector<std::string> command = {"cc"};
    command.insert(command.end(), compile_flags.begin(), compile_flags.end());
    command.insert(command.end(), {"-o", shared_object, c_file});
    auto compiled = run_command(command, options);
    if (!compiled) return std::move(compiled).error().context("compiling the module's C");
    return {};
}

std::array<uint8_t, 32> prepared_hash(ByteView prepared_module)
{
    freenet_keys::Blake3Hasher hasher;
    hasher.update(compiled_abi_text()).update(prepared_module);
    return hasher.finalize();
}

kestrune::Result<std::array<uint8_t, 32>> toolchain_stamp(const Folder& scratch, CommandOptions options)
{
    options.directory = scratch.descriptor();
    options.log = "versions.log";
    const std::vector<std::vector<std::string>> questions = {
        {"wasm2c", "--version"}, {"cc", "--version"}, {"cc", "-dumpmachine"}};
    for (const auto& question : questions) {
        auto answered = run_command(question, options);
        if (!answered) return std::move(answered).error().context("asking the compilers for their versions");
    }
    // Far more than the few lines the tools answer.
    auto versions = scratch.read_file(options.log, 1 << 20);
    if (!versions) return std::move(versions).error();

    freenet_keys::Blake3Hasher hasher;
    add_piece(hasher, as_text(compiled_abi_text()));
    add_piece(hasher, as_text(wasm_rt_header_text()));
    add_piece(hasher, *versions);
    for (std::string_view flag : compile_flags) add_piece(hasher, flag);
    return hasher.finalize();
}

}  // namespace wasm_host::detail
