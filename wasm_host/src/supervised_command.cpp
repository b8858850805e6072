#include "supervised_command.h"

#include <fcntl.h>
#include <poll.h>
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
    enum Kind : int { start_failed = 1, ended = 2 };
    int kind;
    int value;  // an errno value for start_failed, the command's wait status for ended
};

// Everything the supervisor and the command need, made ready before the fork: after it they
// may not allocate.
struct Launch {
    const char* program;
    char* const* argv;
    int input;     // the command's standard input
    int output;    // its standard output and error
    int lifeline;  // the read end of the pipe whose end means "stop"
    int report;    // the write end of the report pipe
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

// Closes every descriptor above the standard streams except `keep` (each above them too).
template <size_t N>
void close_all_but(int (&keep)[N])
{
    for (size_t i = 1; i < N; ++i) {
        for (size_t j = i; j > 0 && keep[j - 1] > keep[j]; --j) std::swap(keep[j - 1], keep[j]);
    }
    unsigned first = STDERR_FILENO + 1;
    for (int fd : keep) {
        if (static_cast<unsigned>(fd) > first) close_between(first, static_cast<unsigned>(fd) - 1);
        first = static_cast<unsigned>(fd) + 1;
    }
    close_between(first, ~0u);
}

[[noreturn]] void start_command(const Launch& launch)
{
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setrlimit(RLIMIT_CPU, &launch.cpu) != 0 || setrlimit(RLIMIT_AS, &launch.address_space) != 0 ||
        dup2(launch.input, STDIN_FILENO) < 0 || dup2(launch.output, STDOUT_FILENO) < 0 ||
        dup2(launch.output, STDERR_FILENO) < 0) {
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
    // Processes of the command whose parent dies (cc1 when cc is killed) become children of
    // this one, so that it can reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Also the write end of the lifeline and whatever pipes other threads of the starting
    // process opened meanwhile: closed here, the lifeline ends when that process does.
    int keep[] = {launch.input, launch.output, launch.lifeline, launch.report};
    close_all_but(keep);

    const pid_t command = fork();
    if (command < 0) {
        send(launch.report, Report::start_failed, errno);
        _exit(1);
    }
    if (command == 0) start_command(launch);
    // As the command does itself: the group exists before this process goes on, whichever
    // of the two runs first.
    setpgid(command, command);
    close(launch.input);
    close(launch.output);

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
    int status = 0;
    while (waitpid(command, &status, 0) < 0 && errno == EINTR) {
    }
    // The rest of the group, which this process inherits as each parent in it dies.
    while (waitpid(-command, nullptr, 0) > 0 || errno == EINTR) {
    }
    if (ended) send(launch.report, Report::ended, status);
    _exit(0);
}

// ---- The starting process's side.

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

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
    Descriptor input = above_standard_streams(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return failed_to_start(errno);
    Descriptor output = above_standard_streams(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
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
    // At the soft limit a process gets SIGXCPU, which ends it; one second later SIGKILL.
    const auto cpu_seconds = static_cast<rlim_t>(options.cpu_limit.count());
    launch.cpu = {cpu_seconds, cpu_seconds + 1};
    launch.address_space = {options.address_space_limit, options.address_space_limit};

    const pid_t supervisor = fork();
    if (supervisor < 0) return failed_to_start(errno);
    if (supervisor == 0) supervise(launch);
    input.reset();
    output.reset();
    lifeline_read.reset();
    report_write.reset();

    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    int status = 0;
    for (;;) {
        // The report pipe ends when the supervisor does; meanwhile the stop and the time limit
        // are looked at every 20 ms.
        pollfd report_end{report_read.get(), POLLIN, 0};
        poll(&report_end, 1, 20);
        const pid_t done = waitpid(supervisor, &status, report_end.revents & POLLHUP ? 0 : WNOHANG);
        if (done == supervisor) break;
        // The lifeline's end, when this returns, stops the command all the same.
        if (done < 0 && errno != EINTR) return Error(name + ": waiting for it failed: " + std::strerror(errno));
        const bool stopped = options.stop && options.stop->load();
        if (stopped || std::chrono::steady_clock::now() > deadline) {
            lifeline_write.reset();
            while (waitpid(supervisor, &status, 0) < 0 && errno == EINTR) {
            }
            const std::string limit = std::to_string(options.time_limit.count());
            return Error(name + (stopped ? " was stopped" : " ran past its time limit of " + limit + " s"));
        }
    }

    std::optional<int> start_error;
    std::optional<int> command_status;
    Report report;
    while (read(report_read.get(), &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
        if (report.kind == Report::start_failed) start_error = report.value;
        if (report.kind == Report::ended) command_status = report.value;
    }
    if (start_error) return failed_to_start(*start_error);
    if (!command_status) return Error(name + ": its supervising process " + how_it_ended(status));
    if (WIFEXITED(*command_status) && WEXITSTATUS(*command_status) == 0) return {};
    return Error(name + " " + how_it_ended(*command_status) +
                 (options.log.empty() ? "" : " (its output is in " + log + ")"));
}

}  // namespace wasm_host::detail
