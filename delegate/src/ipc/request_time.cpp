#include "ipc/request_time.h"

#include <chrono>

namespace kestrune_delegate::ipc {

kestrune::Result<std::int64_t> request_time()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return kestrune::Error("system clock is set before the Unix epoch");
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::int64_t archive_time()
{
    auto now = request_time();
    return now ? *now : 0;
}

}  // namespace kestrune_delegate::ipc
