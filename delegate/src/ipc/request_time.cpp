/*
 * Converts the contracts clock to signed seconds; archive_time builds on request_time and replaces
 * its error with 0.
 */
#include "ipc/request_time.h"

#include "contracts/helpers.h"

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
