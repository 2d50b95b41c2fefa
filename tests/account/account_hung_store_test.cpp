// The real account program against a Secret Service that never answers
// (tests/tools/hung_secret_service on the private bus of with-dbus.sh): while
// the read of the stored token hangs, the program still answers messages,
// and SIGTERM ends it at once instead of after the store's time limit.
#include <gtest/gtest.h>
#include <httplib.h>

#include "account/base_ui_manager.h"
#include "fake_account_service.h"
#include "platform/channel/message_channel.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/queue_sink.h"
#include "scratch_folders.h"
#include "tests/app/child_process.h"
#include "tests/tools/hung_secret_service.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTitle = "QuorvaneHungStore";
// What the store says once its time limit has run out.
constexpr const char* kGaveUp = "did not answer in time";

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(AccountHungStore, MessagesAndSigtermAreHandledWhileTheSecretServiceHangs) {
  ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under tests/tools/with-dbus.sh";
  const fs::path dir = test::MakeAccountScratch("hung-store");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QUORVANE_DEBUG", "1", 1);
  qvtest::HungSecretService store((dir / "store.log").string());
  ASSERT_TRUE(store.WaitReady());
  // A user signed in on an earlier run: the program reads the token at start.
  ASSERT_TRUE(WriteFileAtomic(GetDataFolder() + "/account.json", R"({"id":42,"nick_name":"n"})", 0600));
  FakeAccountService service;

  qvtest::Child program(QUORVANE_BINARY_DIR "/bin/quorvane-base", {kTitle}, (dir / "program.log").string());
  MessageChannel channel;
  uint64_t peer = 0;
  ASSERT_TRUE(WaitFor([&] { return (peer = channel.Connect(BaseUIManager::kAccountWindowClass, kTitle)); }, 60s))
      << program.Log();
  ASSERT_TRUE(WaitFor([&] { return store.Calls() > 0; }, 10s)) << "the program never asked the store";

  // A message that needs the program's message thread (and a service call)
  // is answered while the store still hangs.
  QueueSink main;
  channel.Expose(main.Handle());
  const Json ask = {{"type", "check_update"},
                    {"api", service.Base() + "/update/check"},
                    {"version", "1.1.0.2"},
                    {"parent", static_cast<double>(main.Handle())},
                    {"callback", "update_info"}};
  ASSERT_EQ(channel.Send(peer, 0, 0, WriteJson(ask)), SendStatus::kDelivered);
  std::optional<Message> answer = main.Pop(30s);
  ASSERT_TRUE(answer) << program.Log();
  EXPECT_EQ(program.Log().find(kGaveUp), std::string::npos) << "answered only after the store gave up";
  const std::string* text = PeekPayload<WM_COPYDATA>(*answer);
  ASSERT_TRUE(text);
  EXPECT_EQ(JsonString(ParseJson(*text).value_or(Json()), "type").value_or(""), "update_info");

  // SIGTERM ends it without waiting out the hanging call.
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(30s), 0) << program.Log();
  EXPECT_EQ(program.Log().find(kGaveUp), std::string::npos) << "it waited for the store before leaving";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
