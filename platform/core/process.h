#pragma once
// Starting other programs and opening addresses, without a shell in between.
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv {

// fork/exec of program with its arguments (argv[0] is added); the child keeps
// none of our file descriptors. Returns the child's pid, or -1.
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args);
// The same with "NAME=value" entries that replace or add to our environment.
pid_t StartProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& setEnv);
// True while the process runs (reaps it when it has ended).
bool IsProcessRunning(pid_t pid);
// Asks a child of ours that still runs to end (SIGTERM). Only an unreaped
// child is signalled, so a reused pid is never hit. True if one was asked.
bool AskChildToQuit(pid_t pid);
// Opens a URL or a file with the desktop's handler (xdg-open).
bool ShellOpen(const std::string& target);

}  // namespace qv
