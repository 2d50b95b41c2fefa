/*
 * Runs a local-socket message channel on one background thread, which polls a wake pipe, the
 * listening socket and every connection. Public calls from other threads take mutex_, queue
 * encoded frames in a connection's out buffer, and write to the wake pipe so the thread rebuilds
 * its poll set. The thread accepts clients, flushes output, decodes frames, posts them to windows
 * and answers with acks. Sends that wait for an ack sit in pending_, keyed by peer and sequence
 * number, until an ack, a closed connection or the deadline ends them. Callbacks ended under the
 * lock are collected and run after it is released.
 */
#include "platform/channel/message_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

// Held both by conns_ and by the thread's poll list, so a connection removed from conns_ during a
// poll stays valid; the destructor closes the descriptor when the last owner drops it.
struct MessageChannel::Connection {
  explicit Connection(int f, bool a, int p) : fd(f), accepted(a), pid(p) {}
  ~Connection() {
    if (fd >= 0) close(fd);
  }
  int fd;
  bool accepted;  // true on the serving side
  int pid;        // the peer process
  uint64_t id = 0;
  FrameDecoder decoder;  // the channel's thread only
  std::string out;       // queued bytes not yet written (under the channel's mutex)
};

namespace {

// The peer's process id when it runs as our user, else -1.
int SameUserPeer(int fd) {
  // SO_PEERCRED gives the peer's credentials; only a uid equal to our effective uid is taken, and
  // the returned pid is what the connection limits count.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  return cred.uid == geteuid() ? static_cast<int>(cred.pid) : -1;
}

std::string EscapeName(std::string_view s) {
  // Keeps letters, digits, '_' and '-' and writes every other byte as '%' plus two hex digits, so
  // a class or title cannot add '/' or '.' to the path; "a b" becomes "a%20b".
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
  // sun_path needs room for a terminating zero, which the memset supplies, so a path as long as
  // the field is refused.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

MessageChannel::MessageChannel() = default;

MessageChannel::~MessageChannel() {
  {
    std::lock_guard lock(mutex_);
    // Setting stop_ and shutting the sockets down under the lock, then the wake byte, make Run
    // leave poll and return at its next check.
    stop_ = true;
    for (auto& [id, conn] : conns_) shutdown(conn->fd, SHUT_RDWR);
  }
  cv_.notify_all();
  Wake();
  if (thread_.joinable()) thread_.join();
  // After the join no other thread touches pending_, so every outstanding send is failed here,
  // outside the lock.
  Finished finished;
  for (auto& [key, p] : pending_) finished.emplace_back(std::move(p.done), SendStatus::kFailed);
  pending_.clear();
  Report(finished);
  // Clearing conns_ drops the last owners, so the Connection destructors close the descriptors.
  conns_.clear();
  if (listenFd_ >= 0) {
    close(listenFd_);
    // The socket is unlinked while the lock file is still held, so a server that starts later
    // cannot lose its freshly bound socket to this unlink.
    unlink(listenPath_.c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);
  for (int fd : wakeFd_) {
    if (fd >= 0) close(fd);
  }
}

std::string MessageChannel::SocketPath(std::string_view windowClass, std::string_view title) {
  const std::string runtime = GetRuntimeFolder();
  if (runtime.empty()) return {};  // never a folder at the file-system root
  const std::string dir = runtime + "/quorvane";
  // The folder must be ours and closed to others, or anybody could put a
  // socket of theirs in place of ours.
  if (!EnsurePrivateFolder(dir)) return {};
  std::string path = dir + "/" + EscapeName(windowClass) + "." + EscapeName(title) + ".sock";
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return {};
  return path;
}

void MessageChannel::EnsureThread() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  // The pipe exists only to interrupt poll; it is non-blocking so a full pipe cannot block Wake
  // and an empty one cannot block the drain in Run. If it cannot be made, no thread starts.
  if (pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakeFd_[0] = wakeFd_[1] = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

void MessageChannel::Wake() {
  if (wakeFd_[1] >= 0) {
    const char c = 1;
    // One byte is enough to end the poll; when the pipe is full a wake is already pending, so a
    // failed write is ignored.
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
  // LOCK_NB makes this fail at once when a running server holds the lock, instead of waiting.
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    close(lockFd);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // Whatever sits at the path is removed only if it is a socket; lstat does not follow a
    // symlink, so a link or a regular file there makes Listen fail.
    if (!S_ISSOCK(st.st_mode) || unlink(path.c_str()) != 0) {
      close(lockFd);
      return false;
    }
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  FillAddress(path, addr);
  // bind creates the socket file with the mode the umask leaves; 0177 leaves read and write for
  // the owner only.
  const mode_t old = umask(0177);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old);
  if (!bound || listen(fd, 8) != 0) {
    if (fd >= 0) close(fd);
    close(lockFd);
    return false;
  }
  // The thread is started before listenFd_ is published, and the Wake makes it add the listening
  // socket to its next poll.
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

uint64_t MessageChannel::AddConnection(int fd, bool accepted, int pid) {
  // Every write is done by the channel's thread and must never wait.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto conn = std::make_shared<Connection>(fd, accepted, pid);
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so 0 can mean no peer in Connect and IsConnected, and Peers,
    // walking the ordered map, lists peers in arrival order.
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
  // The server's user is checked right after connecting, before any byte is read from it.
  const int pid = SameUserPeer(fd);
  if (pid < 0) {
    Diag("Quorvane channel: refused a server of another user\n");
    close(fd);
    return 0;
  }
  EnsureThread();
  return AddConnection(fd, false, pid);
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

void MessageChannel::Disconnect(uint64_t peer) { Close(peer); }

void MessageChannel::Close(uint64_t peer) {
  Finished finished;
  {
    std::lock_guard lock(mutex_);
    CloseLocked(peer, finished);
  }
  cv_.notify_all();
  Wake();
  Report(finished);
}

void MessageChannel::CloseLocked(uint64_t peer, Finished& finished) {
  auto it = conns_.find(peer);
  if (it == conns_.end()) return;
  // shutdown rather than close: the channel's thread may still hold the
  // descriptor; it is closed when the last holder lets go of the connection.
  shutdown(it->second->fd, SHUT_RDWR);
  conns_.erase(it);
  // Every send still waiting on this peer fails; its callback goes into finished, to be run by the
  // caller once the mutex is released.
  for (auto p = pending_.begin(); p != pending_.end();) {
    if (p->first.first == peer) {
      finished.emplace_back(std::move(p->second.done), SendStatus::kFailed);
      p = pending_.erase(p);
    } else {
      ++p;
    }
  }
}

void MessageChannel::Report(Finished& finished) {
  // Callbacks run with no lock held, so a callback may call back into the channel; empty callbacks
  // are skipped, and the list is cleared for reuse.
  for (auto& [done, status] : finished) {
    if (done) done(status);
  }
  finished.clear();
}

void MessageChannel::Expose(WindowHandle window) {
  std::lock_guard lock(mutex_);
  exposed_.insert(window);
}

void MessageChannel::AllowPost(uint32_t msg) {
  std::lock_guard lock(mutex_);
  allowedPosts_.insert(msg);
}

bool MessageChannel::QueueLocked(const std::shared_ptr<Connection>& conn, const std::string& bytes,
                                 Finished& finished) {
  // EncodeFrame returns empty for data over the cap, so such a frame is refused here without
  // closing anything.
  if (bytes.empty()) return false;
  // Example: with 3.5 MiB still queued, a 1 MiB frame would make 4.5 MiB, over the 4 MiB limit, so
  // the peer is dropped and the frame is not queued.
  if (conn->out.size() + bytes.size() > kMaxQueuedOutput) {
    Diag("Quorvane channel: the peer does not read what we send; closing the connection\n");
    CloseLocked(conn->id, finished);
    return false;
  }
  conn->out += bytes;
  FlushLocked(*conn);  // usually all of it goes at once
  return true;
}

void MessageChannel::FlushLocked(Connection& conn) {
  size_t off = 0;
  while (off < conn.out.size()) {
    // MSG_DONTWAIT keeps this from blocking; MSG_NOSIGNAL turns a write to a closed peer into an
    // error instead of SIGPIPE.
    const ssize_t n = send(conn.fd, conn.out.data() + off, conn.out.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // full (the thread waits for room) or broken (its read notices)
    off += static_cast<size_t>(n);
  }
  // Only the bytes sent are removed; the rest stays queued and makes Run poll this connection for
  // POLLOUT.
  conn.out.erase(0, off);
}

void MessageChannel::SendAsync(uint64_t peer, WindowHandle target, uint64_t dwData, std::string_view data,
                               SendDone done, std::chrono::milliseconds timeout) {
  auto conn = Find(peer);
  // An unknown peer or data over the cap fails at once, on the calling thread, before a sequence
  // number is taken.
  if (!conn || data.size() > channel::kMaxFrameData) {
    if (done) done(SendStatus::kFailed);
    return;
  }
  Frame f;
  f.kind = FrameKind::kCopyData;
  f.target = target;
  f.value = dwData;
  f.data.assign(data);
  Finished finished;
  {
    std::lock_guard lock(mutex_);
    f.seq = nextSeq_++;
    // Skipping 0 on wrap means a send never carries the 0 that posts carry.
    if (nextSeq_ == 0) nextSeq_ = 1;
    // The pending entry exists before queueing, so if QueueLocked closes the connection,
    // CloseLocked finds this entry and fails it, and done still runs once.
    pending_[{peer, f.seq}] = Pending{std::chrono::steady_clock::now() + timeout, std::move(done)};
    QueueLocked(conn, channel::EncodeFrame(f), finished);
  }
  Wake();  // the thread now also waits for room to write, and for the deadline
  Report(finished);
}

SendStatus MessageChannel::Send(uint64_t peer, WindowHandle target, uint64_t dwData, std::string_view data,
                                std::chrono::milliseconds timeout) {
  struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    SendStatus status = SendStatus::kFailed;
  };
  // Shared with the callback, so a callback that runs after this wait has given up still writes to
  // live memory.
  auto outcome = std::make_shared<Outcome>();
  SendAsync(
      peer, target, dwData, data,
      [outcome](SendStatus st) {
        std::lock_guard lock(outcome->m);
        outcome->done = true;
        outcome->status = st;
        outcome->cv.notify_all();
      },
      timeout);
  std::unique_lock lock(outcome->m);
  // The deadline itself is the channel thread's; this wait only backs it up.
  outcome->cv.wait_for(lock, timeout + std::chrono::seconds(1), [&] { return outcome->done; });
  // With no report within the timeout plus one second, the send counts as failed.
  return outcome->done ? outcome->status : SendStatus::kFailed;
}

bool MessageChannel::Post(uint64_t peer, WindowHandle target, uint32_t msg) {
  auto conn = Find(peer);
  if (!conn) return false;
  Frame f;
  f.kind = FrameKind::kPost;
  f.target = target;
  f.value = msg;
  Finished finished;
  // Posts get no sequence number and no ack; true only means the frame was queued.
  bool queued;
  {
    std::lock_guard lock(mutex_);
    queued = QueueLocked(conn, channel::EncodeFrame(f), finished);
  }
  Wake();
  Report(finished);
  return queued;
}

void MessageChannel::ExpireLocked(Finished& finished) {
  const auto now = std::chrono::steady_clock::now();
  for (auto p = pending_.begin(); p != pending_.end();) {
    // A send whose deadline has come fails even if its ack is on the way; a later ack finds no
    // entry and is ignored.
    if (p->second.deadline <= now) {
      finished.emplace_back(std::move(p->second.done), SendStatus::kFailed);
      p = pending_.erase(p);
    } else {
      ++p;
    }
  }
}

bool MessageChannel::AcceptsMoreFrom(int pid) {
  std::lock_guard lock(mutex_);
  // Example: with 8 connections already from one pid, a ninth from it is refused even while the
  // total is under 32.
  if (conns_.size() >= kMaxConnections) return false;
  size_t fromPid = 0;
  for (auto& [id, conn] : conns_) fromPid += conn->pid == pid;
  return fromPid < kMaxConnectionsPerProcess;
}

void MessageChannel::Run() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> order;
  Finished finished;
  for (;;) {
    // The poll set is rebuilt every round under the lock because other threads add and close
    // connections; order keeps each connection alive and maps fds[i + 2] back to it.
    fds.clear();
    order.clear();
    int waitMs = -1;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      ExpireLocked(finished);
      fds.push_back({wakeFd_[0], POLLIN, 0});
      // Without a listening socket this slot asks for no events, so connections still start at
      // index 2.
      fds.push_back({listenFd_, static_cast<short>(listenFd_ >= 0 ? POLLIN : 0), 0});
      for (auto& [id, conn] : conns_) {
        fds.push_back({conn->fd, static_cast<short>(POLLIN | (conn->out.empty() ? 0 : POLLOUT)), 0});
        order.push_back(conn);
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto& [key, p] : pending_) {
        // waitMs becomes the time to the nearest deadline, or -1 (no timeout) when no send waits.
        // The +1 makes up for truncation so poll does not wake just before a deadline: 0.4 ms left
        // truncates to 0 and becomes 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1;
        waitMs = waitMs < 0 ? static_cast<int>(std::max<int64_t>(left, 0))
                            : std::min(waitMs, static_cast<int>(std::max<int64_t>(left, 0)));
      }
    }
    Report(finished);
    // Any poll error other than EINTR ends the thread.
    if (poll(fds.data(), fds.size(), waitMs) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char buf[64];
      // Drains every pending wake byte; the loop stops when the non-blocking pipe is empty.
      while (read(wakeFd_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      const int fd = accept4(fds[1].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Each accepted client must run as our user and fit the connection limits before it joins
        // conns_; a refused client is closed without being read.
        const int pid = SameUserPeer(fd);
        if (pid < 0) {
          Diag("Quorvane channel: refused a client of another user\n");
          close(fd);
        } else if (!AcceptsMoreFrom(pid)) {
          Diag("Quorvane channel: refused a client over the connection limit\n");
          close(fd);
        } else {
          AddConnection(fd, true, pid);
        }
      }
    }
    for (size_t i = 0; i < order.size(); ++i) {
      const short ev = fds[i + 2].revents;
      if (ev & POLLOUT) {
        std::lock_guard lock(mutex_);
        FlushLocked(*order[i]);
      }
      // POLLHUP and POLLERR also go to ReadFrom, whose recv then returns 0 or an error and closes
      // the connection.
      if (ev & (POLLIN | POLLHUP | POLLERR)) ReadFrom(order[i], finished);
    }
    cv_.notify_all();
    Report(finished);
  }
}

void MessageChannel::ReadFrom(const std::shared_ptr<Connection>& conn, Finished& finished) {
  char buf[16384];
  // One recv of up to 16 KiB per wakeup; data still waiting keeps POLLIN set and is read in the
  // next round.
  const ssize_t n = recv(conn->fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  std::lock_guard lock(mutex_);
  // 0 means the peer closed; any error other than EAGAIN or EINTR also ends the connection.
  if (n <= 0) {
    CloseLocked(conn->id, finished);
    return;
  }
  conn->decoder.Feed(std::string_view(buf, static_cast<size_t>(n)));
  size_t buffered = 0;
  // The cap counts unfinished input across all connections, so many peers that each hold a partial
  // frame cannot buffer more than 16 MiB together.
  for (auto& [id, c] : conns_) buffered += c->decoder.Buffered();
  if (buffered > kMaxBufferedInput) {
    Diag("Quorvane channel: too much unfinished input; closing the connection\n");
    CloseLocked(conn->id, finished);
    return;
  }
  Frame f;
  for (;;) {
    const auto st = conn->decoder.Next(f);
    if (st == FrameDecoder::Status::kNeedMore) return;
    if (st == FrameDecoder::Status::kError) {
      Diag("Quorvane channel: malformed frame, closing the connection\n");
      CloseLocked(conn->id, finished);
      return;
    }
    if (f.kind == FrameKind::kAck) {
      // Acks are matched by this connection's id and the sequence number; an ack for an expired or
      // unknown send is dropped.
      auto it = pending_.find({conn->id, f.seq});
      if (it != pending_.end()) {
        finished.emplace_back(std::move(it->second.done), f.value == 1 ? SendStatus::kDelivered : SendStatus::kRefused);
        pending_.erase(it);
      }
      continue;
    }
    WindowHandle window = 0;
    // Window 0 names the listening window only on the serving side; on a connecting client it
    // resolves to no window. Any other number must have been exposed.
    if (f.target == 0) {
      window = conn->accepted ? listenWindow_ : 0;
    } else if (exposed_.count(f.target)) {
      window = f.target;
    }
    if (f.kind == FrameKind::kPost) {
      // The number must fit in 32 bits and be allowed; otherwise, or without a window, the post is
      // dropped silently, since posts get no answer.
      const bool allowed = f.value <= UINT32_MAX && allowedPosts_.count(static_cast<uint32_t>(f.value));
      if (window && allowed) PostMessage(window, static_cast<uint32_t>(f.value));
      continue;
    }
    bool delivered = false;
    if (window) {
      // delivered is whatever PostPayload reports; lParam carries the sender's dwData.
      delivered = PostPayload<WM_COPYDATA>(window, std::move(f.data), static_cast<WPARAM>(conn->id),
                                           static_cast<LPARAM>(f.value));
    }
    Frame ack;
    ack.kind = FrameKind::kAck;
    ack.seq = f.seq;
    ack.value = delivered ? 1 : 0;
    // The ack echoes the sender's seq; if queueing it closed the connection, decoding stops.
    if (!QueueLocked(conn, channel::EncodeFrame(ack), finished)) return;
  }
}

}  // namespace qv
