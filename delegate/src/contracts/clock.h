// The wall clock of the delegate service, read in whole seconds since the Unix epoch: as the
// records carry it (unsigned), and as the request handlers stamp what they store (signed, the
// local store's form).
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

namespace kestrune_delegate::ipc {

// The clock as the request handlers read it, once per request: now_unix as the local store
// keeps times. A clock before the epoch fails the request that asked.
kestrune::Result<std::int64_t> request_time();

// The time stamped on every archive write of one request: the current time, or 0 when the
// clock reads before the epoch (an archive write never fails a request).
std::int64_t archive_time();

}  // namespace kestrune_delegate::ipc
