// The value of a step of a benchmark's set-up, or an exception naming the step and its error:
// a benchmark whose set-up failed has nothing to measure.
#pragma once

#include <kestrune/result.h>

#include <stdexcept>
#include <string>
#include <utility>

template <typename T>
T checked(kestrune::Result<T> result, const char* step)
{
    if (!result) throw std::runtime_error(std::string(step) + ": " + result.error().chain_text());
    return std::move(result).value();
}

inline void checked(kestrune::Result<void> result, const char* step)
{
    if (!result) throw std::runtime_error(std::string(step) + ": " + result.error().chain_text());
}
