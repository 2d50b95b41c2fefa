#pragma once
// The local reference service, started with the program when the service
// address is the built-in local one and nothing answers there, and ended
// with it. A service the user runs themselves, or one on another host, is
// left alone.
#include <sys/types.h>

#include <string>

namespace qv {

// The port the local service listens on by default (its own default).
inline constexpr int kLocalServicePort = 47321;

// Where a service base URL points when it is the built-in local service:
// a loopback host and the service's default port. False for any other.
bool IsLocalServiceAddress(const std::string& serviceBase, std::string& host, int& port,
                           int localPort = kLocalServicePort);

// True when something accepts a TCP connection at host:port.
bool SomethingListens(const std::string& host, int port);

class LocalService {
 public:
  // program: the service executable (by default quorvane-service beside
  // ours); localPort: the port that counts as the built-in one.
  explicit LocalService(std::string program = {}, int localPort = kLocalServicePort);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Starts the service for this address when it is the built-in local one
  // and nothing answers there yet. True when a service was started.
  bool StartIfNeeded(const std::string& serviceBase);
  // Asks a service we started to end, waits for it a little and kills it
  // if it does not. Nothing happens when we started none.
  void Stop();
  pid_t Pid() const { return pid_; }

 private:
  std::string program_;
  int localPort_;
  pid_t pid_ = -1;
};

}  // namespace qv
