#pragma once
// Starts tests/tools/hung_secret_service on the session bus (a private one:
// tests/tools/with-dbus.sh) and stops it at the end. Calls() counts the
// method calls it has swallowed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qvtest {

class HungSecretService {
 public:
  explicit HungSecretService(const std::string& log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(log.c_str(), "w", stdout)) _exit(126);
      execl(QUORVANE_BINARY_DIR "/bin/tests/hung_secret_service", "hung_secret_service", nullptr);
      _exit(127);
    }
  }
  ~HungSecretService() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(log_.c_str());
  }
  HungSecretService(const HungSecretService&) = delete;
  HungSecretService& operator=(const HungSecretService&) = delete;

  // True once it owns the name.
  bool WaitReady() const {
    for (int i = 0; i < 200; ++i) {
      if (Text().find("ready\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int Calls() const {
    const std::string text = Text();
    int n = 0;
    for (size_t at = text.find("call "); at != std::string::npos; at = text.find("call ", at + 1)) ++n;
    return n;
  }

 private:
  std::string Text() const {
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace qvtest
