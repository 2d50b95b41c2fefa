// Resident memory around the Outlook sign-in window, as the program opens
// it: this process (the program's side) before the window opens (after the
// window was once opened and closed without an engine, the same-run peer),
// while the helper program shows the sign-in page, and after the window
// closed; the helper and the engine's processes are counted apart (found by
// an environment tag they inherit).
// Run under X11: bench/calendar/outlook_memory.sh.
#include <QApplication>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "calendar/outlook/outlook_login_wnd.h"
#include "platform/core/queue_sink.h"
#include "platform/kit/skin.h"
#include "tests/calendar/outlook/fake_microsoft.h"
#include "tests/calendar/outlook/signin_processes.h"
#include "tests/tools/qt_test_loop.h"

namespace {

long StatusKb(const std::string& pid, const char* key) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

long PssKb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

struct Children {
  int count = 0;
  long rssKb = 0, pssKb = 0;
};

const std::string kTag = "QV_SIGNIN_MEMORY_TAG=" + std::to_string(getpid());

Children EngineChildren() {
  Children c;
  for (const auto& p : qv::test::SignInProcesses(kTag)) {
    ++c.count;
    c.rssKb += StatusKb(p.pid, "VmRSS:");
    c.pssKb += PssKb(p.pid);
  }
  return c;
}

void Settle() {
  qv::test::Pump(3000);
  malloc_trim(0);
  qv::test::Pump(200);
}

void Report(const char* when, long selfKb, long selfPssKb) {
  const Children c = EngineChildren();
  std::printf("%-34s self RSS %7.1f MB (PSS %7.1f MB)   engine processes %d: RSS %7.1f MB, PSS %7.1f MB\n", when,
              selfKb / 1024.0, selfPssKb / 1024.0, c.count, c.rssKb / 1024.0, c.pssKb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  mallopt(M_ARENA_MAX, 2);  // as the program does
  QApplication app(argc, argv);
  kit::LoadSkinArchive();
  test::FakeMicrosoft fake;
  fake.Queue(test::FakeMicrosoft::kOther, 200,
             "<!doctype html><html><body><h1>Sign in</h1><input type=email><input type=password>"
             "<button>Next</button></body></html>");
  QueueSink main;
  OutlookAuthStore store([&main] { return main.Handle(); }, {"cid", fake.Base(), fake.Base()});
  const std::string self = std::to_string(getpid());

  // The peer: the same window without the engine (desktop browser mode).
  {
    OutlookSignIn noEngine(
        store, [] { return 96; }, [](const std::string&) {}, "");
    noEngine.Open(1);
    test::Pump(500);
    if (OutlookLoginWnd* w = noEngine.Window()) w->DestroyWindow();
  }
  Settle();
  const long before = StatusKb(self, "VmRSS:"), beforePss = PssKb(self);
  Report("before (window opened without engine)", before, beforePss);

  setenv("QV_SIGNIN_MEMORY_TAG", std::to_string(getpid()).c_str(), 1);
  OutlookSignIn signIn(
      store, [] { return 96; }, [](const std::string&) {}, std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane-signin");
  signIn.Open(1);
  (void)QTest::qWaitFor([&] { return !fake.Requests().empty(); }, 30000);
  test::Pump(2000);
  Report("sign-in page shown", StatusKb(self, "VmRSS:"), PssKb(self));
  // The user closes the window: the helper ends.
  if (const qint64 pid = signIn.HelperPid()) kill(static_cast<pid_t>(pid), SIGTERM);
  (void)QTest::qWaitFor([&] { return signIn.HelperPid() == 0 && EngineChildren().count == 0; }, 15000);
  Settle();
  const long after = StatusKb(self, "VmRSS:"), afterPss = PssKb(self);
  Report("after the window closed", after, afterPss);
  std::printf("after/before: RSS %.2fx, PSS %.2fx\n", static_cast<double>(after) / before,
              static_cast<double>(afterPss) / beforePss);
  return 0;
}
