// Launches the desktop program and reports how long it takes until its window shows the
// page's ground colour (#0a0a0d), and until the page has drawn its own content on that
// ground, reading a one-pixel column of the X screen through the window's content area every
// 5 ms. The window is at the top left of a screen without a window manager.
//
//   kestrune_first_paint_probe <kestrune> [x height]
//
// Prints "window <ms>", "page <ms>" ("never" for a moment not reached in 30 s) and
// "pid <pid>".
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <thread>

extern char** environ;

namespace {

constexpr unsigned long ground_colour = 0x0a0a0d;

void print_moment(const char* name, std::optional<long long> ms)
{
    if (ms)
        std::printf("%s %lld\n", name, *ms);
    else
        std::printf("%s never\n", name);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <kestrune> [x height]\n", argv[0]);
        return 2;
    }
    int x = argc > 3 ? std::atoi(argv[2]) : 600;
    int height = argc > 3 ? std::atoi(argv[3]) : 800;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    Window root = DefaultRootWindow(display);

    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    char* args[] = {argv[1], nullptr};
    // The program's own output would hold the reader of this probe's output open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[1], &actions, nullptr, args, environ) != 0) return 2;
    posix_spawn_file_actions_destroy(&actions);
    std::optional<long long> window, page;
    for (int i = 0; i < 6000 && !page; ++i) {
        XImage* image = XGetImage(display, root, x, 0, 1, static_cast<unsigned>(height), AllPlanes, ZPixmap);
        int ground = 0, other = 0;
        for (int y = 0; image && y < height; ++y)
            ++((XGetPixel(image, 0, y) & 0xffffff) == ground_colour ? ground : other);
        if (image) XDestroyImage(image);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Mostly ground: the window's; ground with something else on it: the page's content.
        if (ground > height / 2 && !window) window = ms.count();
        if (ground > height / 2 && other > 0) page = ms.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    print_moment("window", window);
    print_moment("page", page);
    std::printf("pid %d\n", pid);
    std::fflush(stdout);
    return page ? 0 : 1;
}
