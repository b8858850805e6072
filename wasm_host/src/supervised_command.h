// Runs a command of the host's (wasm2c, the C compiler) as a child process that cannot outlive
// its bounds nor the process that started it.
//
// A small supervising process, forked first, puts the command in a process group of its own
// under resource limits that every process the command starts inherits (the C compiler's
// driver starts cc1, as and ld), and watches a pipe whose write end only the starting
// process holds. When that pipe reaches its end (the starting process asked it to stop, ran
// out of time, or died, even by SIGKILL) or the command ends, the supervisor kills the whole
// group and reaps every process of it, so nothing of the command is left once run_command
// returns or the starting process is gone.
#pragma once

#include <kestrune/result.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace wasm_host::detail {

struct CommandOptions {
    std::chrono::seconds time_limit{300};
    // Each process of the command gets at most this much CPU time and address space. The
    // contract modules of this project need some 16 s and 300 MiB to compile.
    std::chrono::seconds cpu_limit{120};
    uint64_t address_space_limit = uint64_t(2) << 30;
    // A command still running when this turns true is killed.
    const std::atomic<bool>* stop = nullptr;
    // Where the command's output goes.
    std::filesystem::path log;
};

// Runs argv[0] (found on PATH) with the arguments; an error unless it exits with status 0.
// The command gets no descriptor of the caller's beyond its standard streams: an inherited
// listening socket would outlive a killed node in its compiler and keep a restarted one from
// listening on its port.
kestrune::Result<void> run_command(const std::vector<std::string>& argv, const CommandOptions& options);

}  // namespace wasm_host::detail
