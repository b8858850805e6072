// Structured logging of the delegate service: one line per event on standard output, with
// time, level, target (the module path), a fixed message and name=value fields.
//
// Each module keeps one Logger for its target. A module whose one file logs keeps it in that
// file's anonymous namespace; where several files of a module log, they share it from a header
// of the module (keys/logger.h), since the build may compile a module's files joined as one:
//
//     namespace { const log::Logger logger{"kestrune_delegate::keys"}; }
//     logger.warn("identity file is in the old unencrypted format - migrating to encrypted storage");
//     logger.info("delegate IPC listening (loopback only)", {log::Field::display("addr", address)});
//     logger.error("startup unlock failed - ...", {log::Field::error(result.error())});
//
// Events below the level that KESTRUNE_LOG lets through for the target cost one filter check.
// Every function here is thread-safe; each event is written as one whole line.
#pragma once

#include <kestrune/result.h>
#include <log_filter/filter.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kestrune_delegate::log {

// Most severe first, the levels of the KESTRUNE_LOG filter.
using log_filter::Level;

// One name=value pair of an event, its value already turned into text.
class Field {
public:
    enum class Kind : std::uint8_t {
        number,   // written bare: port=47100
        display,  // written bare, terminal control characters escaped: addr=127.0.0.1:47021
        text,     // written in double quotes with backslash escapes: dir="/tmp/data"
    };

    template <std::integral T>
    static Field number(std::string_view name, T value)
    {
        if constexpr (std::same_as<T, bool>)
            return Field(name, Kind::display, value ? "true" : "false");
        else
            return Field(name, Kind::number, std::to_string(value));
    }
    static Field display(std::string_view name, std::string_view value) { return Field(name, Kind::display, value); }
    static Field text(std::string_view name, std::string_view value) { return Field(name, Kind::text, value); }
    // The field `error`: the outermost message of the error, for display; causes stay out.
    static Field error(const kestrune::Error& error) { return Field("error", Kind::display, error.message()); }

    const std::string& name() const { return m_name; }
    Kind kind() const { return m_kind; }
    const std::string& value() const { return m_value; }

private:
    Field(std::string_view name, Kind kind, std::string_view value) : m_name(name), m_kind(kind), m_value(value) {}

    std::string m_name;
    Kind m_kind;
    std::string m_value;
};

struct Event {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const Field> fields;
};

class Logger {
public:
    constexpr explicit Logger(std::string_view target) : m_target(target) {}

    std::string_view target() const { return m_target; }
    bool enabled(Level level) const;

    void log(Level level, std::string_view message, std::initializer_list<Field> fields = {}) const;
    void error(std::string_view message, std::initializer_list<Field> fields = {}) const
    {
        log(Level::error, message, fields);
    }
    void warn(std::string_view message, std::initializer_list<Field> fields = {}) const
    {
        log(Level::warn, message, fields);
    }
    void info(std::string_view message, std::initializer_list<Field> fields = {}) const
    {
        log(Level::info, message, fields);
    }
    void debug(std::string_view message, std::initializer_list<Field> fields = {}) const
    {
        log(Level::debug, message, fields);
    }
    void trace(std::string_view message, std::initializer_list<Field> fields = {}) const
    {
        log(Level::trace, message, fields);
    }

private:
    std::string_view m_target;
};

// Installs the process's log output: standard output, filtered by KESTRUNE_LOG (errors only
// when it is unset or holds no usable directive), coloured when standard output is a terminal
// and NO_COLOR is unset or empty.
// Directives that cannot be parsed are named on standard error. Called once, at start-up;
// events logged before it are dropped.
void init_from_env();

// `text` in double quotes, with backslash escapes for quotes, backslashes and control
// characters: the form of text fields, also used for paths in error messages.
std::string quote_text(std::string_view text);

}  // namespace kestrune_delegate::log
