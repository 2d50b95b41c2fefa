#pragma once
// One running instance per user: a new start asks the running one to close,
// waits until it has torn down and exited, then takes over. The request goes
// over a local socket in the user's private runtime folder and is taken only
// from a process of the same user.
#include <atomic>
#include <string>
#include <thread>

#include "platform/core/messages.h"

namespace qv {

// The socket's path ("" when there is no private runtime folder).
std::string InstanceSocketPath();

// Asks a running instance to close and waits (up to timeoutMs) until it has
// exited. Returns true when one was running.
bool CloseRunningInstance(int timeoutMs = 15000);

class InstanceServer {
 public:
  InstanceServer() = default;
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listens for close requests; each one posts WM_CLOSE to the window.
  bool Start(WindowHandle window);

 private:
  void Run();

  WindowHandle window_ = 0;
  int listenFd_ = -1;
  std::string path_;
  std::thread thread_;
};

// SIGTERM, SIGINT and SIGHUP close the window the same way, so teardown runs.
// Call before any other thread starts: the signals are blocked process-wide
// and taken by one waiting thread.
void BlockTerminationSignals();
void StartTerminationWatcher(WindowHandle window);

}  // namespace qv
