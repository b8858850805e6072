// Where the compiled forms of contract modules come from: the ones built into the program,
// and, given a directory, the ones compiled in the background the first time a module is
// loaded (wasm2c, then the system C compiler into a shared object), kept in that directory
// under the hex of the tools' stamp (a BLAKE3 hash of everything besides the module that
// shapes the object: the tools' versions, their flags, the headers) and of a BLAKE3 hash of
// the prepared module. A module without a compiled form runs in the interpreter meanwhile,
// and for good when it cannot be compiled (no C compiler, say). So does every module when the
// directory is not private to this user (owned by another, open to others, a symbolic link):
// code from it is never loaded.
//
// The directory is checked and the tools are asked for their versions once, on the compiling
// thread, when it is first used; modules run interpreted until they have answered. From then
// on the directory is used through the descriptor that was checked, never through its path
// again. Objects under another stamp are removed then, and the directory is kept within a
// size, the objects least recently used going first.
//
//     wasm_host::CompiledModules compiled({.built_in = ..., .cache_dir = data_dir / "compiled"});
//     auto module = wasm_host::ContractModule::load(bytes, limits, &compiled);
//
// Compiled code keeps every bound of the interpreter: it is made from the prepared bytes
// (checked, memory capped, metered), checks every memory access and counts calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct kestrune_compiled_module;

namespace wasm_host {

class CompiledModules {
public:
    struct Settings {
        std::vector<const kestrune_compiled_module*> built_in;
        // Empty: nothing is compiled at run time.
        std::filesystem::path cache_dir;
        std::chrono::seconds compile_time_limit{300};
        // How long each tool may take to tell its version: they answer in milliseconds, and
        // one that hangs keeps only compiled code away meanwhile.
        std::chrono::seconds probe_time_limit{10};
        // The most bytes of objects the directory keeps. The four contracts of this project
        // make objects of 250 to 350 KiB, so this holds some three thousand modules, far more
        // than a node runs, while a client that sends module after module cannot fill the
        // disk.
        uint64_t cache_size_limit = uint64_t(1) << 30;
        // Told, in one line, why compiled code is off for good in this run (the directory is
        // refused, the tools do not answer), from the compiling thread; may be empty.
        std::function<void(const std::string&)> log{};
    };

    explicit CompiledModules(Settings settings);
    // Stops a compile that is running.
    ~CompiledModules();
    CompiledModules(const CompiledModules&) = delete;
    CompiledModules& operator=(const CompiledModules&) = delete;

    // Blocks until the tools have answered and no compile is queued or running.
    void wait_until_idle() const;
    // Why the last compile that failed did; empty when none did.
    std::string last_failure() const;

    struct Impl;

private:
    friend class ContractModule;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace wasm_host
