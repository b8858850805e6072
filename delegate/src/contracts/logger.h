// The logger of the contracts module, target kestrune_delegate::contracts: one for all of its
// files, which the build may compile joined as one source.
#pragma once

#include "log/log.h"

namespace kestrune_delegate::contracts {

inline constexpr log::Logger logger{"kestrune_delegate::contracts"};

}  // namespace kestrune_delegate::contracts
