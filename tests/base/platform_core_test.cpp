// The platform core: message hub, payload ownership, timers, files, folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/core/files.h"
#include "platform/core/kvstore.h"
#include "platform/core/messages.h"
#include "platform/core/core_testing.h"
#include "platform/core/paths.h"
#include "platform/core/queue_sink.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Counts live instances so a test can see that a payload was freed.
struct Tracked {
  // Shared by every test in the file, so each test must end with its Tracked objects destroyed, or
  // a later test's check against zero would see the leftovers.
  static inline std::atomic<int> alive{0};
  int value = 0;
  explicit Tracked(int v) : value(v) { ++alive; }
  // The move counts as a new live object because the payload is moved into the message; the
  // moved-from object stays counted until its own destructor runs, so the count stays balanced.
  Tracked(Tracked&& o) noexcept : value(o.value) { ++alive; }
  ~Tracked() { --alive; }
};

// The hub carries any payload; the typed calls are a layer above it, so the
// hub's own tests go through the door they use.
bool PostTracked(WindowHandle h, uint32_t msg, Tracked t, WPARAM w = 0, LPARAM l = 0) {
  // Wraps the payload with Access::Make and returns whatever Deliver reports; the tests below
  // expect false for a closed window.
  return message_detail::Deliver(h, message_detail::Access::Make<Tracked>(msg, w, l, std::move(t)));
}

TEST(Messages, PayloadTravelsAndIsFreed) {
  {
    QueueSink sink;
    // The message id and lParam are arbitrary values that are read back and compared below.
    ASSERT_TRUE(PostTracked(sink.Handle(), 3027, Tracked(7), 0, 1));
    // The temporary and the by-value parameter are both gone by now, so a count of one means the
    // queued message alone holds the payload.
    EXPECT_EQ(Tracked::alive, 1);
    auto m = sink.Pop(1s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->msg, 3027u);
    EXPECT_EQ(m->lParam, 1);
    ASSERT_NE(message_detail::Access::Get<Tracked>(*m), nullptr);
    EXPECT_EQ(message_detail::Access::Get<Tracked>(*m)->value, 7);
    // Get is checked against the stored type, so asking for an int on a Tracked payload gives
    // nullptr.
    EXPECT_EQ(message_detail::Access::Get<int>(*m), nullptr);  // another type reads as none
  }
  // The popped message and the sink both end at the closing brace, and a count of zero shows that
  // whichever one held the payload freed it.
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(Messages, PostingToAClosedWindowFreesThePayload) {
  WindowHandle gone;
  {
    QueueSink sink;
    gone = sink.Handle();
    // The result is ignored; the test only cares that the queued payload dies with the sink.
    PostTracked(gone, 1, Tracked(1));  // queued, then dropped with the window
  }
  EXPECT_EQ(Tracked::alive, 0);
  EXPECT_FALSE(IsWindow(gone));
  // A refused post still has to destroy the payload it was handed, which is why the count is
  // checked again after it.
  EXPECT_FALSE(PostTracked(gone, 1, Tracked(2)));
  EXPECT_EQ(Tracked::alive, 0);
  // Handle 0 is never a window, so the untyped post fails as well.
  EXPECT_FALSE(PostMessage(0, 1));
}

// Four threads post in a loop while the main thread destroys the sink after 20 ms, so each payload
// either sits in the queue when it closes or is refused; in both cases it must be freed.
TEST(Messages, ManyThreadsPostWhileTheWindowCloses) {
  auto sink = std::make_unique<QueueSink>();
  const WindowHandle h = sink->Handle();
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      while (!stop) PostTracked(h, 5, Tracked(0));
    });
  }
  std::this_thread::sleep_for(20ms);
  // The sink goes away before stop is set, so the workers keep posting to the dead handle for a
  // while and exercise the refused path.
  sink.reset();
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(Messages, TimersRestartAndStop) {
  QueueSink sink;
  // Setting the same id again replaces its interval instead of adding a timer: 3000 then 500
  // leaves one entry, 500.
  EXPECT_TRUE(SetTimer(sink.Handle(), 1001, 3000));
  EXPECT_TRUE(SetTimer(sink.Handle(), 1001, 500));
  EXPECT_EQ(sink.Timers().size(), 1u);
  EXPECT_EQ(sink.Timers()[1001], 500u);
  EXPECT_TRUE(KillTimer(sink.Handle(), 1001));
  EXPECT_FALSE(sink.HasTimer(1001));
  EXPECT_FALSE(SetTimer(0, 1, 1));
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process id, so separate test processes don't share it; it is
    // removed both before and after each test.
    dir_ = std::filesystem::temp_directory_path() / ("qv-files-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    // -1 turns the injected write failure off, so a test that sets one does not pass it on to the
    // next test.
    SetWriteFailureForTests(-1);
    std::filesystem::remove_all(dir_);
    // Path lookups are cached, and clearing the cache keeps a folder computed from one test's
    // environment out of the next.
    ResetPathCacheForTests();
  }
  std::filesystem::path dir_;
};

