// The user's own posts: newest first, one by id, and a new post stored locally first, then
// published (body, content index, and only after those the directory entry). A network
// failure never fails a publication: the post stays stored and `network_synced` /
// `network_error` tell how far it got.
#pragma once

#include "ipc/protocol/request.h"
#include "ipc/state/delegate.h"

namespace kestrune_delegate::ipc {

Answer handle_list_posts(Delegate& delegate);
Answer handle_get_post(Delegate& delegate, const Request::GetPost& request);
Awaitable<Answer> handle_publish_post(Delegate& delegate, const Request::PublishPost& request);

}  // namespace kestrune_delegate::ipc
