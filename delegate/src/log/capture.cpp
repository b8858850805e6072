/*
 * Swaps the process's log output for an in-memory recorder and puts the old one back at the end.
 * Logged events reach the recorder as a sink, and readers get copies of what it holds, so they can
 * look while other threads still log.
 */
#include "log/capture.h"

#include "log/format.h"

#include <mutex>

namespace kestrune_delegate::log {

class ScopedCapture::Recorder final : public Sink {
public:
    void write(const Event& event) override
    {
        // Event holds views and a span, so their contents are copied into owned strings to outlast
        // the call.
        CapturedEvent captured{event.level,
                               std::string(event.target),
                               std::string(event.message),
                               {},
                               format_line(event, /*colour=*/false)};
        for (const auto& field : event.fields) captured.fields.emplace_back(field.name(), field.value());
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(captured));
    }

    std::vector<CapturedEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedEvent> m_events;
};

std::optional<std::string> CapturedEvent::field(std::string_view name) const
{
    for (const auto& [field_name, value] : fields) {
        if (field_name == name) return value;
    }
    return std::nullopt;
}

// The recorder must exist before the exchange that installs it; the members' declaration order
// ensures this.
ScopedCapture::ScopedCapture(std::string_view filter)
    : m_recorder(std::make_shared<Recorder>()), m_previous(exchange_output({Filter::parse(filter).filter, m_recorder}))
{
}

ScopedCapture::~ScopedCapture() { exchange_output(std::move(m_previous)); }

std::vector<CapturedEvent> ScopedCapture::events() const { return m_recorder->events(); }

std::vector<CapturedEvent> ScopedCapture::events_with(std::string_view message) const
{
    std::vector<CapturedEvent> matching;
    // This walks a copy, so moving events out leaves the recorder's own list whole.
    for (auto& event : m_recorder->events()) {
        if (event.message == message) matching.push_back(std::move(event));
    }
    return matching;
}

}  // namespace kestrune_delegate::log
