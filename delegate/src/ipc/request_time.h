// The clock as the request handlers read it, once per request.
#pragma once

#include <kestrune/result.h>

#include <cstdint>

namespace kestrune_delegate::ipc {

// Whole seconds since the Unix epoch; a clock before the epoch fails the request that asked.
kestrune::Result<std::int64_t> request_time();

// The time stamped on every archive write of one request: the current time, or 0 when the
// clock reads before the epoch (an archive write never fails a request).
std::int64_t archive_time();

}  // namespace kestrune_delegate::ipc
