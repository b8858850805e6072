// Errors as values: an Error is a chain of messages, the outermost first, each outer one
// naming the step that failed while doing the inner one ("fetching remote ContentIndexContract
// state" around "failed to fill whole buffer"). Result<T> holds either a T or an Error.
//
// Header-only and free of exceptions, RTTI and operating-system calls, so that the contract
// modules (freestanding wasm32) use the same type as the native programs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune {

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

    // Reading the value of an error (or the error of a value) is a programming fault.
    T& value() & { return *checked_value(); }
    const T& value() const& { return *checked_value(); }
    T&& value() && { return std::move(*checked_value()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return checked_value(); }
    const T* operator->() const { return checked_value(); }

    const Error& error() const& { return *checked_error(); }
    Error&& error() && { return std::move(*checked_error()); }

    // Adds a step to the error; a value passes through unchanged.
    Result context(std::string message) &&
    {
        if (has_value()) return std::move(*this);
        return std::move(*checked_error()).context(std::move(message));
    }

private:
    T* checked_value()
    {
        if (!has_value()) __builtin_trap();
        return std::get_if<0>(&m_state);
    }
    const T* checked_value() const
    {
        if (!has_value()) __builtin_trap();
        return std::get_if<0>(&m_state);
    }
    Error* checked_error()
    {
        if (has_value()) __builtin_trap();
        return std::get_if<1>(&m_state);
    }
    const Error* checked_error() const
    {
        if (has_value()) __builtin_trap();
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

    const Error& error() const&
    {
        if (!m_error) __builtin_trap();
        return *m_error;
    }
    Error&& error() &&
    {
        if (!m_error) __builtin_trap();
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
