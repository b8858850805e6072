#include "log/output.h"

#include "log/format.h"
#include "os/os.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace kestrune_delegate::log {
namespace {

// Standard output, one whole line per write. A failed write (a closed pipe) is dropped: the
// service goes on without its log.
class StdoutSink final : public Sink {
public:
    explicit StdoutSink(bool colour) : m_colour(colour) {}

    void write(const Event& event) override
    {
        const std::string line = format_line(event, m_colour);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

private:
    bool m_colour;
};

constexpr int nothing_enabled = -1;

struct State {
    std::mutex mutex;
    Output output;
    // The most verbose level any target may log at, read without the lock so that disabled
    // events cost one atomic load.
    std::atomic<int> most_verbose{nothing_enabled};
};

State& state()
{
    static State instance;
    return instance;
}

int most_verbose_of(const Output& output)
{
    const auto level = output.filter.most_verbose();
    return output.sink && level ? static_cast<int>(*level) : nothing_enabled;
}

}  // namespace

Output exchange_output(Output output)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::swap(s.output, output);
    s.most_verbose.store(most_verbose_of(s.output), std::memory_order_relaxed);
    return output;
}

bool Logger::enabled(Level level) const
{
    auto& s = state();
    if (static_cast<int>(level) > s.most_verbose.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(s.mutex);
    return s.output.sink && s.output.filter.allows(level, m_target);
}

void Logger::log(Level level, std::string_view message, std::initializer_list<Field> fields) const
{
    auto& s = state();
    if (static_cast<int>(level) > s.most_verbose.load(std::memory_order_relaxed)) return;
    const Event event{std::chrono::system_clock::now(), level, m_target, message, {fields.begin(), fields.size()}};
    std::lock_guard lock(s.mutex);
    if (s.output.sink && s.output.filter.allows(level, m_target)) s.output.sink->write(event);
}

void init_from_env()
{
    auto parsed = Filter::parse(os::utf8_env("KESTRUNE_LOG").value_or(""));
    for (const auto& directive : parsed.skipped) {
        std::fprintf(stderr, "ignoring invalid KESTRUNE_LOG directive %s\n", quote_text(directive).c_str());
    }
    // Colour is for a person at a terminal: output read by a program (the desktop program's
    // relay, a file, a pipe) gets plain lines.
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour = isatty(STDOUT_FILENO) == 1 && (no_color == nullptr || *no_color == '\0');
    exchange_output({std::move(parsed.filter), std::make_shared<StdoutSink>(colour)});
}

}  // namespace kestrune_delegate::log
