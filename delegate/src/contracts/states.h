// The states of the content index, publisher profile and global directory contracts as the
// delegate service reads and writes them: the records library's types, the modules' codec.
#pragma once

#include <kestrune_types/records.h>

namespace kestrune_delegate::contracts {

using ContentIndexState = kestrune_types::ContentIndexState;
using PublisherProfile = kestrune_types::PublisherProfile;
using GlobalDirectoryState = kestrune_types::GlobalDirectoryState;

}  // namespace kestrune_delegate::contracts
