/*
 * Shared fixture code for the window tests. FakeHost stands in for the controller the windows
 * call: tests set its public inputs before acting and read back the calls it recorded.
 * FakeConfigHost records each configuration side effect as one line of text, so a test can compare
 * whole call lists. UiTest::SetUp loads the skin, installs the fake desktop, and wires the
 * configuration to the recording host and the main-window sink. Pump is called after every
 * simulated click or key so that posted work has run before anything is checked.
 */
#pragma once
// Shared pieces of the windows' tests: a recording controller, a recording
// configuration host, the fake desktop and event-loop pumping.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/config_host.h"
#include "app/config_manager.h"
#include "platform/core/queue_sink.h"
#include "platform/fake/fake_desktop.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"
#include "ui/window_host.h"

namespace qv::ui::test {

// Runs three rounds because a handler can post further events while an earlier batch is processed.
// Sending DeferredDelete events explicitly destroys objects queued with deleteLater, which
// processEvents on its own leaves pending.
inline void Pump() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Public fields above the overrides are inputs a test may change. The vectors and counters below
// them record what the windows asked the host to do.
struct FakeHost : WindowHost {
  qv::Rect toolbar{100, 100, 320, 148};
  int toolbarDpi = 96;
  bool mainVisible = true;
  NativeWindow source = 0;
  bool signedIn = true;
  bool busy = false;
  bool checkInput = true;
  std::u16string currentText = u"今天下午三点开会";
  int64_t recogniseResult = 7;

  int hideToolbar = 0;
  std::vector<WindowHandle> closedResponses;
  std::vector<bool> busyCalls;
  std::vector<std::u16string> responses;
  std::u16string pendingPrompt;
  std::vector<std::pair<std::u16string, std::u16string>> chatReplies;
  std::vector<std::pair<std::u16string, uint32_t>> recognitions;
  std::vector<int> stats;
  int openSettings = 0;
  std::vector<std::string> urls;

  qv::Rect ToolbarRect() override { return toolbar; }
  int ToolbarDpi() override { return toolbarDpi; }
  bool IsMainWindowVisible() override { return mainVisible; }
  void HideToolbar() override { ++hideToolbar; }
  NativeWindow SourceWindow() override { return source; }
  void OnResponseClosed(WindowHandle h) override { closedResponses.push_back(h); }
  bool IsSignedIn() override { return signedIn; }
  bool IsBusy() override { return busy; }
  void SetBusy(bool on) override {
    busy = on;
    busyCalls.push_back(on);
  }
  void ShowResponse(const std::u16string& text) override { responses.push_back(text); }
  // When input is refused, this also clears busy. A prompt click that already set busy is
  // therefore not left busy.
  bool CheckInput() override {
    if (!checkInput) busy = false;
    return checkInput;
  }
  std::u16string CurrentText() override { return currentText; }
  void SetPendingPrompt(const std::u16string& p) override { pendingPrompt = p; }
  void RequestChatReply(const std::u16string& text, const std::u16string& prompt) override {
    chatReplies.emplace_back(text, prompt);
  }
  // Records the path and the message's number. The default result of 7 is positive; a test can set
  // recogniseResult to 0 or less to reach the chat menu's "nothing was started" branch.
  int64_t RecogniseImage(const std::u16string& path, MessageOf<ServiceReply> msg) override {
    recognitions.emplace_back(path, msg.Number());
    return recogniseResult;
  }
  void ReportStat(int action) override { stats.push_back(action); }
  void OpenSettings() override { ++openSettings; }
  void OpenUrl(const std::string& url) override { urls.push_back(url); }
  // Resolves through the skin manager, so windows follow whatever mode the last SetThemeMode or
  // ApplyThemeMode chose.
  int ResolvedTheme() override { return kit::SkinManager::GetInstance().Resolve(); }
};

// The running program's side of the settings, recorded; the theme goes to
// the skin manager as the controller's does.
struct FakeConfigHost : ConfigHost {
  // Booleans are written by std::to_string as 0 or 1, for example "view 0 1" for mode 0 with save
  // true.
  std::vector<std::string> calls;
  void ApplyAutoRun(bool on) override { calls.push_back("autorun " + std::to_string(on)); }
  void SetViewMode(int mode, bool save) override {
    calls.push_back("view " + std::to_string(mode) + " " + std::to_string(save));
  }
  void ShowTrayIcon(bool on) override { calls.push_back("tray " + std::to_string(on)); }
  void InstallMouseHook(bool on) override { calls.push_back("hook " + std::to_string(on)); }
  void EnableSpeechEvent(bool on) override { calls.push_back("speech " + std::to_string(on)); }
  void RegisterHotkey(int id, int vkey, int modifiers) override {
    calls.push_back("hotkey " + std::to_string(id) + " " + std::to_string(vkey) + " " + std::to_string(modifiers));
  }
  // Also sets and notifies the skin manager, so open windows recolour at once; the settings theme
  // test checks this through background colours.
  void ApplyThemeMode(int mode) override {
    calls.push_back("theme " + std::to_string(mode));
    kit::SkinManager::GetInstance().SetThemeMode(mode);
    kit::SkinManager::GetInstance().Notify();
  }
  void WriteInstallPath() override {}
  void SetOutlookAuth(int, const std::string&, const std::string&, const std::string&) override {}
  bool IsInsideOneWorkArea(const Rect&) override { return true; }
  int PrimaryScreenWidth() override { return 1920; }
  int BallSize() override { return 48; }
};

// Each test gets a fresh configuration, host and sink. The skin manager is a shared instance, so
// SetUp resets its mode to 1 and TearDown drops the system-theme query.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test before any window is opened if the skin archive cannot be
    // loaded.
    ASSERT_TRUE(kit::LoadSkinArchive());
    desktop.Install();
    // The fake desktop has one monitor: 1920x1080 at 96 dpi, with a work area 1040 pixels high.
    desktop.SetMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"}});
    config.SetMainWindow(mainSink.Handle());
    config.SetHost(&configHost);
    kit::SkinManager::GetInstance().SetThemeMode(1);
    // The query captures this fixture. TearDown clears it because the skin manager outlives the
    // fixture.
    kit::SkinManager::GetInstance().SetSystemThemeQuery([this] { return systemLight; });
  }
  void TearDown() override {
    Pump();
    kit::SkinManager::GetInstance().SetSystemThemeQuery(nullptr);
  }

  FakeDesktop desktop;
  QueueSink mainSink;
  FakeConfigHost configHost;
  ConfigManager config;
  FakeHost host;
  bool systemLight = false;
};

}  // namespace qv::ui::test
