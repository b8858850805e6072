// The logger of the identity keys, target kestrune_delegate::keys: one for all of its
// files, which the build may compile joined as one source.
#pragma once

#include "log/log.h"

namespace kestrune_delegate::keys {

inline constexpr log::Logger logger{"kestrune_delegate::keys"};

}  // namespace kestrune_delegate::keys
