// How failures and answers read as text: the node's own wording for its error kinds, and a
// short description of any answer for logs.
#pragma once

#include <freenet_api/messages.h>

#include <string>

namespace freenet_api {

// The text of one error kind, without prefix ("missing contract: 5Hx...").
std::string error_kind_text(const ErrorKind& error);

// A failure answer as the client reports it: "client error: " + the kind's text.
std::string render_failure(const ErrorKind& error);

// A one-line description of an answer for diagnostics ("GetResponse for 5Hx... (120 bytes)").
std::string describe(const HostResult& answer);

}  // namespace freenet_api
