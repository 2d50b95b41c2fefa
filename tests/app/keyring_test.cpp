// The configuration's secrets against a real Secret Service (gnome-keyring in
// a private D-Bus session, started by tests/tools/with-keyring.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/config_manager.h"
#include "platform/core/files.h"
#include "platform/core/secrets.h"

using namespace qv;

TEST(Keyring, SecretsSurviveARestartAndStayOutOfTheFile) {
  ASSERT_TRUE(GetSecretStore().Persistent()) << "no Secret Service on the session bus";
  const std::string path = std::filesystem::temp_directory_path() / ("qv-keyring-" + std::to_string(getpid()));
  {
    ConfigManager c;
    c.SetFilePath(path);
    CalDavAccount a;
    ASSERT_TRUE(c.GetCalDavAccount(2, a));
    a.username = "user@example.com";
    a.password = "keyring-pw";
    c.UpdateCalDavAccount(2, a);
    ASSERT_TRUE(c.Save());
  }
  const std::string text = ReadFileLimited(path, 1 << 24).value_or("");
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("keyring-pw")));
  // A new store object reads through D-Bus again, as a restarted program would.
  SetSecretStore(nullptr);
  ConfigManager d;
  d.SetFilePath(path);
  ASSERT_TRUE(d.Load());
  CalDavAccount b;
  ASSERT_TRUE(d.GetCalDavAccount(2, b));
  EXPECT_EQ(b.password, "keyring-pw");
  // Clearing the password removes it from the keyring.
  b.password.clear();
  d.UpdateCalDavAccount(2, b);
  ASSERT_TRUE(d.Save());
  SetSecretStore(nullptr);
  EXPECT_FALSE(GetSecretStore().Lookup("caldav/2", "password"));
  std::filesystem::remove(path);
}
