// The WebKit settings of the program's web view, which shows one small local page: the
// benchmark's bare window uses the same function, so that it is configured the same way.
#pragma once

#include <webkit2/webkit2.h>

namespace kestrune_desktop::shell {

// No GPU compositing (the page is a few text columns, which WebKit's CPU painting scrolls
// smoothly, and compositing costs a GL context in each web process), the cache model of a
// single local document, and no back-forward cache of left pages (nothing is ever left).
void apply_web_view_settings(WebKitWebContext* context, WebKitWebView* view);

}  // namespace kestrune_desktop::shell
