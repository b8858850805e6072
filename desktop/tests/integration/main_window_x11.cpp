#include "main_window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrune_desktop::testing {
namespace {

// Windows of the program come and go while this tool looks at them (GTK and WebKit create
// and destroy helper windows at start-up and on every show and hide), so a read of a window
// just listed may fail with BadWindow, and Xlib's default answer to that is to end the whole
// test process. While a connection of this tool is open, errors are counted instead, and
// every read checks its own result.
int g_x_errors = 0;

int count_x_error(Display*, XErrorEvent*)
{
    ++g_x_errors;
    return 0;
}

class XConnection {
public:
    explicit XConnection(const std::string& display_name)
        : m_display(XOpenDisplay(display_name.c_str())), m_previous_handler(XSetErrorHandler(&count_x_error))
    {
    }
    ~XConnection()
    {
        if (m_display) XCloseDisplay(m_display);
        XSetErrorHandler(m_previous_handler);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display() const { return m_display; }

    // Waits until the X server has handled every request sent so far; false when any of them
    // failed.
    bool all_requests_succeeded()
    {
        const int errors_before = g_x_errors;
        XSync(m_display, False);
        return g_x_errors == errors_before;
    }

private:
    Display* m_display;
    XErrorHandler m_previous_handler;
};

struct MainWindow {
    Window window;
    XWindowAttributes attributes;
};

// A window gone since the listing is passed over like any window of another name.
std::optional<MainWindow> find_main_window(Display* display)
{
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    std::optional<MainWindow> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count))
        return std::nullopt;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (!XFetchName(display, children[i], &name) || !name) continue;
        const bool named = std::string(name) == "Kestrune";
        XFree(name);
        // GTK keeps small helper windows under the same name; the main window is the big one.
        XWindowAttributes attributes;
        if (named && XGetWindowAttributes(display, children[i], &attributes) && attributes.width >= 100)
            found = MainWindow{children[i], attributes};
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

std::optional<bool> main_window_viewable(const std::string& display_name)
{
    XConnection connection(display_name);
    if (!connection.display()) return std::nullopt;
    auto main = find_main_window(connection.display());
    if (!main) return std::nullopt;
    return main->attributes.map_state == IsViewable;
}

bool close_main_window(const std::string& display_name)
{
    XConnection connection(display_name);
    Display* display = connection.display();
    if (!display) return false;
    auto main = find_main_window(display);
    if (!main) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = main->window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, main->window, False, NoEventMask, &event);
    return connection.all_requests_succeeded();
}

}  // namespace kestrune_desktop::testing
