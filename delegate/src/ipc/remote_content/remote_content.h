// Another publisher's post body and avatar image, read live, with the archived copy when the
// network has none to give.
#pragma once

#include "ipc/protocol/request.h"
#include "ipc/state/delegate.h"

namespace kestrune_delegate::ipc {

Awaitable<Answer> handle_get_remote_post(Delegate& delegate, const Request::GetRemotePost& request);
Awaitable<Answer> handle_get_remote_avatar(Delegate& delegate, const Request::GetRemoteAvatar& request);

}  // namespace kestrune_delegate::ipc
