// Test support: records the events logged while a ScopedCapture lives, in place of the
// process's output. Captures do not nest across threads; one test at a time owns the output.
#pragma once

#include "log/log.h"
#include "log/output.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune_delegate::log {

struct CapturedEvent {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // name, value as given
    std::string line;                                         // the line as written without colour, time included

    std::optional<std::string> field(std::string_view name) const;
};

class ScopedCapture {
public:
    // `filter` in KESTRUNE_LOG syntax; by default everything is captured.
    explicit ScopedCapture(std::string_view filter = "trace");
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<CapturedEvent> events() const;
    // The events whose message is `message`.
    std::vector<CapturedEvent> events_with(std::string_view message) const;

private:
    class Recorder;
    std::shared_ptr<Recorder> m_recorder;
    Output m_previous;
};

}  // namespace kestrune_delegate::log
