// The Linux system parts: the XDG entries, the machine identity sources read
// from a folder laid out like /, and the single-instance socket in process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/files.h"
#include "platform/core/kvstore.h"
#include "platform/core/core_testing.h"
#include "platform/core/paths.h"
#include "platform/core/queue_sink.h"
#include "platform/linux/sys_device_sources.h"
#include "platform/linux/unix_instance.h"
#include "platform/linux/xdg_integration.h"

using namespace qv;

// Points the XDG config and data homes at a per-process temporary folder, so entries land there
// and not in the user's own folders. The path cache is reset after setting them and again at the
// end, so paths computed from these variables are not reused by later tests.
class AutorunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps parallel test processes apart, and remove_all clears leftovers from an earlier
    // run.
    dir_ = std::filesystem::temp_directory_path() / ("qv-autorun-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ResetPathCacheForTests();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ResetPathCacheForTests();
  }
  std::filesystem::path dir_;
  XdgIntegration xdg_;
};

TEST_F(AutorunTest, EntryIsWrittenOnceAndRemoved) {
  // A path with a space checks that Exec puts the executable inside quotes.
  const std::string exe = "/opt/My Apps/quorvane";
  xdg_.ApplyAutoRun(true, exe);
  const std::string path = AutostartFilePath();
  EXPECT_EQ(path, (dir_ / "config" / "autostart" / "quorvane.desktop").string());
  const auto text = ReadFileLimited(path, 1 << 16);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"/opt/My Apps/quorvane\" --autorun\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);

  // Unchanged: the file is not rewritten (its inode stays).
  struct stat before {
  }, after{};
  stat(path.c_str(), &before);
  xdg_.ApplyAutoRun(true, exe);
  stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Another path: rewritten.
  xdg_.ApplyAutoRun(true, "/usr/bin/quorvane");
  EXPECT_NE(ReadFileLimited(path, 1 << 16)->find("Exec=\"/usr/bin/quorvane\" --autorun"), std::string::npos);

  // Disabling deletes the file; a second disable finds nothing and must not fail.
  xdg_.ApplyAutoRun(false, exe);
  EXPECT_FALSE(FileExists(path));
  xdg_.ApplyAutoRun(false, exe);  // already gone: fine
}

TEST_F(AutorunTest, ExecQuotingKeepsSpecialCharactersLiteral) {
  // A percent sign is doubled in Exec, so /opt/100%/q becomes /opt/100%%/q.
  EXPECT_NE(AutostartEntry("/opt/100%/q").find("Exec=\"/opt/100%%/q\" --autorun"), std::string::npos);
  // Inside the quotes, a double quote, dollar, backtick or backslash gets a backslash before it,
  // and every backslash is then doubled for the entry's string escaping. In the file, each of ", $
  // and ` therefore follows two backslashes, and one backslash becomes four.
  const std::string entry = AutostartEntry("/home/a\"b/$x`y\\z/q");
  EXPECT_NE(entry.find("Exec=\"/home/a\\\\\"b/\\\\$x\\\\`y\\\\\\\\z/q\" --autorun"), std::string::npos) << entry;
}

TEST_F(AutorunTest, InstallPathIsRecordedQuoted) {
  xdg_.WriteInstallPath("/usr/bin/quorvane");
  EXPECT_EQ(ReadStateValue("Path"), "\"/usr/bin/quorvane\"");
}

