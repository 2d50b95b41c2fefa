// The whole road with the real programs on a real X11 desktop
// (tests/tools/x11-session.sh: Xvfb + openbox, one 1280x800 screen): the
// reference service answering from the scripted demo upstream, Quorvane
// signing in to it without a form at its first start, a drag over text in a
// small editor, translate streaming into the reply window, insert pasting
// the reply back, the user's clipboard text restored, Alt+Q without the
// mouse, after signing out the sign-in notice instead of an answer, schedule
// opening the sync window, its events synced to a real Radicale account
// bound in the accounts window, and a screen capture read by the service's OCR.
// gtest first: Xlib defines macros (None, Success, Status) that clash with it.
#include <gtest/gtest.h>

// clang-format off
#include "tests/app/child_process.h"
#include "tests/app/x11_desktop.h"
#include "tests/app/quorvane_windows.h"
// clang-format on

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "base/json.h"
#include "platform/core/files.h"
#include "tests/calendar/dav_call.h"
#include "tests/calendar/dav_server_process.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Child;
using qvtest::Desktop;
using qvtest::Shell;
using qvtest::WindowInfo;
namespace fs = std::filesystem;

const std::string kBin = std::string(QUORVANE_BINARY_DIR) + "/bin/";
// The editor's text, and the start of the demo upstream's translation of
// it: long enough (ten rows) that the reply window grows more than once.
constexpr char kText[] = "The meeting moves to Thursday afternoon.";
constexpr char kTranslation[] = "会议改到星期四下午";
constexpr char kOtherTranslation[] = "演示译文";  // its answer to any other text
constexpr char kScript[] = R"({"rules": [
  {"system": "翻译", "user": "The meeting moves to Thursday",
   "reply": "会议改到星期四下午。请带上季度数据和给客户的信件草稿。\n会议室换到三楼东侧的大会议室，投影仪已经调试好。\n请在星期三晚上之前通知团队里的每一位同事。\n如果有人不能参加，请提前告诉我，以便重新安排时间。\n会后我们一起吃晚饭，地点另行通知。\n谢谢大家的配合！"},
  {"system": "翻译", "reply": "演示译文：已收到，谢谢。"}
]})";
constexpr char kUserClipboard[] = "user text";  // what the editor put on the clipboard

// A schedule answer with fixed dates: a timed event whose title holds an
// escaped comma, a second one on another day, and an all-day event.
constexpr char kScheduleScript[] = R"({"rules": [
  {"system": "iCalendar", "reply": "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//e2e//schedule//ZH\nBEGIN:VEVENT\nUID:e2e-review@quorvane.invalid\nDTSTAMP:20270101T000000Z\nDTSTART:20270115T150000\nDTEND:20270115T160000\nSUMMARY:项目评审会\\, 第二轮\nLOCATION:三号会议室\nEND:VEVENT\nBEGIN:VEVENT\nUID:e2e-call@quorvane.invalid\nDTSTAMP:20270101T000000Z\nDTSTART:20270116T093000\nDTEND:20270116T100000\nSUMMARY:与客户电话沟通\nEND:VEVENT\nBEGIN:VEVENT\nUID:e2e-outing@quorvane.invalid\nDTSTAMP:20270101T000000Z\nDTSTART;VALUE=DATE:20270118\nDTEND;VALUE=DATE:20270119\nSUMMARY:团队建设\nEND:VEVENT\nEND:VCALENDAR\n"}
]})";
// Each scripted event as it must arrive: SUMMARY (as written in iCalendar),
// DTSTART and DTEND values.
using EventTexts = std::tuple<std::string, std::string, std::string>;
const std::set<EventTexts> kScheduledEvents = {
    {"项目评审会\\, 第二轮", "20270115T150000", "20270115T160000"},
    {"与客户电话沟通", "20270116T093000", "20270116T100000"},
    {"团队建设", "20270118", "20270119"},
};

