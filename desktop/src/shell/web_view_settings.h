// The WebKit settings of the program's web view, which shows one small local page, and the
// colour its window shows before the page has drawn itself: the benchmark's bare window uses
// the same functions, so that it is configured the same way.
#pragma once

#include <webkit2/webkit2.h>

namespace kestrune_desktop::shell {

// The page's ground colour (its body background, ink-950 #0a0a0d). The window and the web
// view are painted in it from their first frame: GTK's own window background is light grey
// and WebKit's is white, and both would show until the page has loaded and drawn itself.
inline constexpr GdkRGBA page_ground{0x0a / 255.0, 0x0a / 255.0, 0x0d / 255.0, 1.0};

// No GPU compositing: the page is text in a few columns, which WebKit paints on the CPU with
// less memory and, where GL is emulated in software, with shorter frames while a long feed
// scrolls (the desktop benchmark measures both). The cache model of a single local document,
// and no back-forward cache of left pages: the page never navigates away. The view's own
// background is the page's ground; set before the page loads, it is what shows until the
// page paints, and the page's own background takes over once it does.
void apply_web_view_settings(WebKitWebContext* context, WebKitWebView* view);

// Gives `window` the page's ground as its background, before it is first shown.
void paint_window_ground(GtkWindow* window);

}  // namespace kestrune_desktop::shell
