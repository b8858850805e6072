// The completion handler of a spawned task whose fault (an exception: a poisoned store, a
// bypassed gate) must end only that task, never the process: the fault is reported on
// standard error as "<task> ended: <what>".
#pragma once

#include <exception>

namespace kestrune_delegate::log {

struct TaskFaultReport {
    const char* task;  // names the task in the report; a string literal
    void operator()(std::exception_ptr fault) const;
};

inline TaskFaultReport report_task_fault(const char* task) { return TaskFaultReport{task}; }

}  // namespace kestrune_delegate::log
