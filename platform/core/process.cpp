#include "platform/core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

extern char** environ;

namespace qv {

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args) {
  return StartProcess(program, args, {});
}

pid_t StartProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& setEnv) {
  // Built before the spawn: the child gets it ready-made.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& s : setEnv) replaced = replaced || std::string_view(s).substr(0, s.find('=')) == name;
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& s : setEnv) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child must not inherit our blocked signals (the UI thread blocks none,
  // but worker threads may).
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // Our own descriptors are all opened close-on-exec, so nothing leaks.
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

bool IsProcessRunning(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid) return false;
  // Not our child (or already reaped): ask the kernel.
  return kill(pid, 0) == 0 || errno == EPERM;
}

bool AskChildToQuit(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  // 0 means: our child, still running, not reaped, so the pid is still its.
  if (waitpid(pid, &status, WNOHANG) != 0) return false;
  return kill(pid, SIGTERM) == 0;
}

bool ShellOpen(const std::string& target) {
  if (target.empty()) return false;
  // "--" is not understood by xdg-open; a target starting with '-' would be
  // read as an option, so refuse it.
  if (target[0] == '-') return false;
  const pid_t pid = StartProcess("/usr/bin/xdg-open", {target});
  if (pid < 0) return false;
  // xdg-open returns quickly; reap it away from the UI thread.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace qv
