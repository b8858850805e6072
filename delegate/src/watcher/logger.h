// The logger of the post watcher, target kestrune_delegate::watcher: one for all of its
// files, which the build may compile joined as one source.
#pragma once

#include "log/log.h"

namespace kestrune_delegate::watcher {

inline constexpr log::Logger logger{"kestrune_delegate::watcher"};

}  // namespace kestrune_delegate::watcher
