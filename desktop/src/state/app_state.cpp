/*
 * Marks the shutdown before killing, so a thread that sees a killed process can already read the
 * flag.
 */
#include "state/app_state.h"

namespace kestrune_desktop::state {
namespace {

template <typename Child>
void take_and_kill(Child& child)
{
    std::lock_guard lock(child.mutex);
    if (!child.handle) return;
    // Moving out leaves the optional engaged, so the reset is what makes a second call return
    // early.
    sidecar::ChildHandle handle = std::move(*child.handle);
    child.handle.reset();
    (void)std::move(handle).kill();
}

}  // namespace

void kill_side_programs(AppState& state)
{
    state.shutting_down.value.store(true, std::memory_order_seq_cst);
    take_and_kill(state.delegate_child);
    take_and_kill(state.freenet_child);
}

}  // namespace kestrune_desktop::state
