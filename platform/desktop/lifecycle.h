#pragma once
// The process's start and end as the system sees them. Plain C++; the
// backend provides them (signals and glibc's allocator on Linux).
#include <functional>
#include <string>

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
// For a program without windows (the local service, the demo upstream):
// first thing in main, before any thread starts, the termination requests
// are blocked and a write to a gone peer made an error; then, once it
// serves, OnTermination calls stop on a thread of its own at the first
// request.
void PrepareServerProcess();
void OnTermination(std::function<void()> stop);
// A helper started by the program ends with it, also when it crashes: a
// termination request arrives when the parent dies. False when the parent
// (its process id in decimal) is gone already.
bool EndWithParent(const std::string& parentPid);
// Gives the memory the allocator holds free back to the system (after
// start-up, whose parsing and decoding leave much of it).
void ReturnFreeMemory();

}  // namespace qv
