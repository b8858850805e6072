// The real desktop program in a private X server and session bus, with stand-in side
// programs (shell scripts) beside it: what it relays, how it supervises the node, how it
// answers a second launch and the page's commands, that its window is dark from the first
// frame, and that quitting kills both side programs.
#include "desktop_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <iomanip>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune_desktop::testing {
namespace {

namespace fs = std::filesystem;

// A side program that records its pid and then waits to be killed.
std::string waiting_program(const fs::path& pid_file, const std::string& before = "")
{
    // The exec makes sleep take over the shell's pid, so the pid in the file is the process to be
    // killed and no child is left behind. The file is written after the commands in `before`, so
    // its presence also tells that they have run.
    return before + "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n";
}

// Polls for about 5 s, 100 looks 50 ms apart, until the recorded process has ended. A missing file
// or a pid that cannot be read gives false, so a side program that did not start does not pass for
// one that was killed.
bool process_gone(const fs::path& pid_file)
{
    std::ifstream in(pid_file);
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses and may itself hold spaces or parentheses, so the
        // state letter is found from the last one. In "123 (sleep) Z 1" that is at index 10 and
        // the letter at 12.
        size_t close_paren = content.rfind(')');
        // No content means the pid is gone from /proc. Z is a process that has ended but whose
        // parent has not collected it, which counts as gone too.
        if (content.empty() || (close_paren != std::string::npos && content.substr(close_paren + 2, 1) == "Z"))
            return true;
        usleep(50'000);
    }
    return false;
}

// Waits for content, not just for the file: the shell creates it on redirection, before echo has
// written, and a reader in between would find no pid.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path) && fs::file_size(path) > 0) return true;
        usleep(50'000);
    }
    return false;
}

