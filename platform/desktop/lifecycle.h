#pragma once
// The process's start and end as the system sees them. Plain C++; the
// backend provides them (signals and glibc's allocator on Linux).
#include "platform/core/messages.h"

namespace qv {

// Process-wide settings made before any other thread starts: a write to a
// peer that went away is an error, not the end; the allocator keeps few
// arenas for the many short-lived workers; termination requests (SIGTERM,
// SIGINT, SIGHUP on Linux) are blocked for every thread, so one watcher
// takes them.
void PrepareProcess();
// Turns termination requests into WM_CLOSE to the window, so teardown runs;
// with the window gone the process ends at once.
void StartTerminationWatcher(WindowHandle window);
// Gives the memory the allocator holds free back to the system (after
// start-up, whose parsing and decoding leave much of it).
void ReturnFreeMemory();

}  // namespace qv
