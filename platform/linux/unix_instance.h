#pragma once
// The single-instance channel on Linux: a local socket in the user's private
// runtime folder. Requests are taken only from a process of the same user
// (the peer's credentials are checked on both ends).
#include <string>
#include <thread>

#include "platform/desktop/instance.h"

namespace qv {

// The socket's path ("" when there is no private runtime folder).
std::string InstanceSocketPath();

class UnixInstanceChannel final : public InstanceChannel {
 public:
  explicit UnixInstanceChannel(std::string socketPath = InstanceSocketPath());
  ~UnixInstanceChannel() override;
  UnixInstanceChannel(const UnixInstanceChannel&) = delete;
  UnixInstanceChannel& operator=(const UnixInstanceChannel&) = delete;

  bool CloseRunning(int timeoutMs) override;
  bool HandRedirect(const std::string& address, int timeoutMs) override;
  bool Listen(WindowHandle window, MessageOf<std::string> addressMessage) override;

 private:
  void Run();
  void Serve(int fd);

  const std::string path_;
  WindowHandle window_ = 0;
  MessageOf<std::string> addressMessage_;
  int listenFd_ = -1;
  std::thread thread_;
};

}  // namespace qv
