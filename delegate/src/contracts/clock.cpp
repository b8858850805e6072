/*
 * Turns the system clock into whole Unix seconds, and passes an error up to request_time while
 * archive_time replaces it with 0.
 */
#include "contracts/clock.h"

namespace kestrune_delegate::contracts {

kestrune::Result<std::uint64_t> unix_seconds_of(std::chrono::system_clock::time_point time)
{
    const auto since_epoch = time.time_since_epoch();
    // The check comes before the cast: half a second before the epoch would truncate to 0, and one
    // second before would wrap to 18446744073709551615.
    if (since_epoch < decltype(since_epoch)::zero())
        return kestrune::Error("system clock is set before the Unix epoch");
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

kestrune::Result<std::uint64_t> now_unix() { return unix_seconds_of(std::chrono::system_clock::now()); }

}  // namespace kestrune_delegate::contracts

namespace kestrune_delegate::ipc {

kestrune::Result<std::int64_t> request_time()
{
    auto now = contracts::now_unix();
    if (!now) return std::move(now).error();
    return static_cast<std::int64_t>(*now);
}

std::int64_t archive_time()
{
    auto now = request_time();
    return now ? *now : 0;
}

}  // namespace kestrune_delegate::ipc
