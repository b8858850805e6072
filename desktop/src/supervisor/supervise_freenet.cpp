/*
 * Loops on the caller's thread, one pass for one life of the node: build the command, spawn it,
 * store its handle in the app state, relay its events until it ends, then let decide_after_run
 * pick the next step. The exit handler meets this loop in shared state: the shutting_down flag and
 * the freenet_child slot with its mutex. The count of quick exits is carried from one pass to the
 * next. A command that cannot be built or spawned ends the loop at once, without another try.
 */
#include "supervisor/supervise_freenet.h"

#include "console/console.h"
#include "sidecar/relay.h"
#include "supervisor/decisions.h"

namespace kestrune_desktop::supervisor {
namespace {

using sidecar::OutputEvent;

constexpr std::string_view node_label = "freenet";
constexpr std::string_view update_label = "freenet update";

void say(const std::string& text) { (void)console::write_stderr(text); }

// Relays one node run; returns the run's exit code, absent when no record came or a signal
// ended it.
std::optional<int32_t> relay_node_run(sidecar::EventReceiver& events)
{
    // A process error does not end the run: reading goes on until a termination record comes or
    // receive has nothing more to give.
    while (auto event = events.receive()) {
        if (const auto* error = std::get_if<sidecar::ProcessError>(&*event)) {
            say("[freenet] process error: " + error->text + "\n");
        } else if (const auto* end = std::get_if<sidecar::Terminated>(&*event)) {
            say("[freenet] exited: " + sidecar::render(end->record) + "\n");
            return end->record.code;
        } else {
            sidecar::relay_output_line(node_label, *event);
        }
    }
    return std::nullopt;
}

// Blocks until the update ends. Its outcome is reported but not returned, so the node is started
// again even after a failed update.
void run_update(const sidecar::Command& update)
{
    auto started = sidecar::spawn(update);
    if (!started) {
        say("[freenet update] failed to run: " + started.error().message() + "\n");
        return;
    }
    while (auto event = started->events.receive()) {
        if (const auto* end = std::get_if<sidecar::Terminated>(&*event)) {
            say("[freenet update] finished: " + sidecar::render(end->record) + "\n");
            break;
        }
        sidecar::relay_output_line(update_label, *event);  // error reports are dropped
    }
}

// Records a started node in FreenetChild. A node started while the exit handler runs would
// otherwise never be killed, so the shutdown flag is tested again under the slot's lock.
bool record_node(state::AppState& app, sidecar::ChildHandle handle)
{
    std::lock_guard lock(app.freenet_child.mutex);
    if (app.shutting_down.value.load()) {
        (void)std::move(handle).kill();
        return false;
    }
    app.freenet_child.handle = std::move(handle);
    return true;
}

}  // namespace

void supervise_freenet(state::AppState& app, std::vector<std::string> node_args)
{
    uint32_t quick_exits = 0;
    for (;;) {
        if (app.shutting_down.value.load()) return;

        auto command = sidecar::sidecar_command(std::string(node_label));
        if (!command) {
            say("failed to create freenet sidecar command: " + command.error().message() + "\n");
            return;
        }
        command->args = node_args;
        command->kill_with_parent = true;
        auto started = sidecar::spawn(*command);
        if (!started) {
            say("[freenet] failed to spawn: " + started.error().message() + "\n");
            return;
        }
        // The handle must be stored before the relay, which blocks for the whole run; otherwise a
        // quit during the run would find no child to kill.
        if (!record_node(app, std::move(started->handle))) return;
        auto run_start = std::chrono::steady_clock::now();
        std::optional<int32_t> exit_code = relay_node_run(started->events);

        RunOutcome run{exit_code, std::chrono::steady_clock::now() - run_start};
        // The flag is read afresh because a node killed by quitting also arrives here as a plain
        // end of run.
        Decision decision = decide_after_run(app.shutting_down.value.load(), run, quick_exits);
        quick_exits = decision.quick_exits;
        switch (decision.step) {
        case NextStep::Stop: return;
        case NextStep::GiveUp:
            say("[freenet] exited " + std::to_string(quick_exits) + " times in a row within " +
                std::to_string(quick_exit_threshold.count()) + "s of starting - giving up, not respawning again\n");
            return;
        case NextStep::Update: {
            say("[freenet] update required (exit 42) - running `freenet update --quiet` before respawning\n");
            // The copy keeps the program and whatever else the command holds; the node's arguments
            // are replaced, and kill_with_parent is cleared because the copy has it set.
            sidecar::Command update = *command;
            update.args = {"update", "--quiet"};
            update.kill_with_parent = false;
            run_update(update);
            break;
        }
        case NextStep::Restart: break;
        }
    }
}

}  // namespace kestrune_desktop::supervisor
