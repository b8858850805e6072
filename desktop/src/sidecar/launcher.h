// Starts programs shipped beside the running executable, with pipes for their standard
// streams, and delivers their output line by line, their errors and their end as events
// through a channel holding one event.
//
// Per started process three threads run: a reader for each output stream and a waiter. The
// waiter sends the terminated event only after the process has ended and both streams are
// finished, so it is always the last event; the channel closes right after it.
#pragma once

#include "sidecar/one_slot_channel.h"
#include "sidecar/termination.h"

#include <kestrune/result.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace kestrune_desktop::sidecar {

struct StdoutLine {
    std::string bytes;
};
struct StderrLine {
    std::string bytes;
};
struct ProcessError {
    std::string text;
};
struct Terminated {
    TerminationRecord record;
};
using OutputEvent = std::variant<StdoutLine, StderrLine, ProcessError, Terminated>;

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Set over the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    // The process gets SIGKILL when the thread that started it ends, so a side program never
    // outlives the desktop program, however that ends.
    bool kill_with_parent = false;

    Command& arg(std::string value)
    {
        args.push_back(std::move(value));
        return *this;
    }
};

// A command for the program `name` in the directory that holds the running executable.
kestrune::Result<Command> sidecar_command(const std::string& name);

// State shared between a handle and the waiter: whether the process has been reaped, so a
// kill never hits a reused process id.
struct ProcessSlot;

// One started process and the write end of its standard-input pipe. Dropping the handle
// closes the pipe and leaves the process running.
class ChildHandle {
public:
    ChildHandle(pid_t pid, int stdin_fd, std::shared_ptr<ProcessSlot> slot);
    ChildHandle(ChildHandle&& other) noexcept;
    ChildHandle& operator=(ChildHandle&& other) noexcept;
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;
    ~ChildHandle();

    pid_t pid() const { return m_pid; }

    // Sends SIGKILL unless the process has already been waited for, then closes the pipe.
    kestrune::Result<void> kill() &&;

private:
    void close_stdin();

    pid_t m_pid;
    int m_stdin_fd;
    std::shared_ptr<ProcessSlot> m_slot;
};

// The receiving end of a started process's events. Dropping it lets the launcher go on
// reading and drop the events.
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<OneSlotChannel<OutputEvent>> channel) : m_channel(std::move(channel)) {}
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) noexcept = default;
    ~EventReceiver()
    {
        if (m_channel) m_channel->receiver_gone();
    }

    // Blocks for the next event; std::nullopt once the channel is closed.
    std::optional<OutputEvent> receive() { return m_channel->receive(); }

private:
    std::shared_ptr<OneSlotChannel<OutputEvent>> m_channel;
};

struct Spawned {
    EventReceiver events;
    ChildHandle handle;
};

// Starts the command with no standard stream inherited; fails when it cannot be executed.
kestrune::Result<Spawned> spawn(const Command& command);

}  // namespace kestrune_desktop::sidecar
