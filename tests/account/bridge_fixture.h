#pragma once
// A bridge wired to a stand-in account window: a channel served under the
// account program's name in a private runtime folder, with a QueueSink that
// collects what the bridge sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "account/base_ui_manager.h"
#include "account/device_id.h"
#include "platform/channel/message_channel.h"
#include "platform/core/paths.h"
#include "platform/core/queue_sink.h"
#include "scratch_folders.h"

namespace qv {

class BridgeTest : public ::testing::Test {
 protected:
  static constexpr const char* kTitle = "QuorvaneTest";

  void SetUp() override {
    dir_ = test::MakeAccountScratch("bridge");
    dataFolder_ = GetDataFolder();
    bridge_ = std::make_unique<BaseUIManager>();
    bridge_->SetErrorBox([this](const std::string& text, const std::string& caption) {
      ++errorBoxes_;
      lastError_ = text + "|" + caption;
    });
    bridge_->SetWebSite("https://site.example");
  }

  void TearDown() override {
    bridge_.reset();
    account_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Serves the account window's name, as the account program would.
  void ServeAccountWindow() {
    account_ = std::make_unique<MessageChannel>();
    ASSERT_TRUE(account_->Listen(BaseUIManager::kAccountWindowClass, kTitle, accountWindow_.Handle()));
    account_->AllowPost(WM_CLOSE);
  }

  bool InitBridge(const std::string& program = "/bin/true") {
    bridge_->SetProgramPath(program);
    return bridge_->Init(main_.Handle(), dataFolder_, "1.1.0.2", kTitle, "wx0123456789abcdef",
                         "http://svc.example/1.0");
  }

  // The next message the account window got (its JSON), or null.
  Json NextSent() {
    auto m = accountWindow_.WaitFor(WM_COPYDATA, std::chrono::seconds(10));
    if (!m) return nullptr;
    auto j = ParseCopyData(*m);
    return j ? *j : Json();
  }
  // Sends are queued and written by the channel's thread: what was sent
  // arrives shortly after, so this waits until the window has been quiet.
  std::vector<std::string> SentTypes() {
    std::vector<std::string> out;
    while (auto m = accountWindow_.Pop(std::chrono::milliseconds(200))) {
      if (auto j = ParseCopyData(*m)) out.push_back(JsonString(*j, "type").value_or("?"));
    }
    return out;
  }
  // A user-data message as the account program sends it.
  static Json UserMessage(const std::string& type, const Json& data) {
    return {{"type", type}, {"data", WriteJson(data)}};
  }
  int PostedUpdates() {
    int n = 0;
    while (main_.WaitFor(WM_USER_UPDATE_USER_INFO, std::chrono::milliseconds(0))) ++n;
    return n;
  }

  std::filesystem::path dir_;
  std::string dataFolder_;
  QueueSink main_;
  QueueSink accountWindow_;
  std::unique_ptr<MessageChannel> account_;
  std::unique_ptr<BaseUIManager> bridge_;
  int errorBoxes_ = 0;
  std::string lastError_;
};

}  // namespace qv
