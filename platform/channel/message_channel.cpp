#include "platform/channel/message_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "base/diag.h"
#include "platform/channel/frame.h"
#include "platform/core/paths.h"

namespace qv {

using channel::Frame;
using channel::FrameDecoder;
using channel::FrameKind;

struct MessageChannel::Connection {
  explicit Connection(int f, bool a) : fd(f), accepted(a) {}
  ~Connection() {
    if (fd >= 0) close(fd);
  }
  int fd;
  bool accepted;  // true on the serving side
  uint64_t id = 0;
  FrameDecoder decoder;
  std::mutex writeMutex;
};

namespace {

bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid();
}

void SetSendTimeout(int fd) {
  // A peer that stops reading must not hold our thread for ever.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string EscapeName(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

MessageChannel::MessageChannel() = default;

MessageChannel::~MessageChannel() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (auto& [id, conn] : conns_) shutdown(conn->fd, SHUT_RDWR);
  }
  cv_.notify_all();
  Wake();
  if (thread_.joinable()) thread_.join();
  conns_.clear();
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(listenPath_.c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);
  for (int fd : wakeFd_) {
    if (fd >= 0) close(fd);
  }
}

std::string MessageChannel::SocketPath(std::string_view windowClass, std::string_view title) {
  const std::string dir = GetRuntimeFolder() + "/quorvane";
  if (!CreateDirectories(dir, 0700)) return {};
  struct stat st {};
  // The folder must be ours and closed to others, or anybody could put a
  // socket of theirs in place of ours.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  std::string path = dir + "/" + EscapeName(windowClass) + "." + EscapeName(title) + ".sock";
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return {};
  return path;
}

void MessageChannel::EnsureThread() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  if (pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakeFd_[0] = wakeFd_[1] = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

void MessageChannel::Wake() {
  if (wakeFd_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_[1], &c, 1);
  }
}

bool MessageChannel::Listen(std::string_view windowClass, std::string_view title, WindowHandle window) {
  if (listenFd_ >= 0) return false;
  const std::string path = SocketPath(windowClass, title);
  if (path.empty()) return false;
  // The lock file decides who serves the name; holding it makes removing a
  // stale socket safe.
  const std::string lockPath = path + ".lock";
  const int lockFd = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return false;
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0) {
      close(lockFd);
      return false;
    }
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  FillAddress(path, addr);
  const mode_t old = umask(0177);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old);
  if (!bound || listen(fd, 8) != 0) {
    if (fd >= 0) close(fd);
    close(lockFd);
    return false;
  }
  EnsureThread();
  {
    std::lock_guard lock(mutex_);
    listenFd_ = fd;
    lockFd_ = lockFd;
    listenPath_ = path;
    listenWindow_ = window;
  }
  Wake();
  return true;
}

uint64_t MessageChannel::AddConnection(int fd, bool accepted) {
  SetSendTimeout(fd);
  auto conn = std::make_shared<Connection>(fd, accepted);
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextPeer_++;
    conn->id = id;
    conns_.emplace(id, conn);
  }
  Wake();
  return id;
}

uint64_t MessageChannel::Connect(std::string_view windowClass, std::string_view title) {
  const std::string path = SocketPath(windowClass, title);
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return 0;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return 0;
  }
  if (!SameUser(fd)) {
    Diag("Quorvane channel: refused a server of another user\n");
    close(fd);
    return 0;
  }
  EnsureThread();
  return AddConnection(fd, false);
}

std::shared_ptr<MessageChannel::Connection> MessageChannel::Find(uint64_t peer) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(peer);
  return it == conns_.end() ? nullptr : it->second;
}

bool MessageChannel::IsConnected(uint64_t peer) { return peer != 0 && Find(peer) != nullptr; }

std::vector<uint64_t> MessageChannel::Peers() {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> out;
  for (auto& [id, conn] : conns_) out.push_back(id);
  return out;
}

void MessageChannel::Disconnect(uint64_t peer) {
  {
    std::lock_guard lock(mutex_);
    CloseLocked(peer);
  }
  cv_.notify_all();
  Wake();
}

void MessageChannel::CloseLocked(uint64_t peer) {
  auto it = conns_.find(peer);
  if (it == conns_.end()) return;
  // shutdown rather than close: a sender may still hold the descriptor; it
  // is closed when the last holder lets go of the connection.
  shutdown(it->second->fd, SHUT_RDWR);
  conns_.erase(it);
  for (auto& [key, p] : pending_) {
    if (key.first == peer && !p.done) {
      p.done = true;
      p.status = SendStatus::kFailed;
    }
  }
}

void MessageChannel::Expose(WindowHandle window) {
  std::lock_guard lock(mutex_);
  exposed_.insert(window);
}

void MessageChannel::Unexpose(WindowHandle window) {
  std::lock_guard lock(mutex_);
  exposed_.erase(window);
}

void MessageChannel::AllowPost(uint32_t msg) {
  std::lock_guard lock(mutex_);
  allowedPosts_.insert(msg);
}

