#pragma once
// The sign-in helper and the engine's processes it started, found by an
// environment variable they inherit from the process that opened the
// window. A session bus that something in the helper may autolaunch for the
// display (dbus-launch) belongs to the X session and is left out.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

struct SignInProcess {
  std::string pid;
  std::string name;
};

// Live processes other than this one whose environment holds tag
// ("NAME=value").
inline std::vector<SignInProcess> SignInProcesses(const std::string& tag) {
  std::vector<SignInProcess> out;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    std::stringstream all;
    all << env.rdbuf();
    if (all.str().find(tag) == std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || line.compare(close, 3, ") Z") == 0) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    if (name.rfind("QtWebEngine", 0) != 0 && name != "quorvane-signin") continue;
    out.push_back({pid, name});
  }
  if (proc) closedir(proc);
  return out;
}

}  // namespace qv::test
