// Launches the desktop program and reports how long it takes until the window's content area
// shows the page's background colour (#0a0a0d), reading one pixel of the X screen every 5 ms.
//
//   kestrune_first_paint_probe <kestrune> [x y]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <thread>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <kestrune> [x y]\n", argv[0]);
        return 2;
    }
    int x = argc > 3 ? std::atoi(argv[2]) : 640;
    int y = argc > 3 ? std::atoi(argv[3]) : 700;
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
    for (int i = 0; i < 6000; ++i) {
        XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long pixel = image ? XGetPixel(image, 0, 0) : 0;
        if (image) XDestroyImage(image);
        if ((pixel & 0xffffff) == 0x0a0a0d) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::printf("%lld\n", static_cast<long long>(ms.count()));
            std::printf("pid %d\n", pid);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("never\npid %d\n", pid);
    return 1;
}
