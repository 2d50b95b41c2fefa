// The account program's windows driven in-process: the bridge asks for the
// sign-in window, the user fills it in, the fake service answers.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "account/base_ui_manager.h"
#include "account/device_id.h"
#include "companions/account/account_app.h"
#include "fake_account_service.h"
#include "platform/channel/message_channel.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/queue_sink.h"
#include "scratch_folders.h"
#include "../tools/no_session_bus.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
// The window title given to both AccountApp and the bridge's Init; the two sides only meet if they
// use the same title.
constexpr const char* kTitle = "QuorvaneForms";

// Builds one QApplication for the whole test binary on the first call and never deletes it, since
// Qt allows one application object per process. argc and argv are static because QApplication
// keeps using them. Passing 0 to setenv keeps any QT_QPA_PLATFORM the caller already set;
// otherwise the offscreen platform lets the windows exist without a display.
QApplication& App() {
  static int argc = 1;
  static char name[] = "account_forms_tests";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class AccountFormsTest : public ::testing::Test {
 protected:
  // AccountApp is started before the bridge's Init, so the account side already exists when the
  // bridge first sends to it. Turning off quit-on-last-window-closed stops a test's window close
  // from ending the shared application.
  void SetUp() override {
    dir_ = test::MakeAccountScratch("forms");
    qvtest::WithoutSessionBus();
    App().setQuitOnLastWindowClosed(false);
    account_ = std::make_unique<account::AccountApp>(kTitle, secrets_);
    ASSERT_TRUE(account_->Start());
    bridge_ = std::make_unique<BaseUIManager>();
    bridge_->SetProgramPath("/bin/true");  // the account program runs in this process
    ASSERT_TRUE(
        bridge_->Init(main_.Handle(), GetDataFolder(), "1.1.0.2", kTitle, "wx0123456789abcdef", service_.Base()));
  }
  // The bridge goes first so nothing more is sent. Then every top-level window is closed, and one
  // event round lets those closes run before AccountApp is destroyed.
  void TearDown() override {
    bridge_.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::processEvents();
    account_.reset();
    fs::remove_all(dir_);
  }

  // Runs both sides' event handling until the condition holds.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    // Each pass gives Qt up to 20 ms for the in-process account windows, then drains the main
    // window's queue in 10 ms waits. WM_USER_UPDATE_USER_INFO posts are counted, and WM_COPYDATA
    // text is handed to the bridge. Returns false once the time limit passes without done()
    // holding.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      while (auto m = main_.Pop(10ms)) {
        if (m->msg == WM_USER_UPDATE_USER_INFO) ++pictureRefreshes_;
        if (auto* text = PeekPayload<WM_COPYDATA>(*m)) bridge_->HandleAccountMessage(*text);
      }
    }
    return true;
  }
  // Only a visible window counts, so a closed window with the same object name reads as null, and
  // "!Window(x)" means that window is gone from view.
  static QWidget* Window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
  }

  fs::path dir_;
  FakeAccountService service_;
  QueueSink main_;
  account::SecretWorker secrets_;
  std::unique_ptr<account::AccountApp> account_;
  std::unique_ptr<BaseUIManager> bridge_;
  int pictureRefreshes_ = 0;
};

// The email is typed with spaces around it; the request body checked later shows they are trimmed
// before sending.
TEST_F(AccountFormsTest, SignInWithEmailAndPassword) {
  bridge_->ShowLogin();
  ASSERT_TRUE(PumpUntil([] { return Window("login") != nullptr; }));
  QWidget* login = Window("login");
  login->findChild<QLineEdit*>("email")->setText(" a@b.example ");
  login->findChild<QLineEdit*>("password")->setText("wrong");
  login->findChild<QPushButton*>("submit")->click();
  auto* error = login->findChild<QLabel*>("error");
  // The first attempt fails: the fake service's error text appears in the form's error label.
  ASSERT_TRUE(PumpUntil([&] { return !error->text().isEmpty(); }));
  EXPECT_EQ(error->text().toStdString(), "密码错误。错误码(1001)");
  EXPECT_FALSE(bridge_->IsSignedIn());
  // Typing goes on in the password field, the wrong one selected to be typed over.
  auto* password = login->findChild<QLineEdit*>("password");
  EXPECT_TRUE(password->isEnabled());
  EXPECT_EQ(login->focusWidget(), password);
  EXPECT_EQ(password->selectedText(), "wrong");

  login->findChild<QLineEdit*>("password")->setText("secret1");
  login->findChild<QPushButton*>("submit")->click();
  // Success needs three things: the bridge signed in, the login window gone, and at least two
  // picture refreshes posted to the main window.
  ASSERT_TRUE(PumpUntil([&] { return bridge_->IsSignedIn() && !Window("login") && pictureRefreshes_ >= 2; }));
  EXPECT_EQ(bridge_->GetToken(), "LOGIN-T");
  // Both attempts reach the email-login endpoint, so there are exactly two requests. The second
  // carries the trimmed email and no auth value, because nobody was signed in when it was sent.
  const auto logins = service_.Requests("/1.0/user/login/email");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(ParseJson(logins[1].body).value_or(Json()), (Json{{"email", "a@b.example"}, {"password", "secret1"}}));
  EXPECT_EQ(logins[1].auth, "");
  EXPECT_EQ(ReadFileLimited(GetDataFolder() + "/face/42.jpg", 1024).value_or(""), FakeAccountService::kPicture);
}

