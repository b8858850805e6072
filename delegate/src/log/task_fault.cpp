/*
 * Rethrows the stored exception of a finished task to read its message; a null pointer, left by a
 * normal end, prints nothing.
 */
#include "log/task_fault.h"

#include <cstdio>

namespace kestrune_delegate::log {

void TaskFaultReport::operator()(std::exception_ptr fault) const
{
    if (!fault) return;
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s ended: %s\n", task, error.what());
    } catch (...) {
        std::fprintf(stderr, "%s ended by an unknown fault\n", task);
    }
}

}  // namespace kestrune_delegate::log
