#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/autorun.h"
#include "platform/core/files.h"
#include "platform/core/kvstore.h"
#include "platform/core/paths.h"

using namespace qv;

class AutorunTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_NE(AutostartEntry("/opt/100%/q").find("Exec=\"/opt/100%%/q\" --autorun"), std::string::npos);
  const std::string entry = AutostartEntry("/home/a\"b/$x`y\\z/q");
  EXPECT_NE(entry.find("Exec=\"/home/a\\\\\"b/\\\\$x\\\\`y\\\\\\\\z/q\" --autorun"), std::string::npos) << entry;
}

TEST_F(AutorunTest, InstallPathIsRecordedQuoted) {
  WriteInstallPath("/usr/bin/quorvane");
  EXPECT_EQ(ReadStateValue("Path"), "\"/usr/bin/quorvane\"");
}
