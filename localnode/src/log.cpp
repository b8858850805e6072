/*
 * Writes log lines to standard output under a single verbosity threshold. log_from_env boils the
 * KESTRUNE_LOG filter down to that one atomic number, so log_enabled costs a single load.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace localnode {

namespace {

constexpr std::string_view target = "localnode";

// The most verbose level written, or -1 for none.
std::atomic<int> g_most_verbose{static_cast<int>(LogLevel::info)};

}  // namespace

void log_from_env()
{
    const char* setting = std::getenv("KESTRUNE_LOG");
    if (setting == nullptr || *setting == '\0') return;
    const auto parsed = log_filter::Filter::parse(setting);
    for (const auto& directive : parsed.skipped) {
        std::fprintf(stderr, "freenet: ignoring invalid KESTRUNE_LOG directive \"%s\"\n", directive.c_str());
    }
    // Levels run from least to most verbose, so the last one allowed stays: a filter that allows
    // error and warn ends at warn. If none is allowed, -1 remains and nothing is written.
    int most_verbose = -1;
    for (const auto level : {LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug, LogLevel::trace}) {
        if (parsed.filter.allows(level, target)) most_verbose = static_cast<int>(level);
    }
    g_most_verbose.store(most_verbose, std::memory_order_relaxed);
}

bool log_enabled(LogLevel level) { return static_cast<int>(level) <= g_most_verbose.load(std::memory_order_relaxed); }

void log_line(std::string_view line, LogLevel level)
{
    if (!log_enabled(level)) return;
    static std::mutex mutex;
    // Keeps a line and its newline together when several threads log.
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace localnode
