#include "main_window_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <map>
#include <thread>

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

// Brightness as ImageMagick's gray colorspace has it (Rec. 709 luma), 0 to 255.
int brightness(std::uint32_t rgb)
{
    const double red = (rgb >> 16) & 0xff, green = (rgb >> 8) & 0xff, blue = rgb & 0xff;
    return static_cast<int>(0.2126 * red + 0.7152 * green + 0.0722 * blue + 0.5);
}

WindowFrame summarise(const XImage& image)
{
    WindowFrame frame{};
    size_t light = 0;
    std::map<std::uint32_t, size_t> counts;
    // The X server's usual 24-bit layout is read straight from the image: XGetPixel for each
    // pixel would make a capture take longer than the time between two.
    const bool plain = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
                       image.green_mask == 0xff00 && image.blue_mask == 0xff;
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(image.data) +
                          static_cast<size_t>(y) * image.bytes_per_line;
        for (int x = 0; x < image.width; ++x) {
            const auto rgb = plain
                                 ? static_cast<std::uint32_t>(row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16)
                                 : static_cast<std::uint32_t>(XGetPixel(const_cast<XImage*>(&image), x, y) & 0xffffff);
            const int value = brightness(rgb);
            frame.brightest = std::max(frame.brightest, value);
            if (value >= 128) ++light;
            if (x % 8 == 0 && y % 8 == 0) ++counts[rgb];
        }
    }
    frame.light_share = static_cast<double>(light) / (static_cast<double>(image.width) * image.height);
    size_t most = 0;
    for (const auto& [rgb, count] : counts) {
        if (count > most) {
            most = count;
            frame.most_common = rgb;
        }
    }
    return frame;
}

// Captures one window again and again. Through a shared memory segment (MIT-SHM) where the X
// server offers one: a plain XGetImage of a 1200 x 800 window takes about 100 ms on a loaded
// machine, longer than the time between two frames.
class WindowGrabber {
public:
    WindowGrabber(XConnection& connection, const MainWindow& main) : m_connection(connection), m_main(main)
    {
        Display* display = connection.display();
        if (!XShmQueryExtension(display)) return;
        m_shared = XShmCreateImage(display, main.attributes.visual, static_cast<unsigned>(main.attributes.depth),
                                   ZPixmap, nullptr, &m_segment, static_cast<unsigned>(main.attributes.width),
                                   static_cast<unsigned>(main.attributes.height));
        if (!m_shared) return;
        m_segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(m_shared->bytes_per_line) * m_shared->height,
                                 IPC_CREAT | 0600);
        void* memory = m_segment.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(m_segment.shmid, nullptr, 0);
        if (memory != reinterpret_cast<void*>(-1)) {
            m_segment.shmaddr = m_shared->data = static_cast<char*>(memory);
            m_segment.readOnly = False;
            m_attached = XShmAttach(display, &m_segment) && connection.all_requests_succeeded();
        }
        // Marked for removal at once: it goes away with the last detach, even if this ends early.
        if (m_segment.shmid >= 0) shmctl(m_segment.shmid, IPC_RMID, nullptr);
    }
    ~WindowGrabber()
    {
        if (m_attached) XShmDetach(m_connection.display(), &m_segment);
        if (m_segment.shmaddr) shmdt(m_segment.shmaddr);
        if (m_shared) {
            m_shared->data = nullptr;
            XDestroyImage(m_shared);
        }
    }
    WindowGrabber(const WindowGrabber&) = delete;
    WindowGrabber& operator=(const WindowGrabber&) = delete;

    std::optional<WindowFrame> grab()
    {
        Display* display = m_connection.display();
        if (m_attached) {
            if (!XShmGetImage(display, m_main.window, m_shared, 0, 0, AllPlanes) ||
                !m_connection.all_requests_succeeded())
                return std::nullopt;
            return summarise(*m_shared);
        }
        XImage* image = XGetImage(display, m_main.window, 0, 0, static_cast<unsigned>(m_main.attributes.width),
                                  static_cast<unsigned>(m_main.attributes.height), AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        WindowFrame frame = summarise(*image);
        XDestroyImage(image);
        return frame;
    }

private:
    XConnection& m_connection;
    MainWindow m_main;
    XShmSegmentInfo m_segment{};
    XImage* m_shared = nullptr;
    bool m_attached = false;
};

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

std::vector<WindowFrame> capture_main_window(const std::string& display_name, std::chrono::milliseconds span,
                                             std::chrono::milliseconds interval, std::chrono::milliseconds map_timeout,
                                             const std::function<bool(const WindowFrame&)>& last)
{
    using clock = std::chrono::steady_clock;
    XConnection connection(display_name);
    Display* display = connection.display();
    if (!display) return {};
    std::optional<MainWindow> main;
    for (const auto give_up = clock::now() + map_timeout; clock::now() < give_up;) {
        main = find_main_window(display);
        if (main && main->attributes.map_state == IsViewable) break;
        main.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!main) return {};
    const auto mapped = clock::now();
    WindowGrabber grabber(connection, *main);
    std::vector<WindowFrame> frames;
    for (auto next = mapped; next < mapped + span; next = std::max(next + interval, clock::now())) {
        std::this_thread::sleep_until(next);
        auto frame = grabber.grab();
        if (!frame) continue;
        frame->after_map = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - mapped);
        frames.push_back(*frame);
        if (last && last(*frame)) break;
    }
    return frames;
}

}  // namespace kestrune_desktop::testing
