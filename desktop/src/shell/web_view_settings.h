// The WebKit settings of the program's web view, which shows one small local page: the
// benchmark's bare window uses the same function, so that it is configured the same way.
#pragma once

#include <webkit2/webkit2.h>

namespace kestrune_desktop::shell {

// No GPU compositing: the page is text in a few columns, which WebKit paints on the CPU with
// less memory and, where GL is emulated in software, with shorter frames while a long feed
// scrolls (the desktop benchmark measures both). The cache model of a single local document,
// and no back-forward cache of left pages: the page never navigates away.
void apply_web_view_settings(WebKitWebContext* context, WebKitWebView* view);

}  // namespace kestrune_desktop::shell