// Whether the main window reaches the map state `expected` (true viewable) within 5 s.
bool window_viewable(DesktopSession& session, bool expected)
{
    for (int i = 0; i < 100; ++i) {
        if (session.main_window_viewable() == expected) return true;
        usleep(50'000);
    }
    return false;
}

// Starts the program with side programs that only wait, and waits for its window to show;
// null when it does not get that far.
std::unique_ptr<ProgramRun> launch_to_window(DesktopSession& session)
{
    fs::path dir = session.dir();
    session.add_side_program("kestrune-delegate", waiting_program(dir / "delegate.pid"));
    session.add_side_program("freenet", waiting_program(dir / "freenet.pid"));
    auto program = session.launch();
    // The delegate's pid file is waited for but not the node's, so a caller may not take the node
    // as started.
    if (!program || !wait_for_file(dir / "delegate.pid") || !window_viewable(session, true)) return nullptr;
    return program;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The window shows the page: 1200 x 800 of page at the top left of the screen, kept as
// desktop-window.png among the build's test artifacts. The page may take a while to draw on
// a loaded machine, so the screen is taken again until it shows the page or time is up.
void expect_window_on_screen(DesktopSession& session, std::chrono::milliseconds timeout = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int width = 0, height = 0;
        auto pixels = session.screenshot(fs::path(KESTRUNE_TEST_ARTIFACTS) / "desktop-window.png", width, height);
        // The size is checked before a pixel is read, as the points below count on it. A failure
        // leaves only this helper, not the calling test.
        ASSERT_EQ(width, 1400);
        ASSERT_EQ(height, 1000);
        auto is_black = [&](int x, int y) {
            // Three bytes a pixel, row by row: with a width of 1400 the point (1195, 795) starts
            // at (795 * 1400 + 1195) * 3 = 3342585.
            size_t at = (static_cast<size_t>(y) * width + x) * 3;
            return pixels[at] == 0 && pixels[at + 1] == 0 && pixels[at + 2] == 0;
        };
        // The point lies 5 pixels inside the page's far corner, the other two 5 pixels past its
        // right and lower edges, so together they fix its size. At the deadline the same checks
        // run on the last screen and report the failure.
        if (!is_black(1195, 795) || std::chrono::steady_clock::now() >= deadline) {
            EXPECT_FALSE(is_black(1195, 795));
            EXPECT_TRUE(is_black(1205, 400));
            EXPECT_TRUE(is_black(600, 805));
            return;
        }
        usleep(250'000);
    }
}

TEST(DesktopProgram, RelaysBothSideProgramsAndKillsThemOnQuit)
{
    DesktopSession session;
    fs::path dir = session.dir();
    // Where a line ends depends on what one read of the pipe holds, so the program writes its
    // second part only once the test has seen the first relayed.
    const fs::path go = dir / "second-part";
    // Two pieces ended by a carriage return are expected as two relayed lines, but one in the
    // middle of a line ended by a newline is expected to stay inside it. The octal 377 is the byte
    // FF, which cannot occur in UTF-8.
    session.add_side_program(
        "kestrune-delegate",
        waiting_program(dir / "delegate.pid", R"(echo "log level $KESTRUNE_LOG, port $KESTRUNE_IPC_PORT"
printf 'first\rsecond\r'
until [ -e ')" + go.string() + R"(' ]; do sleep 0.05; done
printf 'with\rinside\n'
printf 'bad \377 byte\n'
echo "on stderr" >&2
[ -t 0 ] || echo "stdin is a pipe"
)"));
    // printf repeats its format for each argument, so the brackets show where one ends: "/tmp/node
    // data" must arrive as a single argument in spite of its space.
    session.add_side_program("freenet",
                             waiting_program(dir / "freenet.pid", "echo \"node args:$(printf ' [%s]' \"$@\")\"\n"));

    auto run = session.launch({{"KESTRUNE_LOG", "debug"},
                               {"KESTRUNE_IPC_PORT", "47999"},
                               {"KESTRUNE_FREENET_DATA_DIR_OVERRIDE", "/tmp/node data"}});
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->wait_for_stdout("[delegate] second\r")) << run->stdout_text() << run->stderr_text();
    std::ofstream(go).put('\n');
    // This is the last thing the delegate prints to stdout before its pid file, so once it is here
    // all its earlier lines are in the copy taken below.
    ASSERT_TRUE(run->wait_for_stdout("[delegate] stdin is a pipe\n")) << run->stdout_text() << run->stderr_text();
    ASSERT_TRUE(
        run->wait_for_stdout("[freenet] node args: [network] [--data-dir] [/tmp/node data] "
                             "[--config-dir] [/tmp/node data]\n"));
    std::string out = run->stdout_text();
    // The program was launched with KESTRUNE_LOG=debug, yet the delegate must see info: the level
    // is not passed through, whereas the port is.
    EXPECT_NE(out.find("[delegate] log level info, port 47999\n"), std::string::npos) << out;
    // The node's relay may put its line between these two: each side program has its own.
    const auto first = out.find("[delegate] first\r");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("[delegate] second\r", first), std::string::npos) << out;
    EXPECT_NE(out.find("[delegate] with\rinside\n"), std::string::npos) << out;
    // The three bytes are U+FFFD in UTF-8, put in place of the one bad byte.
    EXPECT_NE(out.find("[delegate] bad \xEF\xBF\xBD byte\n"), std::string::npos) << out;
    EXPECT_TRUE(run->wait_for_stderr("[delegate] on stderr\n"));
    // Both pids must be on file before the quit, or process_gone would have nothing to look up and
    // would fail.
    ASSERT_TRUE(wait_for_file(dir / "delegate.pid"));
    ASSERT_TRUE(wait_for_file(dir / "freenet.pid"));
    expect_window_on_screen(session);

    ASSERT_TRUE(session.choose_tray_entry("Quit Kestrune"));
    EXPECT_EQ(run->wait_for_exit(), 0);
    EXPECT_TRUE(process_gone(dir / "delegate.pid"));
    EXPECT_TRUE(process_gone(dir / "freenet.pid"));
}

// From the moment it maps until the page has drawn itself, the window shows the page's dark
// ground and nothing light: neither the toolkit's light grey window nor the web view's white.
TEST(DesktopProgram, ShowsThePagesGroundFromTheMomentTheWindowMaps)
{
    constexpr std::uint32_t ground_colour = 0x0a0a0d;
    DesktopSession session;
    fs::path dir = session.dir();
    session.add_side_program("kestrune-delegate", "exec sleep 600\n");
    session.add_side_program("freenet", "exec sleep 600\n");
    // The page's ground is the window's, so the page tells when it has painted: two animation
    // frames after its load.
    std::ofstream(dir / "page-test.js") << "window.addEventListener('load', () => requestAnimationFrame(() => "
                                           "requestAnimationFrame(() => "
                                           "window.webkit.messageHandlers.kestruneTest.postMessage('painted'))));\n";
    auto run = session.launch({{"KESTRUNE_TEST_PAGE_SCRIPT", (dir / "page-test.js").string()}});
    ASSERT_TRUE(run);
    std::optional<std::chrono::milliseconds> painted;
    // The callback sees each frame as it comes and ends the capture by returning true. The 0 ms
    // wait merely looks at the output so far, so frames are not held up. A page painted at 320 ms
    // ends the capture with the first frame after 820 ms, which leaves half a second of the drawn
    // page to check.
    auto frames = session.capture_main_window(60s, 40ms, [&](const WindowFrame& frame) {
        if (!painted && run->wait_for_stdout("[page test] painted\n", 0ms)) painted = frame.after_map;
        return painted && frame.after_map > *painted + 500ms;
    });
    ASSERT_TRUE(painted) << "the page did not paint:\n" << run->stdout_text() << run->stderr_text();

    std::ostringstream seen;
    size_t off_ground = 0;
    for (const auto& frame : frames) {
        // std::dec is needed after the colour, or the next frame's milliseconds would be printed
        // in hex.
        seen << frame.after_map.count() << " ms: most #" << std::hex << std::setw(6) << std::setfill('0')
             << frame.most_common << std::dec << ", light " << 100 * frame.light_share << " %\n";
        // The page's own text is light, a small share of its pixels.
        if (frame.most_common != ground_colour || frame.light_share > 0.05) ++off_ground;
    }
    EXPECT_EQ(off_ground, 0u) << "the page painted after " << painted->count() << " ms; frames:\n" << seen.str();
}

TEST(DesktopProgram, GivesUpOnANodeThatExitsQuicklyThreeTimes)
{
    DesktopSession session;
    fs::path dir = session.dir();
    session.add_side_program("kestrune-delegate", waiting_program(dir / "delegate.pid"));
    session.add_side_program(
        "freenet", "echo started >> '" + (dir / "starts").string() + "'\nprintf '%s' 'no line end'\nexit 1\n");

    auto run = session.launch();
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->wait_for_stderr(
        "[freenet] exited 3 times in a row within 5s of starting - giving up, not respawning again\n"))
        << run->stderr_text();
    std::string err = run->stderr_text();
    EXPECT_EQ(count_of(err, "[freenet] exited: Termination { code: 1, signal: none }\n"), 3u) << err;
    // Leaves time for a fourth start, which the exact counts at the end would then show.
    usleep(300'000);
    // Text without a line end runs on into what the stream gets next; this test reads the
    // program's output by lines, so the run-on text shows once the program has ended.
    ASSERT_TRUE(session.choose_tray_entry("Quit Kestrune"));
    EXPECT_EQ(run->wait_for_exit(), 0);
    EXPECT_EQ(run->stdout_text(), "[freenet] no line end[freenet] no line end[freenet] no line end");
    EXPECT_EQ(count_of(read_text(dir / "starts"), "started"), 3u);
}

TEST(DesktopProgram, RunsTheNodeUpdateAfterExitCode42)
{
    DesktopSession session;
    fs::path dir = session.dir();
    fs::path runs = dir / "runs";
    session.add_side_program("kestrune-delegate", waiting_program(dir / "delegate.pid"));
    std::string runs_file = "'" + runs.string() + "'";
    // One script plays three parts. Called with update it reports and ends without being counted;
    // the first node run finds one line in the file and exits with 42; the second finds two and
    // goes on to wait.
    session.add_side_program("freenet",
                             "if [ \"$1\" = update ]; then echo \"updating with $*\"; exit 0; fi\n"
                             "echo run >> " +
                                 runs_file +
                                 "\n"
                                 "if [ \"$(wc -l < " +
                                 runs_file + ")\" -eq 1 ]; then exit 42; fi\n" + waiting_program(dir / "freenet.pid"));

    auto run = session.launch();
    ASSERT_TRUE(run);
    // Only the second node run writes this file, so the first exit and the update are over by
    // then.
    ASSERT_TRUE(wait_for_file(dir / "freenet.pid")) << run->stderr_text();
    std::string err = run->stderr_text();
    std::string expected_order[] = {
        "[freenet] exited: Termination { code: 42, signal: none }\n",
        "[freenet] update required (exit 42) - running `freenet update --quiet` before respawning\n",
        "[freenet update] finished: Termination { code: 0, signal: none }\n",
    };
    // Each search starts at the line found before, which makes the check one of order; once a line
    // is missing, at is npos and the later ones fail as well.
    size_t at = 0;
    for (const auto& line : expected_order) {
        at = err.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << err;
    }
    EXPECT_NE(run->stdout_text().find("[freenet update] updating with update --quiet\n"), std::string::npos);
    EXPECT_EQ(count_of(read_text(runs), "run"), 2u);
}

TEST(DesktopProgram, GoesOnWithoutTheNodeButNotWithoutTheDelegate)
{
    DesktopSession session;
    fs::path dir = session.dir();
    // No side program has been added yet, so the delegate is missing along with the node, and a
    // delegate that cannot be spawned ends the program with code 101.
    auto without_node = session.launch();
    ASSERT_TRUE(without_node);
    EXPECT_TRUE(without_node->wait_for_stderr("failed to spawn kestrune-delegate sidecar: No such file or directory"));
    EXPECT_EQ(without_node->wait_for_exit(), 101);

    session.add_side_program("kestrune-delegate", "echo 'Error: no data directory' >&2\nexit 1\n");
    auto failing_delegate = session.launch();
    ASSERT_TRUE(failing_delegate);
    EXPECT_TRUE(failing_delegate->wait_for_stderr("[delegate] exited: Termination { code: 1, signal: none }\n"))
        << failing_delegate->stderr_text();
    EXPECT_TRUE(failing_delegate->wait_for_stderr("[freenet] failed to spawn: No such file or directory"));
    std::string err = failing_delegate->stderr_text();
    // The delegate's output must be relayed before its end is reported. A missing line gives npos,
    // the largest value, so the comparison also fails if the error text is absent.
    EXPECT_LT(err.find("[delegate] Error: no data directory\n"), err.find("[delegate] exited: "));
    // One line in all shows that a failed spawn is not tried again.
    EXPECT_EQ(count_of(failing_delegate->stderr_text(), "[freenet]"), 1u);
    // The program stays up, with its window, until it is quit.
    EXPECT_FALSE(failing_delegate->wait_for_exit(500ms));
    ASSERT_TRUE(session.choose_tray_entry("Quit Kestrune"));
    EXPECT_EQ(failing_delegate->wait_for_exit(), 0);
}

TEST(DesktopProgram, ClosingHidesTheWindowAndASecondLaunchBringsItBack)
{
    DesktopSession session;
    ASSERT_TRUE(session.start_tray_host());
    auto first = launch_to_window(session);
    ASSERT_TRUE(first);

    ASSERT_TRUE(session.close_main_window());
    usleep(500'000);
    EXPECT_TRUE(window_viewable(session, false));
    EXPECT_FALSE(first->wait_for_exit(300ms));

    // The second process only hands over to the first: it must end by itself, and its effect is
    // seen in the first one's window.
    auto second = session.launch();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait_for_exit(), 0);
    EXPECT_EQ(second->stdout_text(), "");
    EXPECT_TRUE(window_viewable(session, true)) << first->stderr_text();

    // The window is showing already, so this checks that the entry does not toggle it away.
    ASSERT_TRUE(session.choose_tray_entry("Open Kestrune"));
    EXPECT_TRUE(window_viewable(session, true));
    ASSERT_TRUE(session.choose_tray_entry("Quit Kestrune"));
    EXPECT_EQ(first->wait_for_exit(), 0);
}

// The program must not wait on the watcher, nor take a late answer for "no tray": a close
// asked while the answer is out hides the window once the answer comes.
TEST(DesktopProgram, ACloseBeforeASlowTrayWatcherAnswersHidesTheWindow)
{
    DesktopSession session;
    // The delay must outlast the launch, since the close below is meant to arrive before the
    // watcher has answered.
    ASSERT_TRUE(session.start_tray_host(3s));
    auto program = launch_to_window(session);
    ASSERT_TRUE(program);
    ASSERT_TRUE(session.close_main_window());

    // This line marks the late answer's arrival; looking for "No tray" before it would prove
    // nothing.
    EXPECT_TRUE(program->wait_for_stderr("A tray shows Kestrune's icon: closing the window hides it to the tray.\n"));
    EXPECT_EQ(program->stderr_text().find("No tray"), std::string::npos) << program->stderr_text();
    EXPECT_TRUE(window_viewable(session, false));
    EXPECT_FALSE(program->wait_for_exit(300ms));
    ASSERT_TRUE(session.choose_tray_entry("Quit Kestrune"));
    EXPECT_EQ(program->wait_for_exit(), 0);
}

TEST(DesktopProgram, WithoutASessionBusEveryLaunchRunsAlone)
{
    DesktopSession session;
    fs::path dir = session.dir();
    session.add_side_program("kestrune-delegate", "exec sleep 600\n");
    session.add_side_program("freenet", "exec sleep 600\n");
    // No socket exists at this path, so the connection to the bus fails.
    std::vector<std::pair<std::string, std::string>> no_bus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string()}};
    auto first = session.launch(no_bus);
    auto second = session.launch(no_bus);
    ASSERT_TRUE(first && second);
    // Both have been up for 3 s once this wait is over, so a short look is enough for the second.
    EXPECT_EQ(first->wait_for_exit(3s), std::nullopt) << first->stderr_text();
    EXPECT_FALSE(second->wait_for_exit(100ms)) << second->stderr_text();
}

