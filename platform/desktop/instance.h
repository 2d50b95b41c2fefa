#pragma once
// One running instance per user: a new start asks the running one to close,
// waits until it has torn down and exited, then takes over; a start that
// carries a sign-in address hands it to the running one instead. Plain C++;
// the backend provides the channel (a local socket on Linux).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/messages.h"

namespace qv {

class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
  // Asks a running instance to close and waits (up to timeoutMs) until it has
  // exited. True when one was running.
  virtual bool CloseRunning(int timeoutMs) = 0;
  // Hands a sign-in address to the running instance. True when it took it
  // (then this start has nothing more to do).
  virtual bool HandRedirect(const std::string& address, int timeoutMs) = 0;
  // Listens for requests from newer starts: a close posts WM_CLOSE to the
  // window, a sign-in address is posted to it as addressMessage with the
  // address (std::string) as payload. False when it cannot listen.
  virtual bool Listen(WindowHandle window, MessageOf<std::string> addressMessage) = 0;
};

// The backend's channel for this user's session.
std::unique_ptr<InstanceChannel> MakeInstanceChannel();

// The address of a "--redirect <address>" start, taken out of the process's
// own argument memory where the system lets others read it (the sign-in
// token it carries must not be visible for as long as we run).
std::optional<std::string> TakeRedirectArgument(int argc, char** argv);

}  // namespace qv