// The events of an iCalendar text (lines unfolded) by SUMMARY, DTSTART and
// DTEND values, whatever parameters the properties carry.
std::multiset<EventTexts> EventsOf(std::string ics) {
  for (const char* fold : {"\r\n ", "\r\n\t", "\n ", "\n\t"})
    for (size_t at; (at = ics.find(fold)) != std::string::npos;) ics.erase(at, std::string(fold).size());
  std::multiset<EventTexts> events;
  EventTexts event;
  bool inEvent = false;
  std::istringstream in(ics);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    const std::string name = line.substr(0, std::min(colon, line.find(';')));
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (line == "BEGIN:VEVENT") {
      inEvent = true;
      event = {};
    } else if (line == "END:VEVENT") {
      inEvent = false;
      events.insert(event);
    } else if (inEvent && name == "SUMMARY") {
      std::get<0>(event) = value;
    } else if (inEvent && name == "DTSTART") {
      std::get<1>(event) = value;
    } else if (inEvent && name == "DTEND") {
      std::get<2>(event) = value;
    }
  }
  return events;
}

std::string Read(const fs::path& path) { return qv::ReadFileLimited(path.string(), 1 << 20).value_or(""); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TextRoadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 session (tests/tools/x11-session.sh)";
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // the account program comes to us if it outlives Quorvane
    dir_ = qvtest::MakeScratchSession("e2e-road", "xcb");
    shots_ = fs::path(QUORVANE_BINARY_DIR) / "e2e-shots";
    fs::create_directories(shots_);
    data_ = dir_ / "data" / "Quorvane";
    fs::create_directories(data_);
    // Selection detection on, no ball in the way; not a first start.
    std::ofstream(data_ / "config.ini") << R"({"enable_scratch":true,"show_ball":false})";
  }
  void TearDown() override {
    for (pid_t pid : qvtest::ChildrenOf(getpid()))
      if (qvtest::ExeName(pid) == "quorvane-base") kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void Shot(const std::string& name) {
    Shell("timeout 20 import -window root " + (shots_ / ("text-road-" + name + ".png")).string() + " 2>/dev/null");
  }
  std::string Log(const char* name) const { return (dir_ / name).string(); }

  // The scripted upstream and the real service on free loopback ports, the
  // editor (which puts the user's own text on the clipboard), and Quorvane,
  // signed in without any form at its first start.
  void StartAll(const char* scriptText = kScript) {
    ASSERT_TRUE(desktop_.Open());
    const std::string script = (dir_ / "script.json").string();
    ASSERT_TRUE(qv::WriteFileAtomic(script, scriptText));
    upstream_ = std::make_unique<Child>(kBin + "quorvane-demo-upstream",
                                        std::vector<std::string>{"--listen", "127.0.0.1:0", "--script", script,
                                                                 "--chunk-chars", "4", "--pace-ms", "100"},
                                        Log("upstream.log"));
    ASSERT_TRUE(upstream_->WaitForLine("/v1\n", 20s)) << upstream_->Log();
    const std::string upstreamUrl = upstream_->Log().substr(0, upstream_->Log().find('\n'));
    const int port = qv::test::FreeLoopbackPort();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    service_ = std::make_unique<Child>(
        "env",
        std::vector<std::string>{"QUORVANE_LLM_URL=" + upstreamUrl, "QUORVANE_LLM_MODEL=demo",
                                 kBin + "quorvane-service", "--listen", "127.0.0.1:" + std::to_string(port), "--data",
                                 (dir_ / "service").string()},
        Log("service.log"));
    ASSERT_TRUE(service_->WaitForLine("listening on", 20s)) << service_->Log();
    setenv("QUORVANE_SERVICE_URL", (origin + "/1.0").c_str(), 1);
    setenv("QUORVANE_SITE_URL", origin.c_str(), 1);
    setenv("QUORVANE_SPEECH_URL", (origin + "/server_api").c_str(), 1);

    editor_ = std::make_unique<Child>(
        kBin + "tests/text_field_app",
        std::vector<std::string>{"qv-editor", kText, "100", "300", (dir_ / "editor.txt").string(), "--own-clipboard"},
        Log("editor.log"));
    ASSERT_TRUE(editor_->WaitForLine("READY", 30s)) << editor_->Log();
    std::istringstream in(editor_->Log().substr(editor_->Log().find("READY") + 5));
    in >> field_.x >> field_.y >> field_.w >> field_.h;
    ASSERT_GT(field_.w, 100) << editor_->Log();

    program_ = std::make_unique<Child>(kBin + "quorvane", std::vector<std::string>{}, Log("quorvane.log"));
    ASSERT_TRUE(qvtest::WaitFor(
        [&] { return Read(data_ / "account.json").find("local@quorvane.invalid") != std::string::npos; }, 40s))
        << program_->Log();
    ASSERT_TRUE(program_->WaitForLine("Quorvane settings applied", 30s)) << program_->Log();
  }

  // Selects the editor's whole text with the keyboard and presses Alt+Q,
  // the pointer resting over the editor; the toolbar that comes up.
  std::optional<WindowInfo> HotkeyToolbar() {
    Shell("timeout 30 xdotool mousemove --sync " + std::to_string(field_.x + 60) + " " +
          std::to_string(field_.y + field_.h / 2) +
          " key --clearmodifiers ctrl+a sleep 0.2 key --clearmodifiers alt+q");
    std::optional<WindowInfo> bar;
    qvtest::WaitFor([&] { return (bar = qvtest::ShownToolbar(desktop_)).has_value(); }, 15s);
    return bar;
  }

  // The toolbar's schedule button: the sync window that comes up with the
  // scripted answer's events.
  std::optional<WindowInfo> ScheduleToSyncWindow(const WindowInfo& bar) {
    qvtest::ClickToolbarButton(bar, qvtest::kCalendarButton);
    std::optional<WindowInfo> sync;
    EXPECT_TRUE(qvtest::WaitFor(
        [&] {
          sync = qvtest::FindWindow(desktop_, [](const WindowInfo& w) {
            return qvtest::IsOurs(w) && w.title == "Quorvane Settings" && w.viewable && w.width > 200;
          });
          return sync.has_value();
        },
        30s))
        << desktop_.Describe() << program_->Log() << upstream_->Log();
    std::this_thread::sleep_for(1s);  // laid out and painted
    return sync;
  }

  fs::path dir_, shots_, data_;
  Desktop desktop_;
  std::unique_ptr<Child> upstream_, service_, editor_, program_;
  struct {
    int x = 0, y = 0, w = 0, h = 0;
  } field_;
};

