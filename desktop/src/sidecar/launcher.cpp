/*
 * Forks and executes a command with pipes as its standard streams and turns its run into events.
 * spawn prepares the arguments, the environment and the pipes, forks, and learns through a fourth
 * pipe whether exec worked; only then does it start the threads. The two readers push lines into
 * the shared channel, while wait_for_end reaps the process, joins the readers and sends the last
 * event. ChildHandle and wait_for_end share a ProcessSlot, whose mutex orders a kill against the
 * reaping.
 */
#include "sidecar/launcher.h"

#include "sidecar/line_splitter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrune_desktop::sidecar {

// The waiter reaps and sets reaped within one hold of the mutex, and kill tests it and signals
// within another, so neither can fall between the other's two steps.
struct ProcessSlot {
    std::mutex mutex;
    bool reaped = false;
};

namespace {

std::string os_error_text(int error)
{
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Sole owner of one descriptor, with -1 for none. A move leaves -1 in the source, so each
// descriptor is closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

kestrune::Result<Pipe> make_pipe()
{
    int fds[2];
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a write
    // end leaked there would hold the stream open and its reader would not see the end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return kestrune::Error(os_error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The inherited environment with the command's variables set over it; a variable set twice
// on the command takes its last value.
std::vector<std::string> environment_with(const Command& command)
{
    auto set_on_command = [&](std::string_view key) {
        return std::any_of(command.env.begin(), command.env.end(),
                           [&](const auto& entry) { return entry.first == key; });
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (!set_on_command(text.substr(0, text.find('=')))) entries.emplace_back(text);
    }
    for (size_t i = 0; i < command.env.size(); ++i) {
        const auto& [name, value] = command.env[i];
        // With A=1 and then A=2 on the command, the first entry finds a later A and is skipped, so
        // the child gets the single entry A=2.
        bool set_again = std::any_of(command.env.begin() + static_cast<long>(i) + 1, command.env.end(),
                                     [&](const auto& later) { return later.first == name; });
        if (!set_again) entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until exec;
// the closing null pointer is the end mark execve needs.
std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the forked child of a multi-threaded process: raw system calls only until exec,
// since library calls (and a sanitizer's wrappers around them) may wait on locks that other
// threads of the parent held at the fork.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int stdin_fd, int stdout_fd,
                             int stderr_fd, int error_fd, bool kill_with_parent, pid_t parent)
{
    auto fail = [&] {
        // Taken first, because a later call may overwrite errno. The parent reads exactly this int
        // from the pipe as the reason for the failure.
        int error = errno;
        ::syscall(SYS_write, error_fd, &error, sizeof error);
        ::syscall(SYS_exit_group, 127);
        __builtin_unreachable();
    };
    // The signal mask survives both fork and exec, so signals blocked in the calling thread would
    // otherwise stay blocked in the new program.
    uint64_t no_signals = 0;  // the kernel's signal set
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, sizeof no_signals);
    if (kill_with_parent) {
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // If the parent ended before the prctl call took effect, no death signal will come any
        // more; a changed parent id shows that, and the child ends itself.
        if (::syscall(SYS_getppid) != parent) ::syscall(SYS_exit_group, 127);
    }
    // dup2 makes copies without the close-on-exec flag, so the three standard streams live through
    // exec while the original pipe ends close.
    if (::syscall(SYS_dup2, stdin_fd, 0) < 0 || ::syscall(SYS_dup2, stdout_fd, 1) < 0 ||
        ::syscall(SYS_dup2, stderr_fd, 2) < 0)
        fail();
    // Descriptors the desktop program holds (its display, its bus connections) stay behind.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::syscall(SYS_execve, program, argv, envp);
    fail();
    __builtin_unreachable();
}

// A read interrupted by a signal is repeated, so it is not reported as an error; 0 means that
// every write end is closed.
kestrune::Result<size_t> read_some(int fd, std::span<char> into)
{
    for (;;) {
        ssize_t got = ::read(fd, into.data(), into.size());
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return kestrune::Error(os_error_text(errno));
    }
}

// Owns the read end and closes it on return. The channel comes by plain reference, which stays
// valid because wait_for_end holds a share of it until it has joined this thread. sender_done runs
// after a read error too, or the channel would never close.
template <typename LineEvent>
void read_lines(Fd fd, OneSlotChannel<OutputEvent>& channel)
{
    LineSplitter lines([&](std::span<char> into) { return read_some(fd.get(), into); });
    while (auto line = lines.next_line()) {
        if (!*line) {
            channel.send(ProcessError{line->error().message()});
            break;
        }
        channel.send(LineEvent{std::move(**line)});
    }
    channel.sender_done();
}

void wait_for_end(pid_t pid, std::shared_ptr<ProcessSlot> slot, std::thread stdout_reader, std::thread stderr_reader,
                  std::shared_ptr<OneSlotChannel<OutputEvent>> channel)
{
    // Wait without reaping first, so that a kill racing with the end never hits another
    // process that got the same id.
    siginfo_t info{};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    std::optional<OutputEvent> last;
    if (waited != 0) {
        last = ProcessError{os_error_text(errno)};
    } else {
        int status = 0;
        // The process has already ended here, so waitpid returns at once and the lock is held only
        // briefly. Until that call the id stays reserved, which makes a kill under the same lock
        // harmless.
        std::lock_guard lock(slot->mutex);
        ::waitpid(pid, &status, 0);
        slot->reaped = true;
        last = Terminated{termination_from_wait_status(status)};
    }
    // This can outlast the process: a child of its own that inherited the output streams keeps
    // them open until it ends as well.
    stdout_reader.join();
    stderr_reader.join();
    channel->send(std::move(*last));
    channel->sender_done();
}

}  // namespace

kestrune::Result<Command> sidecar_command(const std::string& name)
{
    // The link leads to the real path of the running program: for /opt/app/desktop and the name
    // "node" the command's program is /opt/app/node.
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return kestrune::Error("cannot find the running executable: " + error.message());
    if (!executable.has_parent_path())
        return kestrune::Error("the running executable " + executable.string() + " has no parent directory");
    return Command{executable.parent_path() / name, {}, {}, false};
}

ChildHandle::ChildHandle(pid_t pid, int stdin_fd, std::shared_ptr<ProcessSlot> slot)
    : m_pid(pid), m_stdin_fd(stdin_fd), m_slot(std::move(slot))
{
}

// The source keeps its process id but loses its slot, so kill must not be called on it; destroying
// it closes nothing.
ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : m_pid(other.m_pid), m_stdin_fd(std::exchange(other.m_stdin_fd, -1)), m_slot(std::move(other.m_slot))
{
}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept
{
    close_stdin();
    m_pid = other.m_pid;
    m_stdin_fd = std::exchange(other.m_stdin_fd, -1);
    m_slot = std::move(other.m_slot);
    return *this;
}

ChildHandle::~ChildHandle() { close_stdin(); }

void ChildHandle::close_stdin()
{
    if (m_stdin_fd >= 0) ::close(m_stdin_fd);
    m_stdin_fd = -1;
}

// Does not wait for the end: the waiter thread still reaps the process and reports it. A process
// already reaped counts as success, and the pipe is closed even when the signal could not be sent.
kestrune::Result<void> ChildHandle::kill() &&
{
    kestrune::Result<void> outcome;
    {
        std::lock_guard lock(m_slot->mutex);
        if (!m_slot->reaped && ::kill(m_pid, SIGKILL) != 0) outcome = kestrune::Error(os_error_text(errno));
    }
    close_stdin();
    return outcome;
}

// Blocks the caller until the child has either executed the program or reported why it could not.
// On an early return the Fd members close whatever pipes were made.
kestrune::Result<Spawned> spawn(const Command& command)
{
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    auto exec_status = make_pipe();
    for (auto* pipe : {&in, &out, &err, &exec_status})
        if (!*pipe) return std::move(*pipe).error();

    // All strings and pointer arrays are built before the fork, since the child may not allocate
    // memory.
    std::string program = command.program.string();
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = environment_with(command);
    std::vector<char*> argv = pointers_to(argv_texts);
    std::vector<char*> envp = pointers_to(env_texts);

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return kestrune::Error(os_error_text(errno));
    if (pid == 0) {
        exec_child(program.c_str(), argv.data(), envp.data(), in->read.get(), out->write.get(), err->write.get(),
                   exec_status->write.get(), command.kill_with_parent, parent);
    }
    // The parent must drop its copies of the child's ends: with a write end still open here, the
    // readers would never reach the end of the stream and the read below would block forever.
    in->read.reset();
    out->write.reset();
    err->write.reset();
    exec_status->write.reset();

    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(exec_status->read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    // A successful exec closes the write end and the read gives 0 bytes. A failed one delivers a
    // whole int, such as 2 for a missing program, which becomes an error text ending in "(os error
    // 2)".
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        // No waiter thread exists yet, so the failed child is reaped here and leaves no zombie.
        int status;
        ::waitpid(pid, &status, 0);
        return kestrune::Error(os_error_text(exec_error));
    }

    // The senders are the two readers and the waiter; the channel closes at the third sender_done.
    auto channel = std::make_shared<OneSlotChannel<OutputEvent>>(/*senders=*/3);
    auto slot = std::make_shared<ProcessSlot>();
    std::thread stdout_reader(read_lines<StdoutLine>, std::move(out->read), std::ref(*channel));
    std::thread stderr_reader(read_lines<StderrLine>, std::move(err->read), std::ref(*channel));
    // Detached, so dropping the result of spawn never blocks; the thread holds its own shares of
    // the slot and the channel.
    std::thread(wait_for_end, pid, slot, std::move(stdout_reader), std::move(stderr_reader), channel).detach();

    return Spawned{EventReceiver(channel), ChildHandle(pid, in->write.release(), slot)};
}

}  // namespace kestrune_desktop::sidecar