// The account window: who is signed in, the password form through the main
// program, and signing out, which reaches the bridge and closes the window.
TEST_F(AccountFormsTest, AccountWindowShowsTheUserAndSignsOut) {
  bridge_->ShowAccount();  // signed out: the sign-in window instead
  ASSERT_TRUE(PumpUntil([] { return Window("login") != nullptr; }));
  Window("login")->close();

  // Signs in without the form: the parsed redirect token travels in the start sequence that this
  // timer sends.
  ASSERT_TRUE(bridge_->ParseRedirect({"--redirect", "quorvane://user/login?token=REDIR"}));
  ASSERT_TRUE(bridge_->HandleTimer(BaseUIManager::kTimerStartSequence));
  ASSERT_TRUE(PumpUntil([&] { return bridge_->IsSignedIn(); }));
  // Finds a push button by its visible UTF-8 text, or null if no button has that text.
  auto button = [](QWidget* w, const char* text) -> QPushButton* {
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(text)) return b;
    }
    return nullptr;
  };
  bridge_->ShowAccount();
  ASSERT_TRUE(PumpUntil([] { return Window("account") != nullptr; }));
  EXPECT_EQ(Window("account")->findChild<QLabel*>("info")->text().toStdString(), "小明\na@b.example");
  EXPECT_EQ(button(Window("account"), "绑定邮箱"), nullptr) << "an e-mail is bound already";
  button(Window("account"), "修改密码")->click();
  ASSERT_TRUE(PumpUntil([] { return Window("update_password") != nullptr && !Window("account"); }));
  Window("update_password")->close();

  bridge_->ShowAccount();
  ASSERT_TRUE(PumpUntil([] { return Window("account") != nullptr; }));
  // The account window's submit button signs out. The bridge drops the user, the window closes,
  // and the stored profile file is removed.
  Window("account")->findChild<QPushButton*>("submit")->click();
  ASSERT_TRUE(PumpUntil([&] { return !bridge_->IsSignedIn() && !Window("account"); }));
  EXPECT_FALSE(FileExists(GetDataFolder() + "/account.json"));
}

TEST_F(AccountFormsTest, RegisterLinkGoesThroughTheMainProgram) {
  bridge_->ShowLogin();
  ASSERT_TRUE(PumpUntil([] { return Window("login") != nullptr; }));
  for (QPushButton* b : Window("login")->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8("注册账号")) b->click();
  }
  // The account program asks Quorvane ("register"), which sends "show_register".
  ASSERT_TRUE(PumpUntil([] { return Window("register") != nullptr && !Window("login"); }));
}

// The test acts as a main window through its own raw channel. It connects to the account program
// by class and title, exposes its own queue, and allows WM_USER_UPDATE_USER_INFO posts so the
// program can answer.
TEST_F(AccountFormsTest, DownloadsOnlyIntoThePictureFolder) {
  MessageChannel raw;
  const uint64_t peer = raw.Connect(BaseUIManager::kAccountWindowClass, kTitle);
  ASSERT_NE(peer, 0u);
  QueueSink window;
  raw.Expose(window.Handle());
  raw.AllowPost(WM_USER_UPDATE_USER_INFO);
  const std::string url = service_.Base().substr(0, service_.Base().size() - 4) + "/face/42.jpg";
  const std::string outside = dir_.string() + "/evil.jpg";
  // Three targets: one outside the data folder, one that climbs out of face through "..", and the
  // proper face/42.jpg. The checks afterwards expect only the last to be written.
  for (const std::string& path : {outside, GetDataFolder() + "/face/../evil.jpg", GetDataFolder() + "/face/42.jpg"}) {
    // Uses the same key spelling as the bridge's own download message. The window number is sent
    // as a double, the way window numbers travel.
    const Json msg = {{"type", "download"},
                      {"msg_wnd", static_cast<double>(window.Handle())},
                      {"msg", 21024},
                      {"download_url", url},
                      {"flie_path", path}};
    ASSERT_EQ(raw.Send(peer, 0, 0, WriteJson(msg)), SendStatus::kDelivered);
  }
  ASSERT_TRUE(PumpUntil([&] { return window.WaitFor(WM_USER_UPDATE_USER_INFO, 10ms).has_value(); }));
  EXPECT_TRUE(FileExists(GetDataFolder() + "/face/42.jpg"));
  EXPECT_FALSE(FileExists(outside));
  EXPECT_FALSE(FileExists(GetDataFolder() + "/evil.jpg"));
}

}  // namespace
}  // namespace qv
