// Small helpers that the publishing and reading code share.
#pragma once

#include <kestrune/result.h>

#include <chrono>
#include <cstdint>

namespace kestrune_delegate::contracts {

// The wall-clock time in whole seconds since the Unix epoch, the fraction dropped. A clock
// set before the epoch fails the operation that asked, so that its request is answered
// with an error instead of losing its connection.
kestrune::Result<std::uint64_t> now_unix();
kestrune::Result<std::uint64_t> unix_seconds_of(std::chrono::system_clock::time_point time);

}  // namespace kestrune_delegate::contracts