TEST_F(TextRoadE2E, LocalSignInDragTranslateInsertHotkeyAndSignOut) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  Child& upstream = *upstream_;
  Child& program = *program_;
  const fs::path editorText = dir_ / "editor.txt";
  const int fx = field_.x, fy = field_.y, fw = field_.w, fh = field_.h;
  auto answers = [&] { return Count(upstream.Log(), "demo-upstream:"); };
  EXPECT_EQ(program.Log().find("show_login"), std::string::npos) << "no sign-in window was asked for";

  // 2. A real drag over the editor's text shows the toolbar next to the selection.
  const int y = fy + fh / 2;
  const int x0 = fx + 3, x1 = fx + fw - 10;
  ASSERT_EQ(
      Shell("timeout 30 xdotool mousemove --sync " + std::to_string(x0) + " " + std::to_string(y) +
            " mousedown 1 sleep 0.1 mousemove --sync " + std::to_string((x0 + x1) / 2) + " " + std::to_string(y) +
            " sleep 0.1 mousemove --sync " + std::to_string(x1) + " " + std::to_string(y) + " sleep 0.1 mouseup 1"),
      0);
  std::optional<WindowInfo> bar;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    bar = qvtest::ShownToolbar(desktop_);
    return bar && std::abs(bar->x - x1) <= 8 && bar->y >= y && bar->y <= y + 40;
  })) << "drag ended at "
      << x1 << "," << y << "\n"
      << desktop_.Describe() << program.Log();
  Shot("1-toolbar");
  // The copy of the selection put the user's clipboard text back.
  std::string clip;
  EXPECT_TRUE(qvtest::WaitFor([&] { return (clip = qvtest::Clipboard()) == kUserClipboard; }, 10s))
      << "clipboard: \"" << clip << "\"";

  // 3. Translate: the scripted reply streams into the reply window, which grows.
  const double scale = bar->height / 48.0;
  qvtest::ClickToolbarButton(*bar, qvtest::kTranslateButton);
  std::optional<WindowInfo> reply;
  ASSERT_TRUE(qvtest::WaitFor([&] { return (reply = qvtest::ShownReply(desktop_, bar->id)).has_value(); }, 20s))
      << desktop_.Describe() << program.Log() << upstream.Log();
  const int firstHeight = reply->height;
  Shot("2-streaming");
  std::string heights = std::to_string(firstHeight);  // for the failure message
  ASSERT_TRUE(qvtest::WaitFor(
      [&] {
        auto now = qvtest::ShownReply(desktop_, bar->id);
        if (now && now->height != reply->height) heights += " " + std::to_string(now->height);
        if (now) reply = now;
        return now && now->height > firstHeight;
      },
      20s))
      << "the reply window's heights: " << heights << "\n"
      << desktop_.Describe() << program.Log();
  std::this_thread::sleep_for(5s);  // the rest of the paced stream (4 characters every 100 ms)
  reply = qvtest::ShownReply(desktop_, bar->id);
  ASSERT_TRUE(reply);
  Shot("3-reply");
  EXPECT_EQ(answers(), 1u) << upstream.Log();

  // 4. Insert pastes the reply into the editor through the clipboard, where
  // the reply stays (as after the copy button).
  ASSERT_TRUE(qvtest::ClickReplyButton(*reply, scale, qvtest::kInsertButton));
  ASSERT_TRUE(qvtest::WaitFor([&] { return Read(editorText).find(kTranslation) != std::string::npos; }, 20s))
      << "editor: \"" << Read(editorText) << "\"\n"
      << desktop_.Describe() << program.Log();
  EXPECT_EQ(Read(editorText).find("The meeting"), std::string::npos)
      << "the selection was replaced: " << Read(editorText);
  EXPECT_TRUE(qvtest::WaitFor([&] { return !qvtest::ShownReply(desktop_, bar->id); }, 10s)) << desktop_.Describe();
  const std::string inserted = Read(editorText);
  EXPECT_EQ(qvtest::Clipboard(), inserted);
  Shot("4-inserted");

  // 5. Alt+Q with the keyboard's selection: the same road without a drag
  // (the toolbar comes at the last selection point while the watch is on).
  auto hotkeyTranslate = [&](std::optional<WindowInfo>& shownBar) {
    if (!(shownBar = HotkeyToolbar())) return false;
    qvtest::ClickToolbarButton(*shownBar, qvtest::kTranslateButton);
    return true;
  };
  ASSERT_TRUE(hotkeyTranslate(bar)) << desktop_.Describe() << program.Log();
  ASSERT_TRUE(qvtest::WaitFor([&] { return answers() == 2; }, 20s)) << upstream.Log() << program.Log();
  EXPECT_EQ(qvtest::Clipboard(), inserted) << "the clipboard text from before the hotkey is back";
  std::this_thread::sleep_for(2s);  // the paced stream of a short answer
  reply = qvtest::ShownReply(desktop_, bar->id);
  ASSERT_TRUE(reply) << desktop_.Describe();
  Shot("5-hotkey-reply");
  ASSERT_TRUE(qvtest::ClickReplyButton(*reply, scale, qvtest::kInsertButton));
  ASSERT_TRUE(qvtest::WaitFor([&] { return Read(editorText).find(kOtherTranslation) != std::string::npos; }, 20s))
      << "editor: \"" << Read(editorText) << "\"\n"
      << program.Log();

  // 6. Signing out: the next action shows the sign-in notice, not an answer.
  ASSERT_EQ(Shell("timeout 30 " + kBin + "quorvane-base --sign-out Quorvane"), 0);
  ASSERT_TRUE(qvtest::WaitFor([&] { return !fs::exists(data_ / "account.json"); }, 20s)) << program.Log();
  std::this_thread::sleep_for(500ms);  // the logout message reaches Quorvane
  ASSERT_TRUE(hotkeyTranslate(bar)) << desktop_.Describe() << program.Log();
  ASSERT_TRUE(qvtest::WaitFor([&] { return (reply = qvtest::ShownReply(desktop_, bar->id)).has_value(); }, 20s))
      << "no notice\n"
      << desktop_.Describe() << program.Log();
  std::this_thread::sleep_for(1s);
  Shot("6-sign-in-notice");
  EXPECT_EQ(answers(), 2u) << "signed out, nothing reaches the model\n" << upstream.Log();

  // 7. SIGTERM: Quorvane exits 0, its account program ends with it.
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(30s), 0) << program.Log();
  EXPECT_TRUE(qvtest::WaitFor(
      [] {
        for (pid_t pid : qvtest::ChildrenOf(getpid()))
          if (qvtest::ExeName(pid) == "quorvane-base") return false;
        return true;
      },
      20s));
}

