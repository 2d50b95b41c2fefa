// The sign-in window on real X11 with the web-engine module: the sign-in
// page (a loopback stand-in for the identity platform) is clicked with the
// real pointer, its redirect to the native-client address is caught, the
// code exchanged, the window closed, and the page's processes end with it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QUrl>
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "calendar/outlook/outlook_login_wnd.h"
#include "calendar/outlook/webengine_plugin.h"
#include "platform/core/queue_sink.h"
#include "platform/kit/controls.h"
#include "platform/kit/skin.h"
#include "tests/calendar/outlook/fake_microsoft.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeMicrosoft;

// The engine's helper processes among our children, by their --type.
std::vector<std::string> EngineProcesses() {
  std::vector<std::string> out;
  DIR* proc = opendir("/proc");
  if (!proc) return {"no /proc"};
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    const std::string name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    char state = 0;
    long ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid != getpid() || state == 'Z' || name.rfind("QtWebEngine", 0) != 0) continue;
    std::ifstream cmd("/proc/" + pid + "/cmdline");
    std::string arg, type = "?";
    while (std::getline(cmd, arg, '\0'))
      if (arg.rfind("--type=", 0) == 0) type = arg.substr(7);
    out.push_back(type);
  }
  closedir(proc);
  return out;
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
  OutlookSignIn signIn(store, [] { return 96; }, [&opened](const std::string& u) { opened.push_back(u); },
                       std::string(QUORVANE_BINARY_DIR) + "/bin/" + kQuorvaneWebEngineModule);
  ASSERT_TRUE(EngineProcesses().empty());

  signIn.Open(1);
  OutlookLoginWnd* w = signIn.Window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(kit::WebBrowser::HasEngine());
  EXPECT_TRUE(opened.empty());  // the page is in the window, not the desktop browser
  EXPECT_FALSE(w->FindControl("open_browser")->IsVisible());
  EXPECT_EQ(w->FindControl("paste_edit"), nullptr);

  // The page asked for is the authorization address.
  ASSERT_TRUE(test::PumpUntil([&] { return !fake.Requests().empty(); }, 30000));
  // The engine writes unreserved characters plainly; the address is the same.
  EXPECT_EQ(Decoded(fake.Base() + fake.Requests()[0].target), Decoded(w->AuthorizeUrl()));
  // Give the engine time to lay the page out, then click it for real.
  auto* web = w->FindControl<kit::WebBrowser>("web_browser");
  ASSERT_NE(web, nullptr);
  test::Pump(1500);
  std::filesystem::create_directories(std::string(QUORVANE_BINARY_DIR) + "/screenshots");
  QProcess::execute("import", {"-window", "root", QString(QUORVANE_BINARY_DIR) + "/screenshots/outlook_login_x11.png"});
  const kit::WinRect r = w->GetWindowRect();
  const int x = r.left + r.Width() / 2, y = r.top + r.Height() / 2 + 40;
  bool closed = false;
  // A page still loading may miss the first click; the user would click again.
  for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"}));
    closed = test::PumpUntil([&] { return signIn.Window() == nullptr; }, 4000);
  }
  ASSERT_TRUE(closed);

  auto token = main.WaitFor(outlook::kToken, 10s);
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

  // The engine's helper processes end with the window.
  // The page's processes end with the window. Chromium's process launchers
  // (zygotes) stay for as long as the engine is loaded, which is the rest
  // of the run: they start no page of their own.
  auto pages = [] {
    std::string left;
    for (const std::string& type : EngineProcesses())
      if (type != "zygote") left += type + " ";
    return left;
  };
  EXPECT_TRUE(test::PumpUntil([&] { return pages().empty(); }, 15000)) << "left: " << pages();
  ASSERT_TRUE(store.WaitIdle(10s));
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::kit::LoadSkinArchive();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