// Accepts one connection on a free loopback port and keeps what the peer sends first.
class LoopbackListener {
public:
    // Port 0 in the zeroed address lets the system pick a free one, which getsockname then reads
    // back. From listen on, the system completes connections by itself, so the page can connect
    // and send before first_request is called.
    LoopbackListener()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_socket, 4);
    }
    ~LoopbackListener() { close(m_socket); }
    int port() const { return m_port; }

    // Empty when no connection comes in time or the peer sends nothing. Reads once, up to 4096
    // bytes, and closes without a reply, so the page's socket does not open.
    std::string first_request(int timeout_seconds)
    {
        timeval timeout{timeout_seconds, 0};
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(m_socket, &ready);
        if (select(m_socket + 1, &ready, nullptr, nullptr, &timeout) <= 0) return "";
        int peer = accept(m_socket, nullptr, nullptr);
        char buffer[4096];
        ssize_t got = recv(peer, buffer, sizeof buffer, 0);
        close(peer);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    }

private:
    int m_socket;
    int m_port = 0;
};

TEST(DesktopProgram, AnswersThePageThroughTheHostBridge)
{
    DesktopSession session;
    fs::path dir = session.dir();
    session.add_side_program("kestrune-delegate", "exec sleep 600\n");
    session.add_side_program("freenet", "exec sleep 600\n");
    // Stands in for the browser: the desktop entry makes it the handler of https, and %u hands it
    // the address, which it appends to a file.
    session.add_side_program("record-open", "echo \"$1\" >> '" + (dir / "opened").string() + "'\n");
    fs::create_directories(dir / "home/data/applications");
    fs::create_directories(dir / "home/config");
    std::ofstream(dir / "home/data/applications/ktest-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (dir / "bin/record-open").string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(dir / "home/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=ktest-open.desktop\n";

    LoopbackListener delegate_stand_in;
    std::ostringstream script;
    // Runs once the page has loaded, as the page's own links and commands do.
    script << R"JS(window.addEventListener('load', async () => {
  const log = (name, value) => window.webkit.messageHandlers.kestruneTest.postMessage(name + ' ' + JSON.stringify(value));
  const host = window.__KESTRUNE_HOST__;
  const attempt = async (name, cmd, args) => {
    try { log(name, { ok: await host.invoke(cmd, args) }); } catch (error) { log(name, { error }); }
  };
  await attempt('shown', 'show_notification', { title: 'New from <Ann> & co', body: 'Post <b>one</b> & more', extra: 1 });
  await attempt('no-body', 'show_notification', { title: 'x' });
  await attempt('number-title', 'show_notification', { title: 5 });
  await attempt('case', 'Show_notification', { title: 'a', body: 'b' });
  await attempt('family', 'window:title', {});
  await attempt('facility', 'notification:notify', { options: { title: 't' } });
  await attempt('open-file', 'process:open', { path: 'file:///etc/passwd' });
  log('permission', Notification.permission);
  const link = document.createElement('a');
  link.href = 'https://example.org/post?id=1';
  link.target = '_blank';
  link.textContent = 'a post link';
  document.body.appendChild(link);
  link.click();
  new WebSocket('ws://127.0.0.1:)JS"
           << delegate_stand_in.port() << R"JS(/');
  location.href = 'https://example.org/elsewhere';
  setTimeout(() => log('location', location.href), 700);
});
)JS";
    std::ofstream(dir / "page-test.js") << script.str();

    auto run = session.launch({{"KESTRUNE_TEST_PAGE_SCRIPT", (dir / "page-test.js").string()}});
    ASSERT_TRUE(run);
    // The location line comes last, from a timer set after the awaited calls, so all the lines
    // checked below are in the output by then.
    ASSERT_TRUE(run->wait_for_stdout("[page test] location")) << run->stdout_text() << run->stderr_text();
    std::string out = run->stdout_text();
    const char* expected[] = {
        "[notify] shown: New from <Ann> & co - Post <b>one</b> & more\n",
        R"([page test] shown {"ok":null})",
        R"([page test] no-body {"error":"invalid argument `body` of command `show_notification`: missing required key `body`"})",
        R"([page test] number-title {"error":"invalid argument `title` of command `show_notification`: expected a string, found int64"})",
        R"([page test] case {"error":"Command Show_notification not found"})",
        R"([page test] family {"error":"Command window:title not allowed by ACL"})",
        R"([page test] facility {"error":"Command notification:notify not allowed by ACL"})",
        R"([page test] open-file {"error":"refusing to open file:///etc/passwd: only http, https and mailto addresses open outside Kestrune"})",
        R"([page test] permission "default")",
        R"([page test] location "kestrune://localhost/index.html")",
    };
    for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    EXPECT_EQ(count_of(out, "[notify] shown: "), 1u);

    ASSERT_TRUE(session.wait_for_notify_calls(1));
    NotifyCall call = session.notify_calls().at(0);
    EXPECT_EQ(call.app_name, "kestrune");
    EXPECT_EQ(call.icon, "kestrune");
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_EQ(call.summary, "New from <Ann> & co");
    // The body is sent as markup, so its special characters are escaped; the summary above is
    // plain text and arrives unchanged.
    EXPECT_EQ(call.body, "Post &lt;b&gt;one&lt;/b&gt; &amp; more");
    EXPECT_EQ(call.action_count, 0u);
    EXPECT_EQ(call.hint_count, 0u);
    EXPECT_EQ(call.expire_timeout, -1);

    ASSERT_TRUE(wait_for_file(dir / "opened"));
    // The whole file is compared: neither the file address nor the navigation to /elsewhere may
    // have opened anything.
    EXPECT_EQ(read_text(dir / "opened"), "https://example.org/post?id=1\n");

    std::string handshake = delegate_stand_in.first_request(10);
    EXPECT_NE(handshake.find("GET / HTTP/1.1"), std::string::npos) << handshake;
    EXPECT_NE(handshake.find("Origin: kestrune://localhost"), std::string::npos) << handshake;
}

}  // namespace
}  // namespace kestrune_desktop::testing
