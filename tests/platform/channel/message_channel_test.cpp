#include "platform/channel/message_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/queue_sink.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-channel-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    chmod(dir_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Waits (generously) for a condition the channel thread brings about.
  template <class F>
  static bool Eventually(F f) {
    for (int i = 0; i < 1000; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return f();
  }

  std::filesystem::path dir_;
};

std::string TextOf(const std::optional<Message>& m) {
  if (!m) return "<none>";
  auto* text = PeekPayload<WM_COPYDATA>(*m);
  return text ? *text : "<no payload>";
}

TEST_F(ChannelTest, BothSidesSendAndPostOverOneConnection) {
  QueueSink serverWindow, clientWindow;
  MessageChannel server, client;
  ASSERT_TRUE(server.Listen("BV_BASE_UI", "Quorvane", serverWindow.Handle()));
  const uint64_t peer = client.Connect("BV_BASE_UI", "Quorvane");
  ASSERT_NE(peer, 0u);
  client.Expose(clientWindow.Handle());
  client.AllowPost(21024);

  // Client to the serving window (target 0).
  EXPECT_EQ(client.Send(peer, 0, 0, "{\"type\":\"language\"}"), SendStatus::kDelivered);
  auto m = serverWindow.WaitFor(WM_COPYDATA, 10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(TextOf(m), "{\"type\":\"language\"}");
  const uint64_t back = static_cast<uint64_t>(m->wParam);

  // Server answers the window it was told about, and posts an allowed number.
  EXPECT_EQ(server.Send(back, clientWindow.Handle(), 0, "{\"type\":\"load_user_info\"}"), SendStatus::kDelivered);
  EXPECT_EQ(TextOf(clientWindow.WaitFor(WM_COPYDATA, 10s)), "{\"type\":\"load_user_info\"}");
  EXPECT_TRUE(server.Post(back, clientWindow.Handle(), 21024));
  EXPECT_TRUE(clientWindow.WaitFor(21024, 10s));

  // A window the client did not expose, a number it does not allow, and the
  // client's "window 0" (it serves nothing) are all refused or dropped.
  QueueSink hidden;
  EXPECT_EQ(server.Send(back, hidden.Handle(), 0, "{}"), SendStatus::kRefused);
  EXPECT_EQ(server.Send(back, 0, 0, "{}"), SendStatus::kRefused);
  EXPECT_TRUE(server.Post(back, clientWindow.Handle(), WM_CLOSE));
  EXPECT_TRUE(server.Post(back, clientWindow.Handle(), 21024));
  auto next = clientWindow.Pop(10s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->msg, 21024u) << "WM_CLOSE must have been dropped";
  EXPECT_EQ(hidden.Pending(), 0u);
  EXPECT_EQ(client.Send(999, 0, 0, "{}"), SendStatus::kFailed);
}

TEST_F(ChannelTest, OneServerPerNameAndPrivateFiles) {
  QueueSink w;
  auto first = std::make_unique<MessageChannel>();
  ASSERT_TRUE(first->Listen("BV_BASE_UI", "Quorvane", w.Handle()));
  MessageChannel second;
  EXPECT_FALSE(second.Listen("BV_BASE_UI", "Quorvane", w.Handle()));
  EXPECT_TRUE(second.Listen("BV_BASE_UI", "Other/title", w.Handle())) << "names are per title";

  const std::string path = MessageChannel::SocketPath("BV_BASE_UI", "Quorvane");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  ASSERT_EQ(stat(std::filesystem::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A leftover socket of a program that died does not block the next one.
  first.reset();
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // bound, never listening: a stale file
  MessageChannel client;
  EXPECT_EQ(client.Connect("BV_BASE_UI", "Quorvane"), 0u);
  MessageChannel third;
  EXPECT_TRUE(third.Listen("BV_BASE_UI", "Quorvane", w.Handle()));
  EXPECT_NE(client.Connect("BV_BASE_UI", "Quorvane"), 0u);
}

TEST_F(ChannelTest, ClosesAnOpenRuntimeFolderOfOursAndRefusesAForeignOne) {
  const std::string sub = dir_.string() + "/quorvane";
  std::filesystem::create_directories(sub);
  chmod(sub.c_str(), 0777);
  EXPECT_NE(MessageChannel::SocketPath("BV_BASE_UI", "Quorvane"), "");
  struct stat st {};
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (geteuid() == 0) {
    chown(sub.c_str(), 65534, 65534);
    EXPECT_EQ(MessageChannel::SocketPath("BV_BASE_UI", "Quorvane"), "");
  }
  // Without a runtime folder there is no socket at all (never one at "/").
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  const std::string file = dir_.string() + "/not-a-folder";
  std::ofstream(file) << "x";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  setenv("HOME", file.c_str(), 1);
  EXPECT_EQ(MessageChannel::SocketPath("BV_BASE_UI", "Quorvane"), "");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
}

// A raw socket on the name's path, standing in for a hostile program.
int RawConnect() {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s",
                MessageChannel::SocketPath("BV_BASE_UI", "Quorvane").c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A peer that never reads what we send and never answers cannot hold the
// sender up: sends are queued, the outcome arrives later, and a peer whose
// queue passes the limit is let go. One process gets a few connections only.
TEST_F(ChannelTest, APeerThatNeverReadsOrHoardsConnectionsIsCutOff) {
  const std::string path = MessageChannel::SocketPath("BV_BASE_UI", "Quorvane");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  MessageChannel client;
  const uint64_t peer = client.Connect("BV_BASE_UI", "Quorvane");
  ASSERT_NE(peer, 0u);
  std::atomic<int> failed{0};
  const std::string big(64 * 1024, 'x');
  const int count = 2 * static_cast<int>(MessageChannel::kMaxQueuedOutput / big.size());
  for (int i = 0; i < count; ++i) {
    client.SendAsync(
        peer, 0, 0, big, [&](SendStatus st) { failed += st == SendStatus::kFailed; }, 60s);
  }
  // Every one of them is accounted for, long before any deadline.
  EXPECT_TRUE(Eventually([&] { return failed == count; })) << failed << " of " << count;
  EXPECT_FALSE(client.IsConnected(peer));
  close(listener);
  unlink(path.c_str());

  QueueSink w;
  MessageChannel server;
  ASSERT_TRUE(server.Listen("BV_BASE_UI", "Quorvane", w.Handle()));
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) fds.push_back(RawConnect());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.Peers().size(), MessageChannel::kMaxConnectionsPerProcess);
  for (int fd : fds) close(fd);
}

TEST_F(ChannelTest, LostPeerAndMalformedFramesEndTheConnection) {
  QueueSink w;
  MessageChannel client;
  uint64_t peer = 0;
  {
    MessageChannel server;
    ASSERT_TRUE(server.Listen("BV_BASE_UI", "Quorvane", w.Handle()));
    peer = client.Connect("BV_BASE_UI", "Quorvane");
    ASSERT_NE(peer, 0u);
    ASSERT_TRUE(Eventually([&] { return server.Peers().size() == 1; }));
  }
  EXPECT_EQ(client.Send(peer, 0, 0, "{}"), SendStatus::kFailed);
  EXPECT_TRUE(Eventually([&] { return !client.IsConnected(peer); }));

  MessageChannel server;
  ASSERT_TRUE(server.Listen("BV_BASE_UI", "Quorvane", w.Handle()));
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s",
                MessageChannel::SocketPath("BV_BASE_UI", "Quorvane").c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(Eventually([&] { return server.Peers().size() == 1; }));
  const char junk[] = "GET / HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\n";
  ASSERT_GT(write(fd, junk, sizeof junk - 1), 0);
  EXPECT_TRUE(Eventually([&] { return server.Peers().empty(); }));
  char c;
  EXPECT_EQ(read(fd, &c, 1), 0) << "server hung up";
  close(fd);
  EXPECT_EQ(w.Pending(), 0u);
}

}  // namespace
}  // namespace qv
