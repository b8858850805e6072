/*
 * Turns a log event into its text: time, padded level, target, message, then the fields.
 * format_line puts the pieces together through the helpers here and picks the escaping of each
 * field value by its kind. With colour on, each styled piece is closed by a reset, so no style
 * runs into the next piece. The functions keep no state between calls.
 */
#include "log/format.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace kestrune_delegate::log {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dimmed = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

struct LevelStyle {
    std::string_view padded_name;
    std::string_view colour;
};

// Indexed by the numeric value of Level, so the order must match that enum. Names are padded to
// five characters to keep the columns aligned.
constexpr std::array<LevelStyle, 5> level_styles{{
    {"ERROR", "\x1b[31m"},
    {" WARN", "\x1b[33m"},
    {" INFO", "\x1b[32m"},
    {"DEBUG", "\x1b[34m"},
    {"TRACE", "\x1b[35m"},
}};

void append_styled(std::string& line, std::string_view style, std::string_view text, bool colour)
{
    if (colour) line += style;
    line += text;
    if (colour) line += reset;
}

void append_hex_escape(std::string& out, unsigned value)
{
    // Room for the largest 32-bit value: 12 characters and the closing null.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", value);
    out += buffer;
}

}  // namespace

std::string escape_terminal_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\x1b': out += "\\x1b"; break;
        case '\x07': out += "\\x07"; break;
        case '\x08': out += "\\x08"; break;
        case '\x0c': out += "\\x0c"; break;
        case '\x7f': out += "\\x7f"; break;
        default: out += c;
        }
    }
    return out;
}

std::string quote_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // `continue` goes on to the next character of the loop; only characters without a short
        // form reach the tests below.
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            append_hex_escape(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // The C1 control characters U+0080 to U+009F, in their UTF-8 form.
            append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string format_time(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor rounds towards the past, so the fraction is not negative even before 1970: -0.25 s
    // splits into second -1 and 750000 microseconds.
    const auto micros = floor<microseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(micros);
    const std::time_t as_time_t = system_clock::to_time_t(seconds);
    std::tm utc{};
    // Fills a local tm, where gmtime would use a buffer shared between threads.
    gmtime_r(&as_time_t, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>((micros - seconds).count()));
    return buffer;
}

std::string format_line(const Event& event, bool colour)
{
    const auto& style = level_styles[static_cast<std::size_t>(event.level)];
    std::string line;
    line.reserve(96 + event.message.size());
    append_styled(line, dimmed, format_time(event.time), colour);
    line += ' ';
    append_styled(line, style.colour, style.padded_name, colour);
    line += ' ';
    append_styled(line, dimmed, std::string(event.target) + ":", colour);
    line += ' ';
    line += escape_terminal_controls(event.message);
    for (const auto& field : event.fields) {
        line += ' ';
        append_styled(line, italic, escape_terminal_controls(field.name()), colour);
        append_styled(line, dimmed, "=", colour);
        // Digits and a sign need no escaping; the other two kinds can carry free text.
        switch (field.kind()) {
        case Field::Kind::number: line += field.value(); break;
        case Field::Kind::display: line += escape_terminal_controls(field.value()); break;
        case Field::Kind::text: line += quote_text(field.value()); break;
        }
    }
    line += '\n';
    return line;
}

}  // namespace kestrune_delegate::log
