// The level filter of a program's log output, read from the KESTRUNE_LOG syntax: comma-separated
// directives, each a bare level ("info") for every target or "target=level" for the targets
// that begin with that module path. The longest matching target directive wins; targets that
// no directive names get the bare level, or errors only when there is none. The delegate
// service and the stand-in node read the same variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace log_filter {

// Most severe first; a filter level lets its own level and the ones before it through.
enum class Level : std::uint8_t { error, warn, info, debug, trace };

class Filter {
public:
    struct Parsed;

    // Errors only, for every target.
    Filter() = default;

    // Levels are case-insensitive and include "off"; directives that cannot be parsed are
    // returned in `skipped`, empty ones are ignored.
    static Parsed parse(std::string_view directives);

    bool allows(Level level, std::string_view target) const;

    // The most verbose level that any target may log at: a cheap first test.
    std::optional<Level> most_verbose() const;

private:
    struct Directive {
        std::string target;
        std::optional<Level> level;  // absent: "off"
    };

    std::optional<Level> m_default = Level::error;
    std::vector<Directive> m_directives;
};

struct Filter::Parsed {
    Filter filter;
    std::vector<std::string> skipped;
};

}  // namespace log_filter
