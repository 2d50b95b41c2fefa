/*
 * Tests the desktop integration files: the autostart entry, the entry that registers the quorvane
 * URL scheme, the app icon in the user's hicolor theme, and the install path in the state store.
 * SetUp points XDG_CONFIG_HOME and XDG_DATA_HOME at a per-process temporary folder and resets the
 * path cache so every path is computed from those folders. Each writer leaves an unchanged file
 * alone, and the functions that report a result return false in that case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/autorun.h"
#include "platform/core/files.h"
#include "platform/core/kvstore.h"
#include "platform/core/core_testing.h"
#include "platform/core/paths.h"

using namespace qv;

class AutorunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-autorun-" + std::to_string(getpid()));
    // A folder named by this pid may remain from an earlier run, so it is cleared first.
    std::filesystem::remove_all(dir_);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Without the reset, paths cached by an earlier test would still point at the old folders.
    ResetPathCacheForTests();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ResetPathCacheForTests();
  }
  std::filesystem::path dir_;
};

TEST_F(AutorunTest, EntryIsWrittenOnceAndRemoved) {
  const std::string exe = "/opt/My Apps/quorvane";
  ApplyAutoRun(true, exe);
  const std::string path = AutostartFilePath();
  EXPECT_EQ(path, (dir_ / "config" / "autostart" / "quorvane.desktop").string());
  const auto text = ReadFileLimited(path, 1 << 16);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"/opt/My Apps/quorvane\" --autorun\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);

  // Unchanged: the file is not rewritten (its inode stays).
  struct stat before {}, after {};
  // Comparing inodes tells a file left in place from one replaced by a new file with the same
  // content.
  stat(path.c_str(), &before);
  ApplyAutoRun(true, exe);
  stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Another path: rewritten.
  ApplyAutoRun(true, "/usr/bin/quorvane");
  EXPECT_NE(ReadFileLimited(path, 1 << 16)->find("Exec=\"/usr/bin/quorvane\" --autorun"), std::string::npos);

  ApplyAutoRun(false, exe);
  EXPECT_FALSE(FileExists(path));
  ApplyAutoRun(false, exe);  // already gone: fine
}

TEST_F(AutorunTest, ExecQuotingKeepsSpecialCharactersLiteral) {
  // A '%' in the path is doubled, since Exec treats '%' as the start of a field code.
  EXPECT_NE(AutostartEntry("/opt/100%/q").find("Exec=\"/opt/100%%/q\" --autorun"), std::string::npos);
  const std::string entry = AutostartEntry("/home/a\"b/$x`y\\z/q");
  // In the file text, '"' becomes \\", '$' becomes \\$, '`' becomes \\` and '\' becomes four
  // backslashes: escaped once for Exec quoting, then each backslash doubled again for the entry's
  // string escaping.
  EXPECT_NE(entry.find("Exec=\"/home/a\\\\\"b/\\\\$x\\\\`y\\\\\\\\z/q\" --autorun"), std::string::npos) << entry;
}

TEST_F(AutorunTest, InstallPathIsRecordedQuoted) {
  WriteInstallPath("/usr/bin/quorvane");
  // The stored value keeps the surrounding double quotes.
  EXPECT_EQ(ReadStateValue("Path"), "\"/usr/bin/quorvane\"");
}

// The application entry hands quorvane:// addresses to the program, and the
// real xdg-mime (when installed) reports it as the scheme's handler.
TEST_F(AutorunTest, UrlSchemeEntryIsWrittenOnceAndBecomesTheDefault) {
  const std::string exe = "/opt/My Apps/quorvane";
  ASSERT_TRUE(RegisterUrlScheme(exe));
  const std::string path = ApplicationFilePath();
  EXPECT_EQ(path, (dir_ / "data" / "applications" / "quorvane.desktop").string());
  const auto text = ReadFileLimited(path, 1 << 16);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"/opt/My Apps/quorvane\" --redirect %u\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("MimeType=x-scheme-handler/quorvane;\n"), std::string::npos);
  // RegisterUrlScheme returns true only when it wrote the entry.
  EXPECT_FALSE(RegisterUrlScheme(exe)) << "an unchanged entry is left alone";

  if (!FileExists("/usr/bin/xdg-mime")) GTEST_SKIP() << "xdg-utils not installed";
  // The default is recorded in the background; ask xdg-mime until it is.
  const std::string mimeapps = (dir_ / "config" / "mimeapps.list").string();
  // Polls up to 200 times 50 ms, ten seconds in all, for mimeapps.list under the scratch config
  // folder to name the entry.
  for (int i = 0; i < 200 && ReadFileLimited(mimeapps, 1 << 16).value_or("").find("quorvane.desktop") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  FILE* query = popen("/usr/bin/xdg-mime query default x-scheme-handler/quorvane", "r");
  ASSERT_NE(query, nullptr);
  char line[256] = {};
  const bool read = fgets(line, sizeof line, query) != nullptr;
  pclose(query);
  ASSERT_TRUE(read);
  // fgets keeps the trailing newline, so the expected text includes it.
  EXPECT_STREQ(line, "quorvane.desktop\n");
}

TEST_F(AutorunTest, AppIconIsWrittenIntoTheUserIconThemeOnce) {
  // The length is given explicitly, covering all 21 bytes of the literal.
  const std::string png("\x89PNG\r\n\x1a\n fake picture", 21);
  ASSERT_TRUE(InstallAppIcon(64, png));
  EXPECT_EQ(AppIconPath(64), (dir_ / "data" / "icons" / "hicolor" / "64x64" / "apps" / "quorvane.png").string());
  EXPECT_EQ(ReadFileLimited(AppIconPath(64), 1024), png);
  EXPECT_FALSE(InstallAppIcon(64, png)) << "unchanged";
  EXPECT_TRUE(InstallAppIcon(64, png + "x"));
  // Empty content writes nothing and returns false.
  EXPECT_FALSE(InstallAppIcon(64, "")) << "nothing to write";
}
