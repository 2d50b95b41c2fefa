/*
 * Decides whether a service base URL names the built-in local service and, when nothing answers
 * there, starts the service executable as a child process and ends it later. IsLocalServiceAddress
 * accepts only plain http to a loopback host on the configured port. StartIfNeeded then probes
 * that address with SomethingListens and starts the child only when nothing accepts. The child's
 * pid is the only state: Stop clears it before signalling, so a repeat call or the destructor
 * returns at once.
 */
#include "app/local_service.h"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/diag.h"
#include "base/url.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"

namespace qv {

namespace {

// A service that does not end on SIGTERM within this time is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(3000);

// Used only when the URL has no port: https gives 443, anything else 80.
int DefaultPort(const Url& url) { return url.scheme == "https" ? 443 : 80; }

std::string BareHost(const std::string& host) {
  // Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1" for the loopback check and
  // getaddrinfo. "[]" (size 2) is kept as is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

bool IsLocalServiceAddress(const std::string& serviceBase, std::string& host, int& port, int localPort) {
  Url url;
  if (!ParseUrl(serviceBase, url) || url.scheme != "http") return false;
  if (!IsLoopbackHost(BareHost(url.host))) return false;
  const int p = url.port.empty() ? DefaultPort(url) : std::atoi(url.port.c_str());
  if (p != localPort) return false;
  // host keeps any brackets from the URL, as written.
  host = url.host;
  port = p;
  return true;
}

bool SomethingListens(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(BareHost(host).c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool listens = false;
  // Tries each resolved address until one accepts. A failed socket() or connect() moves on to the
  // next.
  for (addrinfo* a = found; a && !listens; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Loopback answers or refuses at once; no timeout is needed.
    listens = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    close(fd);
  }
  freeaddrinfo(found);
  return listens;
}

LocalService::LocalService(std::string program, int localPort)
    : program_(program.empty() ? GetExecutableFolder() + "quorvane-service" : std::move(program)),
      localPort_(localPort) {}

LocalService::~LocalService() { Stop(); }

bool LocalService::StartIfNeeded(const std::string& serviceBase) {
  // A live child we started blocks a second start. A child that has ended falls through and can be
  // replaced.
  if (pid_ > 0 && IsProcessRunning(pid_)) return false;
  std::string host;
  int port = 0;
  if (!IsLocalServiceAddress(serviceBase, host, port, localPort_)) return false;
  if (SomethingListens(host, port)) return false;
  // --parent makes the service end with us even when we crash or are killed,
  // where no teardown of ours runs.
  const std::string listen = (host == "localhost" ? std::string("127.0.0.1") : host) + ":" + std::to_string(port);
  pid_ = StartProcess(program_, {"--listen", listen, "--parent", std::to_string(getpid())});
  // On failure pid_ stays negative, so Stop does nothing.
  if (pid_ < 0) {
    Diag("Quorvane local service could not be started: %s\n", program_.c_str());
    return false;
  }
  Diag("Quorvane started the local service (pid %d) on %s\n", static_cast<int>(pid_), listen.c_str());
  return true;
}

void LocalService::Stop() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  // Cleared before signalling, so the destructor's Stop and any repeat call return at once.
  pid_ = -1;
  if (!AskChildToQuit(pid)) {
    IsProcessRunning(pid);  // reaps it if it ended by itself
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kStopGrace;
  // Polls every 20 ms for up to kStopGrace. After that the child gets SIGKILL and a blocking
  // waitpid reaps it.
  while (IsProcessRunning(pid)) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qv
