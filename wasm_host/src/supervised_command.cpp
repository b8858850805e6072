#include "supervised_command.h"

#include "descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

extern char** environ;

namespace wasm_host::detail {

using kestrune::Error;

namespace {

// What the processes of one run tell the starting process through the report pipe.
struct Report {
    enum Kind : int { start_failed = 1, ended = 2, started = 3 };
    int kind;
    int value;  // an errno value for start_failed, the command's wait status for ended, its pid for started
};

// What the supervisor ignores: the signals a terminal, a shell or a whole process group sends
// (the starting process ends on them, and the lifeline with it), and SIGPIPE, which its last
// report to a starting process that is gone would raise. The command gets their default
// actions back.
constexpr int ignored_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE};

// Everything the supervisor and the command need, made ready before the fork: after it they
// may not allocate.
struct Launch {
    const char* program;
    char* const* argv;
    int input;      // the command's standard input
    int output;     // its standard output and error
    int lifeline;   // the read end of the pipe whose end means "stop"
    int report;     // the write end of the report pipe
    int directory;  // the command's working directory, or -1
    rlimit cpu;
    rlimit address_space;
};

// ---- From here to the end of supervise(): run in forked children of a multi-threaded
// ---- process, so only async-signal-safe calls, no allocation, no locks.

void send(int fd, int kind, int value)
{
    const Report report{kind, value};
    // Smaller than PIPE_BUF, so written whole or not at all; nothing to do about the latter.
    (void)!write(fd, &report, sizeof report);
}

void close_between(unsigned first, unsigned last)
{
    if (first > last || close_range(first, last, 0) == 0) return;
    // Kernels without close_range: one by one, up to the descriptor limit.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    for (unsigned fd = first; fd <= last && fd < files.rlim_cur; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor above the standard streams except `keep` (each above them too, or
// negative for none).
template <size_t N>
void close_all_but(int (&keep)[N])
{
    for (size_t i = 1; i < N; ++i) {
        for (size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
    }
    unsigned first = STDERR_FILENO + 1;
    for (int fd : keep) {
        if (fd < 0) continue;
        if (static_cast<unsigned>(fd) > first) close_between(first, static_cast<unsigned>(fd) - 1);
        first = static_cast<unsigned>(fd) + 1;
    }
    close_between(first, ~0u);
}

void set_disposition(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The parent named in /proc/<name>/stat, or 0 when it cannot be read; `proc` is /proc.
pid_t parent_of(int proc, const char* name)
{
    char path[32];
    size_t length = 0;
    for (; name[length] != '\0' && length < sizeof path - 6; ++length) path[length] = name[length];
    std::memcpy(path + length, "/stat", 6);
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
    char stat[512];
    const ssize_t got = read(fd, stat, sizeof stat);
    close(fd);
    if (got <= 0) return 0;
    const char* end = stat + got;
    const char* at = end;
    while (at > stat && at[-1] != ')') --at;
    // Past ") S ".
    if (at == stat || end - at < 3) return 0;
    at += 3;
    pid_t parent = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at) parent = parent * 10 + (*at - '0');
    return parent;
}

// Kills every child of this process: the command, and whatever processes of it became this
// process's children when their parents died (it is their subreaper), inside the command's
// group or not. False when /proc cannot be read.
bool kill_children(pid_t self)
{
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return false;
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t got = getdents64(proc, entries, sizeof entries);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            pid_t pid = 0;
            const char* digit = entry->d_name;
            for (; *digit >= '0' && *digit <= '9'; ++digit) pid = pid * 10 + (*digit - '0');
            if (pid > 0 && *digit == '\0' && parent_of(proc, entry->d_name) == self) kill(pid, SIGKILL);
        }
    }
    close(proc);
    return true;
}

[[noreturn]] void start_command(const Launch& launch, pid_t supervisor)
{
    setpgid(0, 0);
    // Killed with the supervisor, even by SIGKILL; unless it is gone already, before this
    // line, and this process was handed to another parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != supervisor) _exit(127);
    // Before the command can start any process of its own: whatever happens to the
    // supervisor, the starting process knows the group to kill.
    send(launch.report, Report::started, getpid());
    for (int signal : ignored_signals) set_disposition(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setrlimit(RLIMIT_CPU, &launch.cpu) != 0 || setrlimit(RLIMIT_AS, &launch.address_space) != 0 ||
        (launch.directory >= 0 && fchdir(launch.directory) != 0) || dup2(launch.input, STDIN_FILENO) < 0 ||
        dup2(launch.output, STDOUT_FILENO) < 0 || dup2(launch.output, STDERR_FILENO) < 0) {
        send(launch.report, Report::start_failed, errno);
        _exit(127);
    }
    // The report pipe closes itself on exec.
    int keep[] = {launch.report};
    close_all_but(keep);
    execve(launch.program, launch.argv, environ);
    send(launch.report, Report::start_failed, errno);
    _exit(127);
}

[[noreturn]] void supervise(const Launch& launch)
{
    // The starting process blocked every signal around the fork, so that none arrives before
    // this process is out of its group and deaf to the ones it ignores.
    setpgid(0, 0);
    for (int signal : ignored_signals) set_disposition(signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Processes of the command whose parent dies (cc1 when cc is killed) become children of
    // this one, so that it can find, kill and reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Also the write end of the lifeline and whatever pipes other threads of the starting
    // process opened meanwhile: closed here, the lifeline ends when that process does.
    int keep[] = {launch.input, launch.output, launch.lifeline, launch.report, launch.directory};
    close_all_but(keep);

    const pid_t self = getpid();
    const pid_t command = fork();
    if (command < 0) {
        send(launch.report, Report::start_failed, errno);
        _exit(1);
    }
    if (command == 0) start_command(launch, self);
    // As the command does itself: the group exists before this process goes on, whichever
    // of the two runs first.
    setpgid(command, command);
    close(launch.input);
    close(launch.output);
    if (launch.directory >= 0) close(launch.directory);

    // Readable once the command has ended; kernels before 5.3 have none, and then the loop
    // looks every 10 ms.
    const int command_end = static_cast<int>(syscall(SYS_pidfd_open, command, 0));
    bool ended = false;
    while (!ended) {
        // Nothing is ever written to the lifeline: it becomes ready only at its end.
        pollfd watched[] = {{launch.lifeline, POLLIN, 0}, {command_end, POLLIN, 0}};
        if (poll(watched, command_end >= 0 ? 2 : 1, command_end >= 0 ? -1 : 10) > 0 && watched[0].revents) break;
        siginfo_t info;
        info.si_pid = 0;
        // Left unreaped, so that the group's id cannot pass to another process before the kill.
        ended = waitid(P_PID, command, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == command;
    }
    // Whatever is left of the group, the command too when the lifeline ended.
    kill(-command, SIGKILL);
    // Then, generation by generation, every process left of the command: the children of a
    // process killed here become this one's by the time it is reaped, and are killed in the
    // next round. Without /proc, only the group's processes can be found.
    int status = 0;
    bool listed = true;
    for (;;) {
        if (listed) listed = kill_children(self);
        int child_status = 0;
        const pid_t reaped = waitpid(listed ? -1 : -command, &child_status, 0);
        if (reaped == command) status = child_status;
        if (reaped < 0 && errno != EINTR) break;
    }
    if (ended) send(launch.report, Report::ended, status);
    _exit(0);
}

// ---- The starting process's side.

// A descriptor of this process numbered above the standard streams (a process started with
// one of them closed would get it for a new descriptor), close-on-exec.
Descriptor above_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) return Descriptor(fd);
    Descriptor low(fd);
    return Descriptor(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Where execvp would find `name`; worked out beforehand, since execvp may allocate.
std::optional<std::string> find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const size_t colon = directories.find(':');
        const std::string_view directory = directories.substr(0, colon);
        std::string candidate = (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
        struct stat file;
        if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        directories.remove_prefix(colon + 1);
    }
}

std::string how_it_ended(int status)
{
    return WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                             : "ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

kestrune::Result<void> run_command(const std::vector<std::string>& argv, const CommandOptions& options)
{
    if (argv.empty()) return Error("no command to run");
    const std::string& name = argv[0];
    auto failed_to_start = [&](int error) { return Error("starting " + name + " failed: " + std::strerror(error)); };
    const std::optional<std::string> program = find_program(name);
    if (!program) return failed_to_start(ENOENT);
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    const std::string log = options.log.empty() ? std::string("/dev/null") : options.log.string();
    // A copy of the caller's, so that it is above the standard streams too.
    Descriptor directory(options.directory >= 0 ? fcntl(options.directory, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1);
    if (options.directory >= 0 && directory.get() < 0) return failed_to_start(errno);
    Descriptor input = above_standard_streams(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return failed_to_start(errno);
    Descriptor output = above_standard_streams(openat(options.directory >= 0 ? options.directory : AT_FDCWD,
                                                      log.c_str(),
                                                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) return failed_to_start(errno);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failed_to_start(errno);
    Descriptor lifeline_read = above_standard_streams(ends[0]);
    Descriptor lifeline_write = above_standard_streams(ends[1]);
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return failed_to_start(errno);
    Descriptor report_read = above_standard_streams(ends[0]);
    Descriptor report_write = above_standard_streams(ends[1]);
    if (lifeline_read.get() < 0 || lifeline_write.get() < 0 || report_read.get() < 0 || report_write.get() < 0) {
        return failed_to_start(EMFILE);
    }

    Launch launch{};
    launch.program = program->c_str();
    launch.argv = arguments.data();
    launch.input = input.get();
    launch.output = output.get();
    launch.lifeline = lifeline_read.get();
    launch.report = report_write.get();
    launch.directory = directory.get();
    // At the soft limit a process gets SIGXCPU, which ends it; one second later SIGKILL.
    const auto cpu_seconds = static_cast<rlim_t>(options.cpu_limit.count());
    launch.cpu = {cpu_seconds, cpu_seconds + 1};
    launch.address_space = {options.address_space_limit, options.address_space_limit};

    // Every signal stays blocked in the supervisor until it has left this process's group and
    // ignores the ones it must outlive: a SIGHUP to the group right after the fork would end it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const pid_t supervisor = fork();
    const int fork_error = errno;
    if (supervisor == 0) supervise(launch);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (supervisor < 0) return failed_to_start(fork_error);
    directory.reset();
    input.reset();
    output.reset();
    lifeline_read.reset();
    report_write.reset();

    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    int status = 0;
    std::optional<std::string> cut_short;
    for (;;) {
        // The report pipe ends when the supervisor does; meanwhile the stop and the time limit
        // are looked at every 20 ms.
        pollfd report_end{report_read.get(), POLLIN, 0};
        poll(&report_end, 1, 20);
        const pid_t done = waitpid(supervisor, &status, report_end.revents & POLLHUP ? 0 : WNOHANG);
        if (done == supervisor) break;
        // The lifeline's end, when this returns, stops the command all the same.
        if (done < 0 && errno != EINTR) return Error(name + ": waiting for it failed: " + std::strerror(errno));
        const bool stopped = (options.stop && options.stop->load()) || (options.abandoned && options.abandoned());
        if (stopped || std::chrono::steady_clock::now() > deadline) {
            lifeline_write.reset();
            while (waitpid(supervisor, &status, 0) < 0 && errno == EINTR) {
            }
            const std::string limit = std::to_string(options.time_limit.count());
            cut_short = name + (stopped ? " was stopped" : " ran past its time limit of " + limit + " s");
            break;
        }
    }

    std::optional<int> start_error;
    std::optional<int> command_status;
    std::optional<pid_t> command_group;
    Report report;
    while (read(report_read.get(), &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
        if (report.kind == Report::start_failed) start_error = report.value;
        if (report.kind == Report::ended) command_status = report.value;
        if (report.kind == Report::started) command_group = report.value;
    }
    // A supervisor killed before it could end the command (by SIGKILL, say) leaves the
    // command's group behind, its first process dead of its parent-death signal. A group's id
    // passes to no other process while a member of the group is left; once none is, only pid
    // numbers wrapping around in these few milliseconds could give it to another group.
    if (WIFSIGNALED(status) && command_group) kill(-*command_group, SIGKILL);
    if (cut_short) return Error(*cut_short);
    if (start_error) return failed_to_start(*start_error);
    if (!command_status) return Error(name + ": its supervising process " + how_it_ended(status));
    if (WIFEXITED(*command_status) && WEXITSTATUS(*command_status) == 0) return {};
    return Error(name + " " + how_it_ended(*command_status) +
                 (options.log.empty() ? "" : " (its output is in " + log + ")"));
}

}  // namespace wasm_host::detail