TEST_F(FilesTest, CreateDirectoriesMakesEveryParentPrivate) {
  // SetUp removed dir_, so none of the four levels exists yet.
  const std::string deep = (dir_ / "a" / "b" / "c").string();
  ASSERT_TRUE(CreateDirectories(deep));
  ASSERT_TRUE(CreateDirectories(deep));  // again: already there
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "a").c_str(), &st), 0);
  // Checks an intermediate level, not just the leaf, and masks the mode down to its permission
  // bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file in the way makes it fail.
  std::filesystem::create_directories(dir_);
  // f is a regular file, so no directory can be created beneath it.
  ASSERT_TRUE(WriteFileAtomic((dir_ / "f").string(), "x"));
  EXPECT_FALSE(CreateDirectories((dir_ / "f" / "g").string()));
}

TEST_F(FilesTest, DataFolderFollowsXdgAndIsCreated) {
  const std::string xdg = (dir_ / "xdg").string();
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  // Without this the cached folder from an earlier lookup would come back and ignore the new
  // variable.
  ResetPathCacheForTests();
  EXPECT_EQ(GetDataFolder(), xdg + "/Quorvane");
  EXPECT_TRUE(std::filesystem::is_directory(xdg + "/Quorvane"));
  unsetenv("XDG_DATA_HOME");
  ResetPathCacheForTests();
  // With XDG_DATA_HOME unset, the folder falls back to .local/share under HOME; the test needs
  // HOME to be set.
  EXPECT_EQ(GetDataFolder(), std::string(getenv("HOME")) + "/.local/share/Quorvane");
}

// A folder of ours left open to others is closed; one that is not ours (or a
// link in its place) is refused, and the runtime folder never falls back to
// a shared place another user could create first.
TEST_F(FilesTest, PrivateFoldersAreTightenedOrRefused) {
  const std::string open = (dir_ / "open").string();
  std::filesystem::create_directories(open);
  // Opening the folder to everyone gives EnsurePrivateFolder something to tighten.
  chmod(open.c_str(), 0777);
  ASSERT_TRUE(EnsurePrivateFolder(open));
  struct stat st {};
  ASSERT_EQ(stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string link = (dir_ / "link").string();
  std::filesystem::create_directory_symlink(open, link);
  // The link points at a folder that is now private, and it is still refused.
  EXPECT_FALSE(EnsurePrivateFolder(link));

  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // Saved so it can be restored at the end; an unset variable is saved as empty and is then left
  // unset.
  const std::string saved = runtime ? runtime : "";
  unsetenv("XDG_RUNTIME_DIR");
  const std::string cache = (dir_ / "cache").string();
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  // With no runtime directory, the runtime folder is created under XDG_CACHE_HOME with mode 0700.
  EXPECT_EQ(GetRuntimeFolder(), cache + "/quorvane-runtime");
  ASSERT_EQ(stat((cache + "/quorvane-runtime").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only root can hand the folder to another owner, so the refusal is checked only when running as
  // root.
  if (geteuid() == 0) {
    // Another user's folder in its place is never used.
    chown((cache + "/quorvane-runtime").c_str(), 65534, 65534);
    EXPECT_EQ(GetRuntimeFolder(), "");
  }
  const std::string data = (dir_ / "data").string();
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::filesystem::create_directories(data + "/Quorvane");
  chmod((data + "/Quorvane").c_str(), 0777);
  ResetPathCacheForTests();
  // Called for its side effect: an existing folder left open to everyone is tightened on lookup.
  GetDataFolder();
  ASSERT_EQ(stat((data + "/Quorvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CACHE_HOME");
  if (!saved.empty()) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST_F(FilesTest, AtomicWriteReplacesOrKeepsTheOldFile) {
  std::filesystem::create_directories(dir_);
  const std::string p = (dir_ / "x.json").string();
  ASSERT_TRUE(WriteFileAtomic(p, "first", 0600));
  ASSERT_TRUE(WriteFileAtomic(p, "second", 0600));
  EXPECT_EQ(ReadFileLimited(p, 100), "second");
  // With a failure injected, the write must return false and leave both the old content and no
  // stray temporary file, which the single directory entry checks.
  SetWriteFailureForTests(3);
  EXPECT_FALSE(WriteFileAtomic(p, "third", 0600));
  EXPECT_EQ(ReadFileLimited(p, 100), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  // A limit of 3 bytes is below the six of "second", so the read returns nothing rather than a
  // cut-off value.
  EXPECT_FALSE(ReadFileLimited(p, 3));  // larger than allowed
  EXPECT_FALSE(ReadFileLimited((dir_ / "missing").string(), 100));
}

TEST_F(FilesTest, StateValuesPersist) {
  setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
  ResetPathCacheForTests();
  // The data folder is fresh, so no value exists yet.
  EXPECT_FALSE(ReadStateValue("DeviceId"));
  ASSERT_TRUE(WriteStateValue("DeviceId", "0123"));
  // A value containing quotes and slashes must come back byte for byte.
  ASSERT_TRUE(WriteStateValue("Path", "\"/opt/q\""));
  EXPECT_EQ(ReadStateValue("DeviceId"), "0123");
  // Deleting one key leaves the other key in place.
  ASSERT_TRUE(DeleteStateValue("DeviceId"));
  EXPECT_FALSE(ReadStateValue("DeviceId"));
  EXPECT_EQ(ReadStateValue("Path"), "\"/opt/q\"");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
