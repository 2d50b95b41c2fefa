#include "app/single_instance.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/diag.h"
#include "platform/core/paths.h"

namespace qv {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

bool PeerIsSameUser(int fd, pid_t* pid = nullptr) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (pid) *pid = cred.pid;
  return cred.uid == getuid();
}

}  // namespace

std::string InstanceSocketPath() {
  const std::string dir = GetRuntimeFolder();
  return dir.empty() ? std::string() : dir + "/quorvane-instance.sock";
}

bool CloseRunningInstance(int timeoutMs) {
  sockaddr_un addr;
  if (!MakeAddress(InstanceSocketPath(), addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);  // nobody listening: no instance
    return false;
  }
  pid_t pid = 0;
  if (!PeerIsSameUser(fd, &pid)) {
    close(fd);
    return false;
  }
  static const char kRequest[] = "close\n";
  if (send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1)) {
    close(fd);
    return false;
  }
  // The running instance keeps the connection open until its process ends,
  // so end-of-file means it has torn down completely.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool exited = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      exited = true;
      break;
    }
  }
  close(fd);
  if (!exited) Diag("Quorvane the running instance (pid %d) did not exit in time\n", static_cast<int>(pid));
  return true;
}

InstanceServer::~InstanceServer() {
  // The accept thread is not joined (it holds nothing to save); the process
  // ends right after.
  if (thread_.joinable()) thread_.detach();
}

bool InstanceServer::Start(WindowHandle window) {
  window_ = window;
  path_ = InstanceSocketPath();
  sockaddr_un addr;
  if (!MakeAddress(path_, addr)) return false;
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  // A leftover from a process that died without cleaning up; a live instance
  // was asked to close before we got here.
  unlink(path_.c_str());
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 4) != 0) {
    Diag("Quorvane cannot listen on %s: %s\n", path_.c_str(), std::strerror(errno));
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void InstanceServer::Run() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!PeerIsSameUser(fd)) {
      close(fd);
      continue;
    }
    char buf[16] = {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0 || recv(fd, buf, sizeof buf - 1, 0) <= 0 || std::strncmp(buf, "close\n", 6) != 0) {
      close(fd);
      continue;
    }
    Diag("Quorvane closed by a newer instance\n");
    PostMessage(window_, WM_CLOSE);
    // fd stays open on purpose: it closes when this process exits, which is
    // how the newer instance learns that we are gone.
  }
}

void BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartTerminationWatcher(WindowHandle window) {
  std::thread([window] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      Diag("Quorvane signal %d: closing\n", sig);
      if (!PostMessage(window, WM_CLOSE)) _exit(0);  // no window left to close
    }
  }).detach();
}

}  // namespace qv
