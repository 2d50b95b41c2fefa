/*
 * Tests ConfigManager, the settings store, against a RecordingHost that logs each call it gets as
 * text and a QueueSink standing in for the main window, whose timers show when a delayed save is
 * pending. Each test gets its own temporary folder holding config.ini and a fresh in-memory secret
 * store. It builds managers with Make(), then loads, changes, saves and reloads them, and checks
 * the file text, the host's call log and the secret store. Secret tests swap in a store that
 * reports itself persistent, to check that secrets leave the file only then.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/config_host.h"
#include "app/config_manager.h"
#include "base/json.h"
#include "base/utf.h"
#include "platform/core/core_testing.h"
#include "platform/core/files.h"
#include "platform/core/queue_sink.h"
#include "platform/core/secrets.h"

using namespace qv;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Records what the store asked of the program.
struct RecordingHost : ConfigHost {
  // Each override appends one text entry, so RegisterHotkey(5024, 81, 1) records "hotkey 5024 81
  // 1", which Called matches exactly.
  std::vector<std::string> calls;
  bool insideWorkArea = true;
  // Set by Make to the newest manager, so after a second Make the host forwards to that one.
  ConfigManager* config = nullptr;
  void ApplyAutoRun(bool on) override { calls.push_back("autorun " + std::to_string(on)); }
  void SetViewMode(int mode, bool save) override {
    calls.push_back("view " + std::to_string(mode) + " " + std::to_string(save));
    // Without this forwarding, a view mode set through the host would never reach the manager's
    // stored view type.
    if (config) config->SetViewType(mode, save);  // as the main window does
  }
  void ShowTrayIcon(bool on) override { calls.push_back("tray " + std::to_string(on)); }
  void InstallMouseHook(bool on) override { calls.push_back("hook " + std::to_string(on)); }
  void EnableSpeechEvent(bool on) override { calls.push_back("speech " + std::to_string(on)); }
  void RegisterHotkey(int id, int vkey, int mods) override {
    calls.push_back("hotkey " + std::to_string(id) + " " + std::to_string(vkey) + " " + std::to_string(mods));
  }
  void ApplyThemeMode(int mode) override { calls.push_back("theme " + std::to_string(mode)); }
  void WriteInstallPath() override { calls.push_back("installpath"); }
  void SetOutlookAuth(int id, const std::string& code, const std::string& access, const std::string& refresh) override {
    calls.push_back("outlook " + std::to_string(id) + " " + code + " " + access + " " + refresh);
  }
  bool IsInsideOneWorkArea(const Rect&) override { return insideWorkArea; }
  // Fixed screen answers; with a width of 1920 the default position in DefaultsWithoutFile comes
  // out as 1920 - 100 = 1820.
  int PrimaryScreenWidth() override { return 1920; }
  int BallSize() override { return 48; }
  // Whole-string comparison: "hook 0" does not match "hook 0 1".
  bool Called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name in the folder keep concurrent processes and successive tests from
    // sharing files; remove_all then clears anything an earlier run left behind.
    dir_ = std::filesystem::temp_directory_path() / ("qv-config-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "config.ini").string();
    // Installed before any Make, so every manager sees a non-persistent memory store unless a test
    // replaces it.
    SetSecretStore(MakeMemorySecretStore());
  }
  void TearDown() override {
    // Turns off injected write failures, so one failing test cannot make the saves of the next
    // test fail.
    SetWriteFailureForTests(-1);
    SetSecretStore(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Binary mode writes the bytes exactly as given, NUL bytes included.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // A missing or unreadable file reads as an empty string.
  std::string Read() { return ReadFileLimited(path_, 1 << 30).value_or(""); }
  std::unique_ptr<ConfigManager> Make() {
    auto c = std::make_unique<ConfigManager>();
    c->SetFilePath(path_);
    c->SetHost(&host_);
    c->SetMainWindow(wnd_.Handle());
    host_.config = c.get();
    return c;
  }

  std::filesystem::path dir_;
  std::string path_;
  RecordingHost host_;
  QueueSink wnd_;
};

// A missing file makes Load return false and apply nothing. The defaults are six CalDAV presets,
// theme 1 and channel 0. ApplyAll then pushes every setting to the host, including two hotkeys on
// key 81 with modifiers 1 and 3.
TEST_F(ConfigTest, DefaultsWithoutFile) {
  auto c = Make();
  EXPECT_FALSE(c->Load());
  EXPECT_TRUE(host_.calls.empty());  // nothing applied
  EXPECT_FALSE(wnd_.HasTimer(TIMER_SAVE_CONFIG));
  ASSERT_EQ(c->GetCalDavList().size(), 6u);
  EXPECT_EQ(c->GetCalDavList()[0].name, u"Outlook");
  EXPECT_EQ(c->GetCalDavList()[2].name, u"企业微信");
  EXPECT_EQ(c->GetCalDavList()[2].path, "/calendar/");
  for (const auto& a : c->GetCalDavList()) {
    // Every preset except id 1 must have an https host.
    if (a.id != 1) {
      EXPECT_THAT(a.host, ::testing::StartsWith("https://"));
    }
  }
  EXPECT_EQ(c->ThemeMode(), 1);
  EXPECT_FALSE(c->EnableScratch());
  EXPECT_EQ(c->Channel(), 0);  // deepseek

  c->ApplyAll();
  EXPECT_TRUE(c->SettingsApplied());
  EXPECT_EQ(c->PosX(), 1920 - 100);
  EXPECT_EQ(c->PosY(), 100);
  EXPECT_TRUE(host_.Called("hotkey 5024 81 1"));
  EXPECT_TRUE(host_.Called("hotkey 5025 81 3"));
  EXPECT_TRUE(host_.Called("hook 0"));
  EXPECT_TRUE(host_.Called("view 1 0"));
  EXPECT_TRUE(host_.Called("theme 1"));
  EXPECT_TRUE(host_.Called("installpath"));
  // Applying the defaults schedules no save, since nothing was changed from them.
  EXPECT_FALSE(wnd_.HasTimer(TIMER_SAVE_CONFIG));  // the reset alone is not saved
}

// Changes every setting, saves, and reloads into a second manager. Serialize on the reloaded
// manager must equal the file text, so a load followed by a save changes nothing.
TEST_F(ConfigTest, RoundTripKeepsEveryKey) {
  auto c = Make();
  c->SetAutoRun(false, true);
  c->SetShowBall(false, true);
  c->SetTrayIcon(false, true);
  c->SetEnableScratch(true, true);
  c->SetEnableSpeechEvent(false, true);
  c->SetEnableStream(false, true);
  c->SetTextHotkey(0x71, 4, true);
  c->SetImageHotkey(0x41, 6, true);
  c->SetThemeMode(2);
  c->SetPosition(321, -45);
  c->SetChatVersion(7, true);
  c->SetChatData(u"[{\"category\":\"<x>\"}]");
  CalDavAccount a;
  ASSERT_TRUE(c->GetCalDavAccount(3, a));
  a.username = "me@example.com";
  a.password = "s3cret";
  a.principal = "/p/";
  a.home_set = "/h/";
  a.cur_href = "/h/cal/";
  a.children.push_back({u"工作 <1>", "/h/cal/", "ctag-1"});
  ASSERT_TRUE(c->UpdateCalDavAccount(3, a));
  // An id that is not in the list is refused.
  EXPECT_FALSE(c->UpdateCalDavAccount(99, a));
  ASSERT_TRUE(c->Save());

  const std::string text = Read();
  EXPECT_THAT(text, HasSubstr("\"first_run\":false"));
  EXPECT_THAT(text, HasSubstr("\"version\":\"1.1.0.2\""));
  EXPECT_THAT(text, HasSubstr("\\u003C1>"));
  // The password goes to the secret store, not the file.
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  EXPECT_EQ(text.find('\n'), std::string::npos);

  auto d = Make();
  ASSERT_TRUE(d->Load());
  EXPECT_FALSE(d->AutoRun());
  EXPECT_FALSE(d->ShowBall());
  EXPECT_FALSE(d->TrayIcon());
  EXPECT_TRUE(d->EnableScratch());
  EXPECT_FALSE(d->EnableSpeechEvent());
  EXPECT_FALSE(d->EnableStream());
  EXPECT_EQ(d->TextHotkeyVkey(), 0x71);
  EXPECT_EQ(d->TextHotkeyModifiers(), 4);
  EXPECT_EQ(d->ImageHotkeyVkey(), 0x41);
  EXPECT_EQ(d->ImageHotkeyModifiers(), 6);
  EXPECT_EQ(d->ThemeMode(), 2);
  EXPECT_EQ(d->ViewType(), 0);
  EXPECT_EQ(d->PosX(), 321);
  EXPECT_EQ(d->PosY(), -45);
  EXPECT_EQ(d->ChatVersion(), 7);
  EXPECT_EQ(d->GetChatData(), u"[{\"category\":\"<x>\"}]");
  CalDavAccount b;
  ASSERT_TRUE(d->GetCalDavAccount(3, b));
  EXPECT_EQ(b.username, "me@example.com");
  // The file has no password, so this value can only come from the secret store.
  EXPECT_EQ(b.password, "s3cret");  // from the secret store
  EXPECT_EQ(b.principal, "/p/");
  EXPECT_EQ(b.home_set, "/h/");
  EXPECT_EQ(b.cur_href, "/h/cal/");
  ASSERT_EQ(b.children.size(), 1u);
  EXPECT_EQ(b.children[0].name, u"工作 <1>");
  EXPECT_EQ(b.children[0].ctag, "ctag-1");
  // Loading with a position schedules the rewrite of the file.
  EXPECT_TRUE(wnd_.HasTimer(TIMER_SAVE_CONFIG));
  EXPECT_EQ(d->Serialize(), text);
}

// Keys must be in strictly ascending order; prev starts empty, so the first key must be non-empty.
// Re-serialising the parsed object must give the same text, so the file is exactly the writer's
// canonical output. Even a save of defaults writes every listed key, with owner-only 0600
// permissions.
TEST_F(ConfigTest, FileIsCompactSortedJson) {
  auto c = Make();
  ASSERT_TRUE(c->Save());
  const std::string text = Read();
  Json j;
  ASSERT_TRUE(ParseJson(text, j));
  std::string prev;
  for (auto it = j.begin(); it != j.end(); ++it) {
    EXPECT_LT(prev, it.key());
    prev = it.key();
  }
  for (const char* key : {"user_token",
                          "user_id",
                          "channel",
                          "first_run",
                          "auto_run",
                          "show_ball",
                          "tray_icon",
                          "enable_scratch",
                          "enable_speech_event",
                          "enable_stream",
                          "hotkey_text_vkey",
                          "hotkey_text_modifier",
                          "hotkey_image_vkey",
                          "hotkey_image_modifier",
                          "theme_mode",
                          "view_type",
                          "pos_x",
                          "pos_y",
                          "chat_version",
                          "chat_data",
                          "caldav_list",
                          "version",
                          "service_url",
                          "site_url",
                          "speech_url",
                          "ca_bundle"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(WriteJson(j), text);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each member of the wrong type is dropped on its own and the rest are kept. "channel":"1" is a
// string, so the channel stays 0, and the chat_version 2.5 reads as 2. The image modifier 2 is not
// taken: with a key of the wrong type the pair keeps the default modifier 3. A caldav entry whose
// id is a string is dropped, a name of 5 becomes empty, and a child that is not an object is
// skipped.
TEST_F(ConfigTest, MembersOfWrongTypeAreIgnoredOneByOne) {
  Write(R"({"channel":"1","theme_mode":0,"auto_run":1,"enable_stream":false,"chat_version":2.5,)"
        R"("pos_x":5,"hotkey_text_vkey":0,"hotkey_text_modifier":1,"hotkey_image_vkey":"x","hotkey_image_modifier":2,)"
        R"("caldav_list":[{"id":"7"},{"id":9,"name":5,"host":"https://h","children":[1,{"name":"c"}]}]})");
  auto c = Make();
  ASSERT_TRUE(c->Load());
  EXPECT_EQ(c->Channel(), 0);
  EXPECT_EQ(c->ThemeMode(), 0);
  EXPECT_TRUE(c->AutoRun());
  EXPECT_FALSE(host_.Called("autorun 1"));
  EXPECT_FALSE(c->EnableStream());
  EXPECT_EQ(c->ChatVersion(), 2);
  // pos_x without pos_y: the position stays, nothing is scheduled.
  EXPECT_EQ(c->PosX(), kUnplacedPosition);
  EXPECT_FALSE(wnd_.HasTimer(TIMER_SAVE_CONFIG));
  // A text hotkey of key 0: stored, unregistered, never registered.
  EXPECT_EQ(c->TextHotkeyVkey(), 0);
  // Loading itself registers the hotkey, here with key 0 and modifier 1.
  EXPECT_TRUE(host_.Called("hotkey 5024 0 1"));
  EXPECT_EQ(c->ImageHotkeyModifiers(), 3);
  ASSERT_EQ(c->GetCalDavList().size(), 1u);
  const CalDavAccount a = c->GetCalDavList()[0];
  EXPECT_EQ(a.id, 9);
  EXPECT_TRUE(a.name.empty());
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(a.children[0].name, u"c");
}

// An empty list saved to the file stays empty after reload; the presets are not brought back.
TEST_F(ConfigTest, EmptyAccountListRemovesPresetsForGood) {
  Write(R"({"caldav_list":[]})");
  auto c = Make();
  ASSERT_TRUE(c->Load());
  EXPECT_TRUE(c->GetCalDavList().empty());
  ASSERT_TRUE(c->Save());
  auto d = Make();
  ASSERT_TRUE(d->Load());
  EXPECT_TRUE(d->GetCalDavList().empty());
}

// Three changes made in a row leave a single save timer of 3000 ms, so writes are delayed and
// merged.
TEST_F(ConfigTest, BurstOfChangesGivesOneScheduledSave) {
  auto c = Make();
  c->SetEnableScratch(true, true);
  c->SetThemeMode(0);
  c->SetPosition(10, 10);
  auto timers = wnd_.Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[TIMER_SAVE_CONFIG], 3000u);
  EXPECT_FALSE(std::filesystem::exists(path_));  // nothing written before the timer fires
}

// With an injected write failure, Save fails, the earlier file stays byte for byte, and the folder
// holds only config.ini.
TEST_F(ConfigTest, FailedSaveLeavesOldFileIntact) {
  auto c = Make();
  c->SetThemeMode(0);
  ASSERT_TRUE(c->Save());
  const std::string before = Read();
  c->SetThemeMode(1);
  SetWriteFailureForTests(10);
  EXPECT_FALSE(c->Save());
  SetWriteFailureForTests(-1);
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);  // no stray temporary file
}

// A store in memory that says it lasts, standing in for the desktop's.
class LastingStore : public SecretStore {
 public:
  // Reporting persistence is the one difference from the default memory store, and it is what lets
  // secrets move out of the file.
  bool Persistent() override { return true; }
  std::optional<std::string> Lookup(const std::string& o, const std::string& f) override {
    return inner_->Lookup(o, f);
  }
  std::vector<std::pair<std::string, std::string>> Keys() override { return inner_->Keys(); }
  bool Store(const std::string& o, const std::string& f, const std::string& v) override {
    return inner_->Store(o, f, v);
  }

 private:
  std::unique_ptr<SecretStore> inner_ = MakeMemorySecretStore();
};

// The file carries secrets in the clear: a user token, and an Outlook account (id 1) whose
// username, password and home_set hold the access, refresh and code values. Loading hands these to
// SetOutlookAuth in the order code, access, refresh, and schedules a save. After the save none
// remain in the file, and the store keys them as "caldav/<id>"/"password" and
// "config"/"user_token".
TEST_F(ConfigTest, SecretsInTheClearAreMigrated) {
  SetSecretStore(std::make_unique<LastingStore>());
  Write(R"({"user_token":"tok-123","caldav_list":[{"id":1,"name":"Outlook","username":"access-1",)"
        R"("password":"refresh-1","home_set":"code-1"},{"id":2,"name":"iCloud","username":"u","password":"pw-2"}]})");
  auto c = Make();
  ASSERT_TRUE(c->Load());
  EXPECT_EQ(c->UserToken(), "tok-123");
  EXPECT_TRUE(host_.Called("outlook 1 code-1 access-1 refresh-1"));
  EXPECT_TRUE(wnd_.HasTimer(TIMER_SAVE_CONFIG));
  ASSERT_TRUE(c->Save());
  const std::string text = Read();
  for (const char* secret : {"tok-123", "access-1", "refresh-1", "code-1", "pw-2"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  }
  EXPECT_THAT(text, HasSubstr("\"username\":\"u\""));  // a CalDAV user name is not a secret
  EXPECT_EQ(GetSecretStore().Lookup("caldav/2", "password"), "pw-2");
  EXPECT_EQ(GetSecretStore().Lookup("config", "user_token"), "tok-123");

  auto d = Make();
  // Cleared so that the outlook call checked next comes from d's load alone.
  host_.calls.clear();
  ASSERT_TRUE(d->Load());
  EXPECT_EQ(d->UserToken(), "tok-123");
  EXPECT_TRUE(host_.Called("outlook 1 code-1 access-1 refresh-1"));
  CalDavAccount a;
  ASSERT_TRUE(d->GetCalDavAccount(2, a));
  EXPECT_EQ(a.password, "pw-2");
}

// Without a lasting store, secrets an older version left in the file stay
// there (they would be gone after this run otherwise); a secret entered now
// still never reaches the file.
TEST_F(ConfigTest, WithoutASecretStoreTheFileKeepsItsSecrets) {
  // Relies on the non-persistent memory store installed in SetUp.
  Write(
      R"({"user_token":"tok-123","caldav_list":[{"id":1,"name":"Outlook","username":"access-1",)"
      R"("password":"refresh-1","home_set":"code-1"},{"id":2,"name":"iCloud","username":"u","password":"pw-2"},{"id":3,"name":"W","username":"w"}]})");
  auto c = Make();
  ASSERT_TRUE(c->Load());
  CalDavAccount a;
  ASSERT_TRUE(c->GetCalDavAccount(3, a));
  a.password = "new-pw-3";
  c->UpdateCalDavAccount(3, a);
  ASSERT_TRUE(c->Save());
  const std::string text = Read();
  for (const char* secret : {"tok-123", "access-1", "refresh-1", "code-1", "pw-2"}) {
    EXPECT_THAT(text, HasSubstr(secret)) << secret;
  }
  EXPECT_THAT(text, Not(HasSubstr("new-pw-3")));
  auto d = Make();
  ASSERT_TRUE(d->Load());
  EXPECT_EQ(d->UserToken(), "tok-123");
  ASSERT_TRUE(d->GetCalDavAccount(2, a));
  EXPECT_EQ(a.password, "pw-2");
}

// 1 << 33 is 8589934592, beyond 32 bits; it must come back unchanged.
TEST_F(ConfigTest, AChatVersionBeyond32BitsSurvives) {
  auto c = Make();
  c->SetChatVersion(int64_t{1} << 33, false);
  ASSERT_TRUE(c->Save());
  auto d = Make();
  ASSERT_TRUE(d->Load());
  EXPECT_EQ(d->ChatVersion(), int64_t{1} << 33);
}

// Reloading a file with no accounts and saving deletes account 5's secret. An entry under another
// owner ("account") is left alone.
TEST_F(ConfigTest, RemovedAccountTakesItsSecretAlong) {
  auto c = Make();
  CalDavAccount a;
  ASSERT_TRUE(c->GetCalDavAccount(5, a));
  a.password = "pw-5";
  c->UpdateCalDavAccount(5, a);
  ASSERT_TRUE(c->Save());
  EXPECT_EQ(GetSecretStore().Lookup("caldav/5", "password"), "pw-5");
  GetSecretStore().Store("account", "token", "not ours");
  Write(R"({"caldav_list":[]})");
  ASSERT_TRUE(c->Load());
  ASSERT_TRUE(c->Save());
  EXPECT_FALSE(GetSecretStore().Lookup("caldav/5", "password"));
  EXPECT_EQ(GetSecretStore().Lookup("account", "token"), "not ours");
}

// Each bad file (NUL bytes, a top-level array, truncated text, nesting 100000 levels deep at the
// top or inside caldav_list) fails to load and leaves the defaults. The next save must still write
// parseable JSON.
TEST_F(ConfigTest, BadFilesStartWithDefaultsAndNextSaveIsValid) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"binary", std::string("\x00\xff\xfe{\x01\"", 6)},
      {"array", "[1,2,3]"},
      {"truncated", R"({"theme_mode":0,"caldav_list":[{"id":2)"},
      {"deep", std::string(100000, '[') + std::string(100000, ']')},
      {"deep object", R"({"caldav_list":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& k : cases) {
    Write(k.text);
    auto c = Make();
    EXPECT_FALSE(c->Load()) << k.name;
    EXPECT_EQ(c->ThemeMode(), 1) << k.name;
    EXPECT_EQ(c->GetCalDavList().size(), 6u) << k.name;
    ASSERT_TRUE(c->Save());
    Json j;
    EXPECT_TRUE(ParseJson(Read(), j)) << k.name;
  }
}

// The manager refuses a 100 MiB file (104857600 bytes) without parsing it and keeps the six
// presets, yet 100000 small accounts are read and written back in full.
TEST_F(ConfigTest, HugeFilesDoNotHang) {
  // 100 MB of junk is refused without parsing.
  {
    std::ofstream f(path_, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) f << block;
  }
  auto c = Make();
  EXPECT_FALSE(c->Load());
  EXPECT_EQ(c->GetCalDavList().size(), 6u);

  // 100,000 accounts are all read and written back.
  std::string text = R"({"caldav_list":[)";
  for (int i = 0; i < 100000; ++i) {
    if (i) text += ',';
    text += R"({"id":)" + std::to_string(i + 10) + R"(,"name":"n","host":"https://h","children":[]})";
  }
  text += "]}";
  Write(text);
  auto d = Make();
  ASSERT_TRUE(d->Load());
  EXPECT_EQ(d->GetCalDavList().size(), 100000u);
  ASSERT_TRUE(d->Save());
  Json j;
  ASSERT_TRUE(ParseJson(Read(), j));
  EXPECT_EQ(j["caldav_list"].size(), 100000u);
}

// The built-in chat data is 2961 UTF-16 code units. It converts to UTF-8 JSON with three
// categories whose items total 68 prompts.
TEST(BuiltInChatData, HasThreeCategoriesAnd68Prompts) {
  EXPECT_EQ(BuiltInChatData().size(), 2961u);
  Json j;
  ASSERT_TRUE(ParseJson(Utf16ToUtf8(BuiltInChatData()), j));
  ASSERT_EQ(j.size(), 3u);
  size_t prompts = 0;
  for (const Json& category : j) prompts += category["items"].size();
  EXPECT_EQ(prompts, 68u);
  EXPECT_EQ(j[0]["items"][0]["title"], "友好");
  EXPECT_EQ(j[0]["items"][0]["explan"], "表达亲近和善意的态度");
}

}  // namespace