// The application entry hands quorvane:// addresses to the program, and the
// real xdg-mime (when installed) reports it as the scheme's handler.
TEST_F(AutorunTest, UrlSchemeEntryIsWrittenOnceAndBecomesTheDefault) {
  const std::string exe = "/opt/My Apps/quorvane";
  // Returns true when it writes the entry; the same call again returns false.
  ASSERT_TRUE(xdg_.RegisterUrlScheme(exe));
  const std::string path = ApplicationFilePath();
  EXPECT_EQ(path, (dir_ / "data" / "applications" / "quorvane.desktop").string());
  const auto text = ReadFileLimited(path, 1 << 16);
  ASSERT_TRUE(text);
  // %u is where the desktop passes the address being opened.
  EXPECT_NE(text->find("Exec=\"/opt/My Apps/quorvane\" --redirect %u\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("MimeType=x-scheme-handler/quorvane;\n"), std::string::npos);
  EXPECT_FALSE(xdg_.RegisterUrlScheme(exe)) << "an unchanged entry is left alone";

  // The entry checks above run everywhere; only the check against the real tool needs xdg-utils.
  if (!FileExists("/usr/bin/xdg-mime")) GTEST_SKIP() << "xdg-utils not installed";
  // The default is recorded in the background; ask xdg-mime until it is.
  const std::string mimeapps = (dir_ / "config" / "mimeapps.list").string();
  // Polls up to 200 times at 50 ms, about 10 seconds, until mimeapps.list in the test's config
  // home names the entry. A missing file reads as empty.
  for (int i = 0;
       i < 200 && ReadFileLimited(mimeapps, 1 << 16).value_or("").find("quorvane.desktop") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // popen's shell inherits the XDG_CONFIG_HOME set in SetUp, so xdg-mime reads the test's own
  // configuration.
  FILE* query = popen("/usr/bin/xdg-mime query default x-scheme-handler/quorvane", "r");
  ASSERT_NE(query, nullptr);
  char line[256] = {};
  const bool read = fgets(line, sizeof line, query) != nullptr;
  pclose(query);
  ASSERT_TRUE(read);
  // fgets keeps the newline, so the expected line ends with one.
  EXPECT_STREQ(line, "quorvane.desktop\n");
}

TEST_F(AutorunTest, AppIconIsWrittenIntoTheUserIconThemeOnce) {
  // Only the 8-byte PNG signature is real; the rest is filler. The icon must be stored byte for
  // byte as given.
  const std::string png("\x89PNG\r\n\x1a\n fake picture", 21);
  ASSERT_TRUE(xdg_.InstallAppIcon(64, png));
  EXPECT_EQ(AppIconPath(64), (dir_ / "data" / "icons" / "hicolor" / "64x64" / "apps" / "quorvane.png").string());
  EXPECT_EQ(ReadFileLimited(AppIconPath(64), 1024), png);
  // Identical bytes and empty data return false, while any change, even one appended byte, is
  // written again.
  EXPECT_FALSE(xdg_.InstallAppIcon(64, png)) << "unchanged";
  EXPECT_TRUE(xdg_.InstallAppIcon(64, png + "x"));
  EXPECT_FALSE(xdg_.InstallAppIcon(64, "")) << "nothing to write";
}

// /sys and /etc as the kernel and systemd lay them out, under a folder.
class SysSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("qv-sysroot-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Writes text to root_/rel, creating the parent folders; an existing file is overwritten.
  void Put(const std::string& rel, const std::string& text) {
    const std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // An adapter counts as physical only when it has a device folder. Its address file ends in a
  // newline, as sysfs writes it.
  void Nic(const std::string& name, const std::string& addr, bool physical) {
    Put("sys/class/net/" + name + "/address", addr + "\n");
    if (physical) std::filesystem::create_directories(root_ / "sys/class/net" / name / "device");
  }
  std::filesystem::path root_;
};

TEST_F(SysSourcesTest, ReadsEachSourceTrimmedAndInNameOrder) {
  // Made before any file exists: every source reads as empty then, and the same object must still
  // see the files added later.
  SysDeviceSources sources(root_.string() + "/");
  EXPECT_EQ(sources.ProductUuid(), "");
  EXPECT_TRUE(sources.DiskSerials().empty());
  EXPECT_TRUE(sources.PhysicalAdapterAddresses().empty());

  Put("sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3332\n");
  Put("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  // A disk without a serial, blank ones, and both places a serial is kept.
  Put("sys/block/loop0/size", "0\n");
  // Whitespace only: trimmed to nothing and left out.
  Put("sys/block/sda/device/serial", " \n");
  // Surrounding tabs and spaces are trimmed away.
  Put("sys/block/sdb/device/serial", "\t WD-123 \n");
  Put("sys/block/vda/serial", "VIRT9\n");
  // The first two adapters have no device folder, so they are left out.
  Nic("lo", "00:00:00:00:00:00", false);
  Nic("docker0", "02:42:00:00:00:01", false);
  Nic("wlan0", "52:54:00:aa:bb:cc", true);
  Nic("eth0", "a0:11:22:33:44:55", true);

  EXPECT_EQ(sources.ProductUuid(), "4c4c4544-0042-3510-8052-b4c04f4e3332");
  EXPECT_EQ(sources.MachineId(), "0123456789abcdef0123456789abcdef");
  // Order follows the block device names, sdb before vda; loop0 and sda give nothing.
  EXPECT_EQ(sources.DiskSerials(), (std::vector<std::string>{"WD-123", "VIRT9"}));
  // eth0 sorts before wlan0, so its address comes first although it was created last.
  EXPECT_EQ(sources.PhysicalAdapterAddresses(), (std::vector<std::string>{"a0:11:22:33:44:55", "52:54:00:aa:bb:cc"}))
      << "only adapters with a bus device, in name order";
}

TEST(SysProcessorTest, SignatureStartsWithTheProcessorId) {
  SysDeviceSources sources;
  const std::string id = sources.ProcessorId();
#if defined(__x86_64__) || defined(__i386__)
  // Exactly 16 characters on x86. On other machines any id passes, including an empty one.
  ASSERT_EQ(id.size(), 16u);
#endif
  // rfind from position 0 returns 0 exactly when the signature starts with id.
  EXPECT_EQ(sources.ProcessorSignature().rfind(id, 0), 0u) << "leaf 1 EDX EAX first";
}

// Two channels on one socket path stand for the running instance and a new
// start, in one process.
class InstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A socket path unique to this process; TearDown removes the file it leaves behind.
    path_ = (std::filesystem::temp_directory_path() / ("qv-inst-" + std::to_string(getpid()) + ".sock")).string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
  // Receives the messages the listening channel posts.
  QueueSink main_;
};

TEST_F(InstanceChannelTest, NewStartClosesOrHandsItsAddressToTheRunningOne) {
  UnixInstanceChannel newStart(path_);
  // With no listener on the path, both calls fail within their timeouts.
  EXPECT_FALSE(newStart.CloseRunning(200)) << "nobody runs";
  EXPECT_FALSE(newStart.HandRedirect("quorvane://user/login?token=t", 200));

  UnixInstanceChannel running(path_);
  // The address arrives as a WM_USER_SIGN_IN_ADDRESS message with a string payload.
  constexpr MessageOf<std::string> kAddress = MessageFor<WM_USER_SIGN_IN_ADDRESS>();
  ASSERT_TRUE(running.Listen(main_.Handle(), kAddress));
  // A second Listen on the same channel fails.
  EXPECT_FALSE(running.Listen(main_.Handle(), kAddress)) << "listening already";

  EXPECT_TRUE(newStart.HandRedirect("quorvane://user/login?token=t", 2000));
  // The address reaches main_ as a message, not as a return value, so the test waits for it.
  auto m = main_.WaitFor(kAddress.Number(), std::chrono::seconds(2));
  ASSERT_TRUE(m);
  ASSERT_TRUE(PeekPayload(*m, kAddress));
  EXPECT_EQ(*PeekPayload(*m, kAddress), "quorvane://user/login?token=t");
  // A line break would start a second request on the running side.
  EXPECT_FALSE(newStart.HandRedirect("quorvane://x\nclose", 2000));
  // Refusing the address also means no WM_CLOSE reaches main_ from a second line.
  EXPECT_FALSE(main_.WaitFor(WM_CLOSE, std::chrono::milliseconds(200)));

  // The running one keeps the connection until its process ends, which this
  // one never does: the new start gives up waiting but knew it ran.
  EXPECT_TRUE(newStart.CloseRunning(300));
  // The close itself shows up as WM_CLOSE on main_.
  EXPECT_TRUE(main_.WaitFor(WM_CLOSE, std::chrono::seconds(2)));
}
