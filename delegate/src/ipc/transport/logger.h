// The logger of the request service's transport, target kestrune_delegate::ipc: one for all of its
// files, which the build may compile joined as one source.
#pragma once

#include "log/log.h"

namespace kestrune_delegate::ipc {

inline constexpr log::Logger logger{"kestrune_delegate::ipc"};

}  // namespace kestrune_delegate::ipc