bool MessageChannel::WriteFrame(const std::shared_ptr<Connection>& conn, const std::string& bytes) {
  if (bytes.empty()) return false;
  std::lock_guard lock(conn->writeMutex);
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(conn->fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

SendStatus MessageChannel::Send(uint64_t peer, WindowHandle target, uint64_t dwData, std::string_view data,
                                std::chrono::milliseconds timeout) {
  auto conn = Find(peer);
  if (!conn || data.size() > channel::kMaxFrameData) return SendStatus::kFailed;
  Frame f;
  f.kind = FrameKind::kCopyData;
  f.target = target;
  f.value = dwData;
  f.data.assign(data);
  {
    std::lock_guard lock(mutex_);
    f.seq = nextSeq_++;
    if (nextSeq_ == 0) nextSeq_ = 1;
    pending_[{peer, f.seq}] = Pending{};
  }
  const auto key = std::make_pair(peer, f.seq);
  if (!WriteFrame(conn, channel::EncodeFrame(f))) {
    std::lock_guard lock(mutex_);
    pending_.erase(key);
    CloseLocked(peer);
    return SendStatus::kFailed;
  }
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return stop_ || pending_[key].done; });
  const Pending p = pending_[key];
  pending_.erase(key);
  if (!p.done) return SendStatus::kFailed;
  return p.status;
}

bool MessageChannel::Post(uint64_t peer, WindowHandle target, uint32_t msg) {
  auto conn = Find(peer);
  if (!conn) return false;
  Frame f;
  f.kind = FrameKind::kPost;
  f.target = target;
  f.value = msg;
  return WriteFrame(conn, channel::EncodeFrame(f));
}

void MessageChannel::Run() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> order;
  for (;;) {
    fds.clear();
    order.clear();
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      fds.push_back({wakeFd_[0], POLLIN, 0});
      fds.push_back({listenFd_, static_cast<short>(listenFd_ >= 0 ? POLLIN : 0), 0});
      for (auto& [id, conn] : conns_) {
        fds.push_back({conn->fd, POLLIN, 0});
        order.push_back(conn);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char buf[64];
      while (read(wakeFd_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      const int fd = accept4(fds[1].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (SameUser(fd)) {
          AddConnection(fd, true);
        } else {
          Diag("Quorvane channel: refused a client of another user\n");
          close(fd);
        }
      }
    }
    for (size_t i = 0; i < order.size(); ++i) {
      if (fds[i + 2].revents) ReadFrom(order[i]);
    }
  }
}

void MessageChannel::ReadFrom(const std::shared_ptr<Connection>& conn) {
  char buf[16384];
  const ssize_t n = recv(conn->fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    {
      std::lock_guard lock(mutex_);
      CloseLocked(conn->id);
    }
    cv_.notify_all();
    return;
  }
  conn->decoder.Feed(std::string_view(buf, static_cast<size_t>(n)));
  Frame f;
  for (;;) {
    const auto st = conn->decoder.Next(f);
    if (st == FrameDecoder::Status::kNeedMore) return;
    if (st == FrameDecoder::Status::kError) {
      Diag("Quorvane channel: malformed frame, closing the connection\n");
      {
        std::lock_guard lock(mutex_);
        CloseLocked(conn->id);
      }
      cv_.notify_all();
      return;
    }
    if (f.kind == FrameKind::kAck) {
      {
        std::lock_guard lock(mutex_);
        auto it = pending_.find({conn->id, f.seq});
        if (it != pending_.end()) {
          it->second.done = true;
          it->second.status = f.value == 1 ? SendStatus::kDelivered : SendStatus::kRefused;
        }
      }
      cv_.notify_all();
      continue;
    }
    WindowHandle window = 0;
    bool allowed = true;
    {
      std::lock_guard lock(mutex_);
      if (f.target == 0) {
        window = conn->accepted ? listenWindow_ : 0;
      } else if (exposed_.count(f.target)) {
        window = f.target;
      }
      if (f.kind == FrameKind::kPost) allowed = f.value <= UINT32_MAX && allowedPosts_.count(static_cast<uint32_t>(f.value));
    }
    if (f.kind == FrameKind::kPost) {
      if (window && allowed) PostMessage(window, static_cast<uint32_t>(f.value));
      continue;
    }
    bool delivered = false;
    if (window) {
      delivered = PostPayload(window, WM_COPYDATA, std::move(f.data), static_cast<WPARAM>(conn->id),
                              static_cast<LPARAM>(f.value));
    }
    Frame ack;
    ack.kind = FrameKind::kAck;
    ack.seq = f.seq;
    ack.value = delivered ? 1 : 0;
    if (!WriteFrame(conn, channel::EncodeFrame(ack))) {
      {
        std::lock_guard lock(mutex_);
        CloseLocked(conn->id);
      }
      cv_.notify_all();
      return;
    }
  }
}

}  // namespace qv
