// The user's own profile, with the avatar as a data URL. An update stores the profile locally,
// publishes a new avatar when one is given, then the profile; a network failure never fails it
// and shows in `network_synced` / `network_error`.
#pragma once

#include "ipc/protocol/request.h"
#include "ipc/state/delegate.h"

#include <kestrune/result.h>

#include <string>

namespace kestrune_delegate::ipc {

Answer handle_get_profile(Delegate& delegate);
Awaitable<Answer> handle_update_profile(Delegate& delegate, const Request::UpdateProfile& request);
// The stored display name when it holds more than white space, else "Untitled Publication".
kestrune::Result<std::string> own_display_name(Delegate& delegate);

}  // namespace kestrune_delegate::ipc