// Without the mouse watch, Alt+Q shows the toolbar at the pointer; schedule
// opens the sync window with the scripted answer's events.
TEST_F(TextRoadE2E, HotkeyWithoutMouseWatchThenScheduleOpensTheSyncWindow) {
  std::ofstream(data_ / "config.ini") << R"({"enable_scratch":false,"show_ball":false})";
  ASSERT_NO_FATAL_FAILURE(StartAll());
  const std::optional<WindowInfo> bar = HotkeyToolbar();
  ASSERT_TRUE(bar) << desktop_.Describe() << program_->Log();
  const int px = field_.x + 60, py = field_.y + field_.h / 2;  // where HotkeyToolbar left the pointer
  EXPECT_TRUE(std::abs(bar->x - px) <= 8 && bar->y >= py && bar->y <= py + 40)
      << "toolbar at " << bar->x << "," << bar->y << ", pointer at " << px << "," << py;
  ASSERT_TRUE(ScheduleToSyncWindow(*bar));
  Shot("7-sync-window");
  // The calendar it offers holds both scripted events.
  const std::string ics = Read(dir_ / "runtime" / "quorvane.ics");
  EXPECT_EQ(Count(ics, "BEGIN:VEVENT"), 2u) << ics;
  EXPECT_NE(ics.find("项目评审会"), std::string::npos) << ics;
  EXPECT_NE(ics.find("与客户电话沟通"), std::string::npos) << ics;
}

