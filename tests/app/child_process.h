#pragma once
// A program started by a test, its output in a log file; killed at the end
// if it is still running. Waits poll with generous limits.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tools/no_session_bus.h"

namespace qvtest {

class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args, const std::string& logPath) : log_(logPath) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      std::string name = exe;
      argv.push_back(name.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(name.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Log() const {
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool WaitForLine(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Exit status, or -1 when it has not exited within the limit.
  int WaitExit(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Children of a process, from /proc.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) out.push_back(pid);
  }
  closedir(dir);
  return out;
}

inline std::string ExeName(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

// A private home for a program under test: a fresh folder named after the
// test and our pid, with HOME, the XDG folders (runtime 0700) and the Qt
// platform pointing into it, diagnostics on, and no session bus (secrets
// last for the run). Returns the folder.
inline std::filesystem::path MakeScratchSession(const std::string& name, const char* qtPlatform) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("QT_QPA_PLATFORM", qtPlatform, 1);
  setenv("QUORVANE_DEBUG", "1", 1);
  WithoutSessionBus();
  return dir;
}

// Everything the program and its account program call stays on this
// machine: a closed loopback port.
inline void KeepServicesLocal() {
  setenv("QUORVANE_SERVICE_URL", "http://127.0.0.1:9/1.0", 1);
  setenv("QUORVANE_SITE_URL", "http://127.0.0.1:9", 1);
  setenv("QUORVANE_SPEECH_URL", "http://127.0.0.1:9/server_api", 1);
}

}  // namespace qvtest
