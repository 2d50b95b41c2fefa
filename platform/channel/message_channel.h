#pragma once
// A JSON message channel between two programs of the same user, standing in
// for window messages sent across processes. One side serves a name (a
// window class and title) on a local socket in the user's private runtime
// folder; the other connects to it. Over one connection both sides can send:
//
// - Send: a message text for a window of the peer, delivered there as
//   WM_COPYDATA whose payload is the text (std::string, UTF-8 JSON), wParam
//   the sending peer (answer with Send(wParam, ...)) and lParam the dwData
//   value. It returns once the peer has taken the message (queued it for
//   that window) or refused it, as a synchronous window message would.
//   SendAsync queues the same message and reports the outcome later: the
//   UI thread uses it, so a peer that never reads cannot hold it up.
// - Post: a bare message number, for the few numbers the receiver allows.
//
// Every write is queued and done by the channel's own thread without
// blocking; a peer that lets its queue grow past a limit is disconnected.
// A served name takes a bounded number of connections (in all and from one
// process), and the bytes buffered for unfinished frames are bounded too.
//
// Each side checks that its peer runs as the same user (SO_PEERCRED) before
// it takes anything, and a peer may only address windows the receiver has
// exposed. Incoming messages are posted from the channel's own thread, so
// the receiving window handles them on its thread, never inside a Send.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/messages.h"

namespace qv {

enum class SendStatus {
  kDelivered,  // the peer queued it for the window
  kRefused,    // the peer has no such window (or does not take it)
  kFailed,     // no connection, connection lost, or no answer in time
};

class MessageChannel {
 public:
  MessageChannel();
  ~MessageChannel();
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // The socket that serves a name; empty when the runtime folder is not ours
  // and private, or the path would be too long.
  static std::string SocketPath(std::string_view windowClass, std::string_view title);

  // Serves the name; messages addressed to window 0 go to `window`. False
  // when another live program serves it already, or the socket cannot be made.
  bool Listen(std::string_view windowClass, std::string_view title, WindowHandle window);
  // Connects to a served name. Returns the peer id, 0 when nobody serves it
  // (or the server runs as another user).
  uint64_t Connect(std::string_view windowClass, std::string_view title);
  bool IsConnected(uint64_t peer);
  void Disconnect(uint64_t peer);
  // Connected peers, in the order they came.
  std::vector<uint64_t> Peers();

  // Windows of ours a peer may address by number, and the posted message
  // numbers it may send (everything else is dropped).
  void Expose(WindowHandle window);
  void AllowPost(uint32_t msg);

  SendStatus Send(uint64_t peer, WindowHandle target, uint64_t dwData, std::string_view data,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The outcome goes to done, called once on the channel's thread (or at
  // once, on the calling thread, when the message cannot even be queued).
  using SendDone = std::function<void(SendStatus)>;
  void SendAsync(uint64_t peer, WindowHandle target, uint64_t dwData, std::string_view data, SendDone done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool Post(uint64_t peer, WindowHandle target, uint32_t msg);

  // Limits against a peer that floods or hoards.
  static constexpr size_t kMaxConnections = 32;
  static constexpr size_t kMaxConnectionsPerProcess = 8;
  static constexpr size_t kMaxBufferedInput = 16u << 20;  // unfinished frames, all connections
  static constexpr size_t kMaxQueuedOutput = 4u << 20;    // per connection

 private:
  struct Connection;
  struct Pending {
    std::chrono::steady_clock::time_point deadline;
    SendDone done;
  };
  using Finished = std::vector<std::pair<SendDone, SendStatus>>;

  void EnsureThread();
  void Wake();
  void Run();
  void ReadFrom(const std::shared_ptr<Connection>& conn, Finished& finished);
  void FlushLocked(Connection& conn);
  void CloseLocked(uint64_t peer, Finished& finished);
  void Close(uint64_t peer);
  // Queues bytes for the channel's thread; false (connection closed) when
  // the peer's queue would pass its limit.
  bool QueueLocked(const std::shared_ptr<Connection>& conn, const std::string& bytes, Finished& finished);
  void ExpireLocked(Finished& finished);
  static void Report(Finished& finished);
  std::shared_ptr<Connection> Find(uint64_t peer);
  uint64_t AddConnection(int fd, bool accepted, int pid);
  bool AcceptsMoreFrom(int pid);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<uint64_t, std::shared_ptr<Connection>> conns_;
  std::map<std::pair<uint64_t, uint32_t>, Pending> pending_;
  std::set<WindowHandle> exposed_;
  std::set<uint32_t> allowedPosts_;
  WindowHandle listenWindow_ = 0;
  int listenFd_ = -1;
  int lockFd_ = -1;
  std::string listenPath_;
  int wakeFd_[2] = {-1, -1};
  uint64_t nextPeer_ = 1;
  uint32_t nextSeq_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qv