// A screen capture of rendered text: the service's OCR reads it and the
// translation of what it read comes back.
TEST_F(TextRoadE2E, CapturedTextIsReadByTheServiceAndTranslated) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  auto answers = [&] { return Count(upstream_->Log(), "demo-upstream:"); };
  ASSERT_EQ(Shell("timeout 30 xdotool key --clearmodifiers ctrl+alt+q"), 0);
  std::this_thread::sleep_for(1500ms);  // the capture's window comes up
  Shot("8-capture");
  const int x0 = field_.x - 4, y0 = field_.y - 4, x1 = field_.x + field_.w + 4, y1 = field_.y + field_.h + 4;
  ASSERT_EQ(Shell("timeout 30 xdotool mousemove --sync " + std::to_string(x0) + " " + std::to_string(y0) +
                  " mousedown 1 sleep 0.1 mousemove --sync " + std::to_string((x0 + x1) / 2) + " " +
                  std::to_string((y0 + y1) / 2) + " sleep 0.1 mousemove --sync " + std::to_string(x1) + " " +
                  std::to_string(y1) + " sleep 0.1 mouseup 1"),
            0);
  std::optional<WindowInfo> bar;
  ASSERT_TRUE(qvtest::WaitFor([&] { return (bar = qvtest::ShownToolbar(desktop_)).has_value(); }, 15s))
      << desktop_.Describe() << program_->Log();
  std::this_thread::sleep_for(500ms);
  Shot("9-capture-toolbar");
  qvtest::ClickToolbarButton(*bar, qvtest::kTranslateButton);
  ASSERT_TRUE(qvtest::WaitFor([&] { return answers() == 1; }, 30s)) << program_->Log() << service_->Log();
  // What the OCR read went to the model.
  EXPECT_NE(upstream_->Log().find("The meeting moves to Thursday"), std::string::npos) << upstream_->Log();
  std::optional<WindowInfo> reply;
  ASSERT_TRUE(qvtest::WaitFor([&] { return (reply = qvtest::ShownReply(desktop_, bar->id)).has_value(); }, 20s))
      << desktop_.Describe() << program_->Log();
  std::this_thread::sleep_for(2s);
  Shot("10-capture-reply");
}

// The built-in local address: Quorvane starts the service itself (which
// signs it in), and the service does not outlive a Quorvane that is killed.
TEST_F(TextRoadE2E, TheProgramStartsTheLocalServiceWhichEndsWithIt) {
  constexpr int kBuiltInPort = 47321;
  if (qv::test::PortAnswers(kBuiltInPort)) GTEST_SKIP() << "something else serves port " << kBuiltInPort;
  Child upstream(kBin + "quorvane-demo-upstream", {"--listen", "127.0.0.1:0"}, Log("upstream.log"));
  ASSERT_TRUE(upstream.WaitForLine("/v1\n", 20s)) << upstream.Log();
  // The service Quorvane starts takes the model from its environment.
  setenv("QUORVANE_LLM_URL", upstream.Log().substr(0, upstream.Log().find('\n')).c_str(), 1);
  setenv("QUORVANE_LLM_MODEL", "demo", 1);
  for (const char* v : {"QUORVANE_SERVICE_URL", "QUORVANE_SITE_URL", "QUORVANE_SPEECH_URL"}) unsetenv(v);

  Child program(kBin + "quorvane", {}, Log("quorvane.log"));
  pid_t servicePid = -1;
  ASSERT_TRUE(qvtest::WaitFor(
      [&] {
        for (pid_t pid : qvtest::ChildrenOf(program.Pid()))
          if (qvtest::ExeName(pid) == "quorvane-service") servicePid = pid;
        return servicePid > 0;
      },
      20s))
      << program.Log();
  ASSERT_TRUE(qvtest::WaitFor(
      [&] { return Read(data_ / "account.json").find("local@quorvane.invalid") != std::string::npos; }, 40s))
      << program.Log();

  // A crash: no teardown runs, yet the service goes too.
  ASSERT_EQ(kill(program.Pid(), SIGKILL), 0);
  program.WaitExit(10s);
  EXPECT_TRUE(qvtest::WaitFor(
      [&] {
        waitpid(servicePid, nullptr, WNOHANG);  // it came to us as the subreaper
        return kill(servicePid, 0) != 0;
      },
      20s))
      << "the service outlived Quorvane";
  unsetenv("QUORVANE_LLM_URL");
}

