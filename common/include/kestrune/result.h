// Errors as values: an Error is a chain of messages, the outermost first, each outer one
// naming the step that failed while doing the inner one ("fetching remote ContentIndexContract
// state" around "failed to fill whole buffer"). Result<T> holds either a T or an Error.
//
// Header-only and free of exceptions and RTTI, so that the contract modules (freestanding
// wasm32) use the same type as the native programs. The one operating-system call, in native
// builds only, is the line a broken check writes to standard error before it traps.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#if !defined(__wasm__)
#include <cstdio>
#endif

namespace kestrune {

// Where a function that checks its caller was called from: a default argument of such a
// function (`CallSite where = CallSite::current()`) takes the caller's file and line. Empty in
// wasm32 modules, which have nowhere to write it and whose bytes must not carry file names.
struct CallSite {
#if defined(__wasm__)
    static constexpr CallSite current() { return {}; }
#else
    const char* file = "";
    unsigned line = 0;

    static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
    {
        return {file, line};
    }
#endif
};

namespace detail {

// A programming fault found by a check, never bad input: native builds write where it
// happened, what went wrong and the error's message, if there is one, then trap.
[[noreturn]] inline void check_failed([[maybe_unused]] CallSite where, [[maybe_unused]] const char* what,
                                      [[maybe_unused]] const std::string* message)
{
#if !defined(__wasm__)
    if (message) {
        std::fprintf(stderr, "%s:%u: %s (the error: %s)\n", where.file, where.line, what, message->c_str());
    } else {
        std::fprintf(stderr, "%s:%u: %s\n", where.file, where.line, what);
    }
#endif
    __builtin_trap();
}

constexpr const char* value_of_error = "the value of a kestrune::Result that holds an error was taken";
constexpr const char* error_of_value = "the error of a kestrune::Result that holds a value was taken";

}  // namespace detail

class Error {
public:
    explicit Error(std::string message) { m_innermost_first.push_back(std::move(message)); }

    // Wraps this error in a step: `message` becomes the outermost text, the previous
    // outermost text its first cause.
    [[nodiscard]] Error context(std::string message) &&
    {
        m_innermost_first.push_back(std::move(message));
        return std::move(*this);
    }

    // The text a user sees: the outermost message.
    const std::string& message() const { return m_innermost_first.back(); }

    // The causes below the outermost message, outermost first.
    std::vector<std::string> causes() const { return {m_innermost_first.rbegin() + 1, m_innermost_first.rend()}; }

    // Every message joined outermost first with ": ", for logs and test failures.
    std::string chain_text() const
    {
        std::string text;
        for (auto it = m_innermost_first.rbegin(); it != m_innermost_first.rend(); ++it) {
            if (!text.empty()) text += ": ";
            text += *it;
        }
        return text;
    }

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> m_innermost_first;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Reading the value of an error (or the error of a value) is a programming fault: it traps,
    // after naming the caller's file and line (the operators, which cannot take the caller's
    // place as an argument, name this header's).
    T& value(CallSite where = CallSite::current()) & { return *checked_value(where); }
    const T& value(CallSite where = CallSite::current()) const& { return *checked_value(where); }
    T&& value(CallSite where = CallSite::current()) && { return std::move(*checked_value(where)); }
    T& operator*() & { return *checked_value(CallSite::current()); }
    const T& operator*() const& { return *checked_value(CallSite::current()); }
    T* operator->() { return checked_value(CallSite::current()); }
    const T* operator->() const { return checked_value(CallSite::current()); }

    const Error& error(CallSite where = CallSite::current()) const& { return *checked_error(where); }
    Error&& error(CallSite where = CallSite::current()) && { return std::move(*checked_error(where)); }

    // Adds a step to the error; a value passes through unchanged.
    Result context(std::string message) &&
    {
        if (has_value()) return std::move(*this);
        return std::move(*std::get_if<1>(&m_state)).context(std::move(message));
    }

private:
    T* checked_value(CallSite where)
    {
        if (!has_value()) detail::check_failed(where, detail::value_of_error, &std::get_if<1>(&m_state)->message());
        return std::get_if<0>(&m_state);
    }
    const T* checked_value(CallSite where) const
    {
        if (!has_value()) detail::check_failed(where, detail::value_of_error, &std::get_if<1>(&m_state)->message());
        return std::get_if<0>(&m_state);
    }
    Error* checked_error(CallSite where)
    {
        if (has_value()) detail::check_failed(where, detail::error_of_value, nullptr);
        return std::get_if<1>(&m_state);
    }
    const Error* checked_error(CallSite where) const
    {
        if (has_value()) detail::check_failed(where, detail::error_of_value, nullptr);
        return std::get_if<1>(&m_state);
    }

    std::variant<T, Error> m_state;
};

// Result<void>: success carries nothing. Default-constructed means success; a success
// allocates nothing, so decoders can return one per field.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }

    const Error& error(CallSite where = CallSite::current()) const&
    {
        if (!m_error) detail::check_failed(where, detail::error_of_value, nullptr);
        return *m_error;
    }
    Error&& error(CallSite where = CallSite::current()) &&
    {
        if (!m_error) detail::check_failed(where, detail::error_of_value, nullptr);
        return std::move(*m_error);
    }

    Result context(std::string message) &&
    {
        if (!m_error) return {};
        return std::move(*m_error).context(std::move(message));
    }

private:
    std::optional<Error> m_error;
};

}  // namespace kestrune
