#pragma once
// Quorvane's bridge and the real account program (build/bin/quorvane-base)
// talking over the message channel, the account program calling a fake of
// the service's account endpoints on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "account/base_ui_manager.h"
#include "account/device_id.h"
#include "fake_account_service.h"
#include "platform/channel/message_channel.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/queue_sink.h"
#include "scratch_folders.h"
#include "../tools/no_session_bus.h"

namespace qv {
namespace account_e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const std::string kProgram = QUORVANE_BINARY_DIR "/bin/quorvane-base";
constexpr const char* kTitle = "QuorvaneE2E";

// The main window's side: a queue, and the handling the controller does.
struct MainWindow {
  QueueSink sink;
  BaseUIManager bridge;
  int pictureRefreshes = 0;

  // Handles what arrives until the condition holds (false after a long wait).
  bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      auto m = sink.Pop(100ms);
      if (!m) continue;
      if (m->msg == WM_USER_UPDATE_USER_INFO) ++pictureRefreshes;
      if (auto* text = PeekPayload<WM_COPYDATA>(*m)) bridge.HandleAccountMessage(*text);  // as the main window does
    }
    return true;
  }
};

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class AccountProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeAccountScratch("e2e");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Without a keyring the token lives in the account program's memory.
    if (!UseKeyring()) qvtest::WithoutSessionBus();
    ASSERT_TRUE(FileExists(kProgram)) << kProgram;
  }
  void TearDown() override { fs::remove_all(dir_); }
  virtual bool UseKeyring() const { return false; }

  bool StartBridge(MainWindow& w) {
    w.bridge.SetProgramPath(kProgram);
    return w.bridge.Init(w.sink.Handle(), GetDataFolder(), "1.1.0.2", kTitle, "wx0123456789abcdef", service_.Base());
  }
  // The account program needs a moment (Qt) before it serves its name.
  bool WaitForAccountWindow() {
    for (int i = 0; i < 600; ++i) {
      if (probe_.Connect(BaseUIManager::kAccountWindowClass, kTitle)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // ... and a moment to leave after WM_CLOSE.
  static bool WaitForAccountWindowGone() {
    for (int i = 0; i < 300; ++i) {
      MessageChannel check;
      if (check.Connect(BaseUIManager::kAccountWindowClass, kTitle) == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path dir_;
  FakeAccountService service_;
  MessageChannel probe_;
};

}  // namespace account_e2e
}  // namespace qv
