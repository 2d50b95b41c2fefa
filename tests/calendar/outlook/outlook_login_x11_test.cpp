// The sign-in window on real X11 with the browser engine, as the program
// runs it: the helper program shows the sign-in page (a loopback stand-in
// for the identity platform), the page is clicked with the real pointer,
// the redirect to the native-client address is caught and reaches the store,
// the code is exchanged, and every engine process ends with the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QUrl>
#include <unistd.h>

#include <filesystem>

#include "calendar/outlook/outlook_login_wnd.h"
#include "platform/core/queue_sink.h"
#include "platform/kit/skin.h"
#include "tests/calendar/outlook/fake_microsoft.h"
#include "tests/calendar/outlook/signin_processes.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeMicrosoft;

int TaggedProcesses(const std::string& tag) { return static_cast<int>(test::SignInProcesses(tag).size()); }

std::string Names(const std::string& tag) {
  std::string s;
  for (const auto& p : test::SignInProcesses(tag)) s += p.pid + " " + p.name + "; ";
  return s;
}

std::string Decoded(const std::string& s) {
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(s)).toStdString();
}

bool Xdotool(const QStringList& args) { return QProcess::execute("xdotool", args) == 0; }

TEST(OutlookLoginX11, TheEngineShowsTheSignInAndTheRedirectIsCaught) {
  FakeMicrosoft fake;
  // The sign-in page: one button that finishes the sign-in.
  fake.Queue(FakeMicrosoft::kOther, 200,
             "<!doctype html><html><body style='margin:0'>"
             "<button id='go' style='width:100vw;height:100vh;font-size:40px' onclick=\""
             "location.href='/common/oauth2/nativeclient?code=WEB-CODE.1&amp;state=1'\">Sign in</button>"
             "</body></html>");
  fake.Queue(FakeMicrosoft::kToken, 200, R"({"access_token":"AT","refresh_token":"RT"})");
  fake.Queue(FakeMicrosoft::kCalendars, 200, R"({"value":[]})");
  QueueSink main;
  OutlookAuthStore store([&main] { return main.Handle(); }, {"cid", fake.Base(), fake.Base()});
  std::vector<std::string> opened;
  OutlookSignIn signIn(
      store, [] { return 96; }, [&opened](const std::string& u) { opened.push_back(u); },
      std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane-signin");
  const std::string tag = "QV_SIGNIN_TAG=" + std::to_string(getpid());
  setenv("QV_SIGNIN_TAG", std::to_string(getpid()).c_str(), 1);

  // The window opens centred on the monitor under the pointer.
  ASSERT_TRUE(Xdotool({"mousemove", "640", "400"}));
  signIn.Open(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return signIn.HelperPid() != 0; }, 10000));
  EXPECT_EQ(signIn.Window(), nullptr);  // not in this process
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.Requests().empty(); }, 30000));
  // The engine writes unreserved characters plainly; the address is the same.
  EXPECT_EQ(Decoded(fake.Base() + fake.Requests()[0].target),
            Decoded(BuildAuthorizeUrl(store.Endpoints(), 1, store.Endpoints().RedirectUri())));
  EXPECT_TRUE(opened.empty());  // the page is in the window, not the desktop browser
  // The page is shown by the helper program, not in this process (how many
  // engine processes it starts beside itself depends on the engine's mode).
  EXPECT_GE(TaggedProcesses(tag), 1) << Names(tag);

  test::Pump(1500);
  std::filesystem::create_directories(std::string(QUORVANE_BINARY_DIR) + "/screenshots");
  QProcess::execute("import", {"-window", "root", QString(QUORVANE_BINARY_DIR) + "/screenshots/outlook_login_x11.png"});
  // A page still loading may miss the first click; the user would click again.
  std::optional<Message> token;
  for (int attempt = 0; attempt < 5 && !token; ++attempt) {
    ASSERT_TRUE(Xdotool({"mousemove", "640", "440", "click", "1"}));
    (void)QTest::qWaitFor([&] { return main.Pending() > 0; }, 4000);
    token = main.WaitFor(WM_USER_OUTLOOK_TOKEN, 100ms);
  }
  ASSERT_TRUE(token);
  EXPECT_EQ(token->lParam, 1);
  OutlookAuth auth;
  ASSERT_TRUE(store.GetAuth(1, auth));
  EXPECT_EQ(auth.code, "WEB-CODE.1");
  EXPECT_EQ(auth.accessToken, "AT");
  bool exchanged = false;
  for (const auto& req : fake.Requests())
    exchanged |= req.target == "/common/oauth2/v2.0/token" && req.body.find("&code=WEB-CODE.1&") != std::string::npos;
  EXPECT_TRUE(exchanged);

  // The window closed itself, and the engine went with it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return signIn.HelperPid() == 0; }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return TaggedProcesses(tag) == 0; }, 15000)) << "left: " << Names(tag);
  ASSERT_TRUE(store.WaitIdle(10s));
}

TEST(OutlookLoginX11, OpeningAgainEndsTheFirstWindowAndItsEngine) {
  FakeMicrosoft fake;
  fake.Queue(FakeMicrosoft::kOther, 200, "<!doctype html><p>Sign in</p>");
  QueueSink main;
  OutlookAuthStore store([&main] { return main.Handle(); }, {"cid", fake.Base(), fake.Base()});
  OutlookSignIn signIn(
      store, [] { return 96; }, nullptr, std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane-signin");
  signIn.Open(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.Requests().empty(); }, 30000));
  const qint64 first = signIn.HelperPid();
  signIn.Open(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.Requests().size() >= 2; }, 30000));
  EXPECT_NE(signIn.HelperPid(), first);
  EXPECT_NE(kill(static_cast<pid_t>(first), 0), 0);  // the first program is gone
  EXPECT_EQ(main.Pending(), 0u);                     // closing a window posts nothing
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::kit::LoadSkinArchive();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
