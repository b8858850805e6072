/*
 * Turns a directive string into a default level and a list of target prefixes with levels, then
 * answers whether a record may be logged. Parsing never fails as a whole: a directive it cannot
 * use is set aside as text and the rest still apply. An absent level means "off" throughout, and
 * queries leave the filter unchanged.
 */
#include <log_filter/filter.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace log_filter {
namespace {

struct LevelName {
    std::string_view name;
    std::optional<Level> level;
};

constexpr std::array<LevelName, 6> level_names{{
    {"off", std::nullopt},
    {"error", Level::error},
    {"warn", Level::warn},
    {"info", Level::info},
    {"debug", Level::debug},
    {"trace", Level::trace},
}};

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts matter since tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The level named by `word`: present with a value for a level, present without one for "off".
std::optional<std::optional<Level>> parse_level(std::string_view word)
{
    for (const auto& entry : level_names) {
        // The returned level is wrapped once more, so "off" gives a present result holding no
        // level, distinct from the nullopt below for an unknown word.
        if (equals_ignoring_case(word, entry.name)) return entry.level;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool is_plain_target(std::string_view target)
{
    return !target.empty() && target.find_first_of(" \t[]{}=\"") == std::string_view::npos;
}

// Severe levels have the smaller values: a limit of warn (1) passes error (0) and stops info (2).
bool level_allows(std::optional<Level> limit, Level level) { return limit && level <= *limit; }

}  // namespace

Filter::Parsed Filter::parse(std::string_view directives)
{
    Parsed parsed;
    Filter& filter = parsed.filter;
    bool have_default = false;
    while (!directives.empty()) {
        const auto comma = directives.find(',');
        const auto directive = trim(directives.substr(0, comma));
        directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
        if (directive.empty()) continue;

        const auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            // Tests whether the word was recognised, not whether it holds a level, so "off" is
            // taken too. A later bare level replaces an earlier one.
            if (const auto level = parse_level(directive)) {
                filter.m_default = *level;
                have_default = true;
                continue;
            }
        } else {
            const auto target = trim(directive.substr(0, equals));
            // Splitting at the first equals sign leaves "b=info" as the level of "a=b=info", which
            // is no level, so the directive is skipped.
            const auto level = parse_level(trim(directive.substr(equals + 1)));
            if (level && is_plain_target(target)) {
                filter.m_directives.push_back({std::string(target), *level});
                continue;
            }
        }
        parsed.skipped.emplace_back(directive);
    }
    if (!have_default) filter.m_default = Level::error;
    return parsed;
}

bool Filter::allows(Level level, std::string_view target) const
{
    const Directive* best = nullptr;
    for (const auto& directive : m_directives) {
        if (!target.starts_with(directive.target)) continue;
        // Two matching prefixes of equal length are the same text, so >= lets the later of
        // repeated directives win: "a=info,a=debug" gives debug.
        if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
    }
    // A matching directive replaces the default even when it is stricter, so "info,a=off" silences
    // a.
    return level_allows(best ? best->level : m_default, level);
}

std::optional<Level> Filter::most_verbose() const
{
    std::optional<Level> most = m_default;
    for (const auto& directive : m_directives) {
        // Directives that are "off" cannot raise the result: "warn,a=debug,b=off" gives debug. It
        // is empty when the default and every directive are off.
        if (directive.level && (!most || *directive.level > *most)) most = directive.level;
    }
    return most;
}

}  // namespace log_filter
