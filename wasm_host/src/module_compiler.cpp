#include "module_compiler.h"

#include "compiled_abi_text.h"

#include <freenet_keys/blake3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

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

kestrune::Result<void> write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) return Error("writing " + path.string() + " failed");
    return {};
}

}  // namespace

kestrune::Result<void> run_command(const std::vector<std::string>& argv, const CommandOptions& options)
{
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string log = options.log.empty() ? std::string("/dev/null") : options.log.string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The command gets nothing else of ours: an inherited listening socket would outlive a
    // killed node in its compiler and keep a restarted one from listening on its port.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Error("starting " + argv[0] + " failed: " + std::strerror(spawned));

    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return Error(argv[0] + ": waiting for it failed: " + std::strerror(errno));
        bool stopped = options.stop && options.stop->load();
        if (stopped || std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return Error(argv[0] + (stopped ? " was stopped"
                                            : " ran past its time limit of " +
                                                  std::to_string(options.time_limit.count()) + " s"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                        : "ended by signal " + std::to_string(WTERMSIG(status));
    return Error(argv[0] + " " + how + (options.log.empty() ? "" : " (its output is in " + log + ")"));
}

kestrune::Result<void> write_module_source(const std::filesystem::path& wasm_file, const std::filesystem::path& c_file,
                                           const ModuleSource& source, const CommandOptions& options)
{
    std::filesystem::path generated = c_file;
    generated.replace_extension(".wasm2c.c");
    auto translated = run_command({"wasm2c", wasm_file.string(), "-n", source.module_name, "-o", generated.string()},
                                  options);
    if (!translated) return std::move(translated).error().context("translating the module to C");

    const auto header = compiled_abi_text();
    std::string text =
        "/* Generated by the contract host from a prepared module; do not edit. */\n"
        "#define KESTRUNE_WASM_GENERATED_CODE 1\n";
    text.append(reinterpret_cast<const char*>(header.data()), header.size());
    text += "\n#include \"" + generated.filename().string() + "\"\n";
    text += glue_for(source);
    return write_file(c_file, text);
}

kestrune::Result<void> compile_shared_object(const std::filesystem::path& c_file,
                                             const std::filesystem::path& shared_object, const CommandOptions& options)
{
    auto compiled = run_command({"cc", "-O2", "-fPIC", "-shared", "-fvisibility=hidden", "-ftls-model=initial-exec",
                                 "-fstack-clash-protection", "-w", "-o", shared_object.string(), c_file.string()},
                                options);
    if (!compiled) return std::move(compiled).error().context("compiling the module's C");
    return {};
}

std::array<uint8_t, 32> prepared_hash(ByteView prepared_module)
{
    freenet_keys::Blake3Hasher hasher;
    hasher.update(compiled_abi_text()).update(prepared_module);
    return hasher.finalize();
}

}  // namespace wasm_host::detail