// Schedule, then in the sync window a Radicale account bound through the
// accounts window (user and password typed), one of its two calendars
// chosen, and a sync: the server then holds every scripted event in that
// calendar, with its title and times.
TEST_F(TextRoadE2E, ScheduleSyncsEveryEventToARadicaleCalendarBoundInTheAccountsWindow) {
  constexpr char kUser[] = "alice", kPassword[] = "s3cret-pw";
  constexpr int kAccount = 3;
  const int davPort = qv::test::FreeLoopbackPort();
  const std::string dav = "http://127.0.0.1:" + std::to_string(davPort);
  const fs::path davDir = dir_ / "radicale";
  fs::create_directories(davDir);
  qv::test::ServerProcess radicale;
  ASSERT_TRUE(qv::test::StartRadicale(radicale, davDir.string(), davPort, {{kUser, kPassword}}))
      << Read(davDir / "radicale.log");
  auto davCall = [&](const std::string& method, const std::string& path, const std::string& body = "",
                     const std::vector<std::string>& headers = {}) {
    return qv::test::DavCall(method, dav + path, kUser, kPassword, body, headers);
  };
  davCall("PROPFIND", "/alice/", "", {"Depth: 0"});  // the principal appears on first sign-in
  for (const auto& [path, name] : {std::pair{"/alice/work/", "工作"}, std::pair{"/alice/home/", "家庭"}})
    ASSERT_EQ(davCall("MKCALENDAR", path, qv::test::MkCalendarBody(name, {"VEVENT"})).status, 201);
  // The Radicale server among the accounts the sync window offers.
  std::ofstream(data_ / "config.ini") << R"({"enable_scratch":false,"show_ball":false,"caldav_list":[)"
                                         R"({"id":1,"name":"Outlook"},{"id":3,"name":"Radicale","host":")"
                                      << dav << R"(","path":"/.well-known/caldav"}]})";
  ASSERT_NO_FATAL_FAILURE(StartAll(kScheduleScript));
  const std::optional<WindowInfo> bar = HotkeyToolbar();
  ASSERT_TRUE(bar) << desktop_.Describe() << program_->Log();
  const std::optional<WindowInfo> sync = ScheduleToSyncWindow(*bar);
  ASSERT_TRUE(sync);
  // Points of the windows' layouts (skin/sync_event.xml, caldav_edit.xml, a
  // 300 px wide window at 96 DPI), scaled to the window's width.
  auto at = [](const WindowInfo& w, int x, int y) {
    const double scale = w.width / 300.0;
    return std::to_string(w.x + static_cast<int>(x * scale)) + " " + std::to_string(w.y + static_cast<int>(y * scale));
  };
  auto click = [&](const WindowInfo& w, int x, int y) {
    return Shell("timeout 30 xdotool mousemove --sync " + at(w, x, y) + " sleep 0.2 click 1") == 0;
  };
  auto account = [&] {
    std::optional<qv::Json> config = qv::ParseJson(Read(data_ / "config.ini"));
    if (config && config->is_object())
      if (const qv::Json* list = qv::JsonMember(*config, "caldav_list"); list && list->is_array())
        for (const qv::Json& a : *list)
          if (qv::JsonInt32(a, "id") == kAccount) return a;
    return qv::Json();
  };

  // The accounts sit below the QR code: scroll the page down, then the
  // unbound account's button opens the accounts window.
  ASSERT_EQ(Shell("timeout 30 xdotool mousemove --sync " + at(*sync, 150, 300) + " click --repeat 10 --delay 100 5"),
            0);
  std::this_thread::sleep_for(500ms);
  Shot("11-sync-accounts");
  const int listTop = 468 - 12 - 150;                      // the account list, scrolled to the end
  ASSERT_TRUE(click(*sync, 22 + 100 + 46, listTop + 18));  // the second tile
  std::optional<WindowInfo> edit;
  ASSERT_TRUE(qvtest::WaitFor(
      [&] {
        edit = qvtest::FindWindow(desktop_, [](const WindowInfo& w) {
          return qvtest::IsOurs(w) && w.title == "Quorvane CalDav Settings" && w.viewable && w.width > 200;
        });
        return edit.has_value();
      },
      20s))
      << desktop_.Describe() << program_->Log();
  std::this_thread::sleep_for(500ms);

  // Typed as a person would: the user name, the password, then bind.
  ASSERT_TRUE(click(*edit, 150, 96));
  ASSERT_EQ(Shell(std::string("timeout 30 xdotool type --delay 40 ") + kUser), 0);
  ASSERT_TRUE(click(*edit, 150, 156));
  ASSERT_EQ(Shell(std::string("timeout 30 xdotool type --delay 40 ") + kPassword), 0);
  Shot("12-accounts-typed");
  ASSERT_TRUE(click(*edit, 150, 252));
  // Bound: both calendars found, the first one current (saved a few seconds on).
  ASSERT_TRUE(qvtest::WaitFor([&] { return account().value("children", qv::Json::array()).size() == 2; }, 40s))
      << Read(data_ / "config.ini") << program_->Log() << Read(davDir / "radicale.log");
  std::this_thread::sleep_for(500ms);
  Shot("13-accounts-bound");
  const qv::Json bound = account();
  EXPECT_EQ(bound.value("username", ""), kUser);
  const std::string first = bound.value("cur_href", "");
  std::string chosen;
  size_t chosenIndex = 0;  // the menu lists the calendars in this order
  for (size_t i = 0; i < bound.at("children").size(); ++i) {
    const std::string href = bound.at("children").at(i).value("href", "");
    if (href != first) {
      chosen = href;
      chosenIndex = i;
    }
  }
  ASSERT_FALSE(chosen.empty()) << bound.dump();

  // The other calendar, from the menu of the "calendar" link (right-aligned
  // in the row below the password once bound).
  std::set<Window> before;
  for (const WindowInfo& w : desktop_.Windows())
    if (w.viewable) before.insert(w.id);
  ASSERT_TRUE(click(*edit, 262, 208));
  std::optional<WindowInfo> menu;
  ASSERT_TRUE(qvtest::WaitFor(
      [&] {
        menu = qvtest::FindWindow(desktop_, [&](const WindowInfo& w) {
          return qvtest::IsOurs(w) && w.viewable && !before.count(w.id) && w.height >= 60;
        });
        return menu.has_value();
      },
      10s))
      << desktop_.Describe();
  std::this_thread::sleep_for(300ms);
  Shot("14-calendar-menu");
  const double menuScale = edit->width / 300.0;
  ASSERT_TRUE(qvtest::Click(menu->x + menu->width / 2,
                            menu->y + static_cast<int>((4 + static_cast<int>(chosenIndex) * 32 + 15) * menuScale)));
  ASSERT_TRUE(qvtest::WaitFor([&] { return account().value("cur_href", "") == chosen; }, 20s))
      << "chose " << chosen << "\n"
      << Read(data_ / "config.ini");

  // Sync: the bound account's button now sends every event to that calendar.
  ASSERT_TRUE(click(*sync, 22 + 100 + 46, listTop + 18));
  std::multiset<EventTexts> stored;
  EXPECT_TRUE(qvtest::WaitFor(
      [&] {
        stored = EventsOf(davCall("GET", chosen).body);
        return stored.size() >= kScheduledEvents.size();
      },
      30s))
      << program_->Log() << Read(davDir / "radicale.log");
  Shot("15-synced");
  EXPECT_EQ(std::set<EventTexts>(stored.begin(), stored.end()), kScheduledEvents);
  EXPECT_EQ(stored.size(), kScheduledEvents.size()) << "each event once";
  EXPECT_TRUE(EventsOf(davCall("GET", first).body).empty()) << "nothing in the calendar not chosen";
}

}  // namespace
