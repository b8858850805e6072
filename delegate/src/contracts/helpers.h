// Small helpers that the publishing and reading code share.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace kestrune_delegate::contracts {

// The wall-clock time in whole seconds since the Unix epoch, the fraction dropped.
// A clock before the epoch is a broken machine, not an input: it throws std::logic_error
// ("system clock is after the Unix epoch: ..."), ending the task that asked.
std::uint64_t now_unix();
std::uint64_t unix_seconds_of(std::chrono::system_clock::time_point time);

// Each byte as two lower-case hexadecimal digits, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace kestrune_delegate::contracts
