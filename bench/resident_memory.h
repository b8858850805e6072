// The resident memory of another process, as the memory benchmarks read it from /proc.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace bench {

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or 0 when it cannot be read.
inline long status_kib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

inline long resident_kib(pid_t pid) { return status_kib(pid, "VmRSS"); }

// Lets the peak resident memory (VmHWM) of `pid` start again from what it holds now.
inline void restart_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

inline double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Samples the resident memory until it has stayed within 64 KiB of one figure for two seconds
// (or a minute passed), and answers the last sample. Not until it stands still to the page: a
// process with timers of its own may keep taking a page now and then (the stand-in node's
// sanitizer builds take a few KiB a second with a peer linked), and would hold every caller
// for the whole minute; the bounds measured with this are many MiB.
inline long settled_kib(pid_t pid)
{
    using namespace std::chrono_literals;
    constexpr long still_kib = 64;
    long last = resident_kib(pid);
    long anchor = last;
    auto changed = std::chrono::steady_clock::now();
    const auto deadline = changed + 60s;
    while (std::chrono::steady_clock::now() < deadline && std::chrono::steady_clock::now() - changed < 2s) {
        std::this_thread::sleep_for(100ms);
        last = resident_kib(pid);
        if (last > anchor + still_kib || last < anchor - still_kib) {
            anchor = last;
            changed = std::chrono::steady_clock::now();
        }
    }
    return last;
}

}  // namespace bench
