// Runs a command of the host's (wasm2c, the C compiler) as a child process that cannot outlive
// its bounds nor the process that started it.
//
// A small supervising process, forked first, puts the command in a process group of its own
// under resource limits that every process the command starts inherits (the C compiler's
// driver starts cc1, as and ld), and watches a pipe whose write end only the starting
// process holds. When that pipe reaches its end (the starting process asked it to stop, ran
// out of time, or died, even by SIGKILL) or the command ends, the supervisor kills the whole
// group and then every other process descended from the command (it is their subreaper, so
// one that left the group, with setsid say, becomes its child once its parent dies), and reaps
// them all, so nothing of the command is left once run_command returns or the starting
// process is gone.
//
// The supervisor sits in a process group of its own and ignores the signals a terminal or a
// shell sends a job (SIGHUP, SIGINT, SIGQUIT, SIGTERM, the stop signals) and SIGPIPE: those
// end the starting process, and the lifeline's end then ends the command. Should the
// supervisor itself be killed (SIGKILL), the command dies with it (its parent-death signal),
// and the starting process, seeing the supervisor gone without its report, kills the
// command's group. Not reached then: a process of the command that left its group, and, when
// the starting process is killed as well, the command's other processes (cc1 of a cc).
#pragma once

#include <kestrune/result.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // So is one for which this, asked as often, says its result is no longer wanted.
    std::function<bool()> abandoned;
    // The command's working directory, as a descriptor (-1: the caller's). Relative paths in
    // the arguments and in `log` are taken from it.
    int directory = -1;
    // Where the command's output goes.
    std::filesystem::path log;
};

// Runs argv[0] (found on PATH) with the arguments; an error unless it exits with status 0.
// The command gets no descriptor of the caller's beyond its standard streams: an inherited
// listening socket would outlive a killed node in its compiler and keep a restarted one from
// listening on its port.
kestrune::Result<void> run_command(const std::vector<std::string>& argv, const CommandOptions& options);

}  // namespace wasm_host::detail
