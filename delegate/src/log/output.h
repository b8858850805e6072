// Where events go: the process-wide filter and sink. The standard output sink is installed by
// init_from_env; tests install a capturing sink with log::ScopedCapture.
#pragma once

#include "log/log.h"

#include <log_filter/filter.h>

#include <memory>

namespace kestrune_delegate::log {

using log_filter::Filter;

class Sink {
public:
    virtual ~Sink() = default;
    // Called with the output lock held: one event at a time.
    virtual void write(const Event& event) = 0;
};

struct Output {
    Filter filter;
    std::shared_ptr<Sink> sink;  // none: events are dropped
};

// Installs `output` and returns the one it replaces.
Output exchange_output(Output output);

}  // namespace kestrune_delegate::log
