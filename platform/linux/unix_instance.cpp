#include "platform/linux/unix_instance.h"

#include <poll.h>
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

// Requests are one line; a sign-in address is short, anything longer is not ours.
constexpr size_t kMaxRequest = 8192;
constexpr char kRedirectVerb[] = "redirect ";

// Connects to the running instance of the same user (-1 when none listens).
int ConnectToInstance(const std::string& path, pid_t* pid);

// Reads one line (without its line feed) within timeoutMs.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
  line.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[512];
  while (line.size() <= kMaxRequest) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.append(buf, static_cast<size_t>(n));
    const size_t nl = line.find('\n');
    if (nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
  }
  return false;
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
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

namespace {

int ConnectToInstance(const std::string& path, pid_t* pid) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsSameUser(fd, pid)) {
    close(fd);  // nobody listening (no instance), or not one of ours
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::string> TakeRedirectArgument(int argc, char** argv) {
  std::optional<std::string> address;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--redirect") != 0) continue;
    address = std::string(argv[i + 1]);
    // The kernel shows /proc/<pid>/cmdline straight from this memory.
    std::memset(argv[i + 1], 0, address->size());
    ++i;
  }
  return address;
}

bool UnixInstanceChannel::HandRedirect(const std::string& address, int timeoutMs) {
  if (address.empty() || address.size() > kMaxRequest - sizeof kRedirectVerb ||
      address.find_first_of("\r\n") != std::string::npos)
    return false;
  const int fd = ConnectToInstance(path_, nullptr);
  if (fd < 0) return false;
  std::string answer;
  const bool taken = SendAll(fd, kRedirectVerb + address + "\n") && ReadLine(fd, answer, timeoutMs) && answer == "ok";
  close(fd);
  return taken;
}

bool UnixInstanceChannel::CloseRunning(int timeoutMs) {
  pid_t pid = 0;
  const int fd = ConnectToInstance(path_, &pid);
  if (fd < 0) return false;
  if (!SendAll(fd, "close\n")) {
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

UnixInstanceChannel::UnixInstanceChannel(std::string socketPath) : path_(std::move(socketPath)) {}

UnixInstanceChannel::~UnixInstanceChannel() {
  // Wakes the accept thread (accept fails once the socket is shut down) and
  // waits for it, so it never touches this object after it is gone.
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

bool UnixInstanceChannel::Listen(WindowHandle window, MessageOf<std::string> addressMessage) {
  if (listenFd_ >= 0) return false;  // listening already
  window_ = window;
  addressMessage_ = addressMessage;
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

void UnixInstanceChannel::Run() {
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
    Serve(fd);
  }
}

void UnixInstanceChannel::Serve(int fd) {
  std::string line;
  if (!ReadLine(fd, line, 2000)) {
    close(fd);
    return;
  }
  if (line == "close") {
    Diag("Quorvane closed by a newer instance\n");
    Post<WM_CLOSE>(window_);
    // fd stays open on purpose: it closes when this process exits, which is
    // how the newer instance learns that we are gone.
    return;
  }
  if (line.rfind(kRedirectVerb, 0) == 0 && addressMessage_) {
    Diag("Quorvane sign-in address handed over by a newer start\n");
    const bool posted = PostPayload(window_, addressMessage_, line.substr(sizeof kRedirectVerb - 1));
    if (posted) SendAll(fd, "ok\n");
  }
  close(fd);
}

std::unique_ptr<InstanceChannel> MakeInstanceChannel() { return std::make_unique<UnixInstanceChannel>(); }

}  // namespace qv
