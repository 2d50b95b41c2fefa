#pragma once
// One running instance per user: a new start asks the running one to close,
// waits until it has torn down and exited, then takes over. The request goes
// over a local socket in the user's private runtime folder and is taken only
// from a process of the same user.
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/messages.h"

namespace qv {

// The socket's path ("" when there is no private runtime folder).
std::string InstanceSocketPath();

// Asks a running instance to close and waits (up to timeoutMs) until it has
// exited. Returns true when one was running.
bool CloseRunningInstance(int timeoutMs = 15000);

// The address of a "--redirect <address>" start, taken out of the process's
// own argument memory so the sign-in token it carries cannot be read from
// /proc/<pid>/cmdline by other users for as long as we run.
std::optional<std::string> TakeRedirectArgument(int argc, char** argv);
// Hands a sign-in address to the running instance. True when it took it
// (then this start has nothing more to do).
bool HandRedirectToRunningInstance(const std::string& address, int timeoutMs = 5000);

class InstanceServer {
 public:
  InstanceServer() = default;
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listens for requests: "close" posts WM_CLOSE to the window, a sign-in
  // address is posted to it as addressMessage with the address as payload.
  bool Start(WindowHandle window, uint32_t addressMessage);

 private:
  void Run();
  void Serve(int fd);

  WindowHandle window_ = 0;
  uint32_t addressMessage_ = 0;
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
