// The text road end to end, with the real programs on a real X11 desktop
// (tests/tools/x11-session.sh: Xvfb + openbox, one 1280x800 screen): an
// xterm shows a line, Quorvane signs in through its account program from a
// browser redirect, a mouse drag selects the line, the toolbar comes up next
// to it, its translate button sends the line to the service, the streamed
// reply fills the reply window, its copy button puts the reply on the
// CLIPBOARD, Escape closes it, and SIGTERM ends Quorvane and its account
// program. The service is a fake on 127.0.0.1 speaking its wire protocol.
// gtest and httplib first: Xlib defines macros (None, Success, Status) that clash with them.
#include <gtest/gtest.h>
#include <httplib.h>

#include "road_session.h"

#include <string>
#include <vector>

#include "tests/tools/tiny_clipboard_manager.h"

namespace {

using namespace qvtest;

// The line the xterm shows (the selection), and the reply the service
// streams back in pieces.
constexpr char kLine[] = "Quorvane 文字之路 text road 42";
const std::vector<std::string> kReplyPieces = {"Quorvane 的文字之路", "，第 42 号\n", "Text road, number 42."};
constexpr char kReply[] = "Quorvane 的文字之路，第 42 号\nText road, number 42.";
// The AI side of the fake service: /translate/text streams the reply. The
// first piece goes out at once; the rest waits until the test has seen the
// reply window (so the window is shown while the reply is still coming),
// the second piece split inside a UTF-8 character across two writes.
class FakeTranslate {
 public:
  struct Seen {
    std::string path, auth, contentType, body;
    httplib::Params params;
  };

  void AddRoutes(httplib::Server& server) {
    server.Post("/1.0/translate/text", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.path, req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
                         req.body, req.params});
      }
      res.set_chunked_content_provider("text/event-stream", [this, step = 0](size_t, httplib::DataSink& sink) mutable {
        const std::string second = Chunk(kReplyPieces[1]);
        const size_t cut = second.find("第") + 1;  // inside the character
        switch (step++) {
          case 0: {
            const std::string first = Chunk(kReplyPieces[0]);
            return sink.write(first.data(), first.size());
          }
          case 1: {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, 120s, [this] { return open_ || stopping_; });
            return sink.write(second.data(), cut);
          }
          case 2: {
            std::this_thread::sleep_for(100ms);  // a separate read on the other side, most likely
            const std::string rest = second.substr(cut) + ": keep-alive\n\n" + Chunk(kReplyPieces[2]);
            return sink.write(rest.data(), rest.size());
          }
          default:
            sink.done();
            std::lock_guard lock(mutex_);
            finished_ = true;
            return true;
        }
      });
    });
  }

  std::vector<Seen> Requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool Finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  void SendRest() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Lets a handler still waiting go before the server stops.
  void Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  bool open_ = false, stopping_ = false, finished_ = false;
};

// Where ink is inside a window: the bounding box of the pixels that differ
// from the window's top-left pixel (its background).
struct Ink {
  int left = 0, top = 0, right = 0, bottom = 0;  // window coordinates, inclusive
};
std::optional<Ink> FindInk(Display* dpy, Window w, int width, int height) {
  auto* old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* img =
      XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  XSync(dpy, False);
  XSetErrorHandler(old);
  if (!img) return std::nullopt;
  const unsigned long background = XGetPixel(img, 0, 0);
  std::optional<Ink> ink;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (XGetPixel(img, x, y) == background) continue;
      if (!ink) ink = Ink{x, y, x, y};
      ink->left = std::min(ink->left, x);
      ink->right = std::max(ink->right, x);
      ink->top = std::min(ink->top, y);
      ink->bottom = std::max(ink->bottom, y);
    }
  }
  XDestroyImage(img);
  return ink;
}

// An xterm at geometry showing text in black on white, its cursor in the
// background colour so the only ink is the text.
std::vector<std::string> XtermShowing(const std::string& geometry, const std::string& title, const std::string& text) {
  return {"LC_ALL=C.UTF-8",
          "xterm",
          "-hold",
          "-geometry",
          geometry,
          "-fa",
          "WenQuanYi Micro Hei Mono",
          "-fs",
          "14",
          "-bg",
          "white",
          "-fg",
          "black",
          "-cr",
          "white",
          "-T",
          title,
          "-e",
          "printf",
          "%s",
          text};
}

class TextRoadTest : public qvtest::RoadTest {
 protected:
  void TearDown() override {
    xterm_.reset();
    RoadTest::TearDown();
  }

  // An xterm showing kLine, drawn in full (term_, ink_).
  void ShowLineInXterm(Desktop& desktop) {
    // Its cursor in the background colour: the only ink is the line.
    xterm_ = std::make_unique<Child>("env", XtermShowing("60x4+60+80", "qv-source", kLine), LogPath("xterm.log"));
    ASSERT_TRUE(WaitFor([&] {
      term_ =
          FindWindow(desktop, [](const WindowInfo& w) { return w.wmClass == "XTerm" && w.viewable && w.width > 100; });
      return term_.has_value();
    })) << desktop.Describe()
        << xterm_->Log();
    columns_ = 0;  // Chinese characters take two cells
    for (unsigned char c : std::string(kLine)) columns_ += c < 0x80 ? 1 : (c >= 0xC0 ? 2 : 0);
    // The whole line is drawn once the ink is wide enough and stays put.
    std::optional<Ink> before;
    ASSERT_TRUE(WaitFor([&] {
      before = ink_;
      ink_ = FindInk(desktop.Dpy(), term_->id, term_->width, term_->height);
      return ink_ && before && ink_->left == before->left && ink_->right == before->right &&
             ink_->right - ink_->left >= 5 * columns_;
    })) << "the xterm shows no text\n"
        << xterm_->Log();
  }

  // A real drag across the xterm's line along the middle of the text, from
  // just left of its first stroke into the empty cell after its end (xterm
  // takes a cell once the pointer is past its middle); the toolbar comes up
  // just below where the drag ended (on its way it may pass through the
  // floating ball's place).
  std::optional<WindowInfo> SelectLine(Desktop& desktop) {
    const int cell = (ink_->right - ink_->left + 1) / columns_;
    const int y = term_->y + (ink_->top + ink_->bottom) / 2;
    const int x0 = term_->x + std::max(0, ink_->left - 1);
    const int x1 = term_->x + ink_->right + cell;
    const int xm = (x0 + x1) / 2;
    EXPECT_EQ(
        Shell("timeout 30 xdotool mousemove --sync " + std::to_string(x0) + " " + std::to_string(y) +
              " mousedown 1 sleep 0.1 mousemove --sync " + std::to_string(xm) + " " + std::to_string(y) +
              " sleep 0.1 mousemove --sync " + std::to_string(x1) + " " + std::to_string(y) + " sleep 0.1 mouseup 1"),
        0);
    std::optional<WindowInfo> bar;
    EXPECT_TRUE(WaitFor([&] {
      bar = ShownToolbar(desktop);
      return bar && std::abs(bar->x - x1) <= 8 && bar->y >= y && bar->y <= y + 40;
    })) << "drag ended at "
        << x1 << "," << y << "\n"
        << desktop.Describe() << program_->Log();
    return bar;
  }

  void ShowLineAndSignIn(Desktop& desktop) {
    ASSERT_TRUE(desktop.Open());
    ASSERT_NO_FATAL_FAILURE(ShowLineInXterm(desktop));
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
  }

  std::unique_ptr<Child> xterm_;
  std::optional<WindowInfo> term_;
  std::optional<Ink> ink_;
  int columns_ = 0;
};

TEST_F(TextRoadTest, SelectTranslateCopyCloseAndExit) {
  FakeTranslate ai;
  StartService([&](httplib::Server& s) { ai.AddRoutes(s); });
  StopFake stopFake{[&] { ai.Stop(); }, service_};

  // 1. A known line of text in an xterm. 2. Quorvane signs in with the
  // token from the browser's redirect.
  Desktop desktop;
  ASSERT_NO_FATAL_FAILURE(ShowLineAndSignIn(desktop));
  Child& program = *program_;
  EXPECT_FALSE(ShownToolbar(desktop)) << desktop.Describe();

  // 3. A drag across the line: the toolbar comes up next to the selection.
  const std::optional<WindowInfo> bar = SelectLine(desktop);
  ASSERT_TRUE(bar);

  // 4. The translate button.
  const double scale = bar->height / 48.0;
  ASSERT_NEAR(bar->width, (12 + 7 * 32 + 6 * 8 + 12) * scale, 1.0) << "the toolbar's layout changed\n"
                                                                   << desktop.Describe();
  ASSERT_TRUE(ClickToolbarButton(*bar, kTranslateButton));
  ASSERT_TRUE(WaitFor([&] { return !ai.Requests().empty(); })) << program.Log();
  {
    const FakeTranslate::Seen req = ai.Requests().front();
    EXPECT_EQ(req.body, kLine);
    EXPECT_EQ(req.auth, kRefreshedToken);
    EXPECT_EQ(req.contentType, "text/plain");
    auto param = [&](const char* key) {
      auto it = req.params.find(key);
      return it == req.params.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(param("stream"), "1");
    EXPECT_EQ(param("ch"), "deepseek");
  }

  // 5. The reply window comes with the first piece, below the toolbar.
  std::optional<WindowInfo> reply;
  ASSERT_TRUE(WaitFor([&] { return (reply = ShownReply(desktop, bar->id)).has_value(); }))
      << desktop.Describe() << program.Log();
  EXPECT_FALSE(ai.Finished());
  EXPECT_EQ(reply->x, bar->x) << desktop.Describe();
  EXPECT_GT(reply->y, bar->y + bar->height) << desktop.Describe();
  ai.SendRest();
  ASSERT_TRUE(WaitFor([&] { return ai.Finished(); })) << program.Log();

  // The window may still be taking in the last piece: copy again until the
  // clipboard holds the whole reply.
  std::string clip;
  ASSERT_TRUE(CopyReplyUntil(desktop, *bar, [&](const std::string& c) { return (clip = c) == kReply; }))
      << "clipboard: \"" << clip << "\"\n"
      << desktop.Describe() << program.Log();

  // Escape closes the reply window; the reply is not asked for again.
  ASSERT_EQ(Shell("timeout 30 xdotool key --clearmodifiers Escape"), 0);
  EXPECT_TRUE(WaitFor([&] { return !ShownReply(desktop, bar->id); })) << desktop.Describe() << program.Log();
  EXPECT_EQ(ai.Requests().size(), 1u);

  // 6. SIGTERM: Quorvane exits 0 and its account program ends with it. The
  // copied reply stays on the clipboard: the desktop's clipboard manager
  // takes it over.
  qv::test::TinyClipboardManager manager;
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(std::chrono::duration_cast<std::chrono::seconds>(Left())), 0) << program.Log();
  EXPECT_TRUE(WaitFor([&] { return Ended(basePid_); })) << "the account program is still running";
  EXPECT_EQ(manager.Saved(), kReply);
  EXPECT_EQ(Clipboard(), kReply);
}

// Two requests in a row must never share a window. While a translation
// waits for its first piece, "explain" shows only the busy notice, and the
// translation's pieces then get a window of their own, never the notice's.
// A translation closed mid-stream with Escape stays closed: the explanation
// after it shows only itself, however late the translation's rest arrives.
TEST_F(TextRoadTest, RequestsInARowKeepTheirOwnWindows) {
  ScriptedAi ai;
  StartService([&](httplib::Server& s) { ai.AddRoutes(s); });
  StopFake stopFake{[&] { ai.Stop(); }, service_};
  Desktop desktop;
  ASSERT_NO_FATAL_FAILURE(ShowLineAndSignIn(desktop));
  Child& program = *program_;
  std::optional<WindowInfo> bar = SelectLine(desktop);
  ASSERT_TRUE(bar);
  // The toolbar again if closing a window took it away.
  auto toolbar = [&] {
    if (!(bar = ShownToolbar(desktop))) bar = SelectLine(desktop);
    return bar.has_value();
  };
  auto request = [&](int button, size_t index, const char* path) {
    ASSERT_TRUE(ClickToolbarButton(*bar, button));
    ASSERT_TRUE(WaitFor([&] { return ai.Count() > index; })) << program.Log();
    EXPECT_EQ(ai.Request(index), std::make_pair(std::string(path), std::string(kLine)));
  };
  auto copied = [&](const std::string& want) {
    std::string clip;
    EXPECT_TRUE(CopyReplyUntil(desktop, *bar, [&](const std::string& c) { return (clip = c) == want; }))
        << "want \"" << want << "\", clipboard \"" << clip << "\"\n"
        << desktop.Describe() << program.Log();
  };

  // A translation that has not answered yet: "explain" only says to wait.
  ASSERT_NO_FATAL_FAILURE(request(kTranslateButton, 0, "/1.0/translate/text"));
  ASSERT_TRUE(ClickToolbarButton(*bar, kExplainButton));
  copied("请等待当前操作完成");
  EXPECT_EQ(ai.Count(), 1u) << "a second request went out while busy";
  ai.Send(0, "第一段译文");
  ai.Send(0, "，第二段译文");
  ai.End(0);
  ASSERT_TRUE(ai.WaitOver(0));
  copied("第一段译文，第二段译文");

  // A translation closed after its first piece, then an explanation.
  ASSERT_EQ(Shell("timeout 30 xdotool key --clearmodifiers Escape"), 0);
  ASSERT_TRUE(WaitFor([&] { return !ShownReply(desktop, bar->id); })) << desktop.Describe();
  ASSERT_TRUE(toolbar()) << desktop.Describe();
  ASSERT_NO_FATAL_FAILURE(request(kTranslateButton, 1, "/1.0/translate/text"));
  ai.Send(1, "closed early");
  copied("closed early");
  ASSERT_EQ(Shell("timeout 30 xdotool key --clearmodifiers Escape"), 0);
  ASSERT_TRUE(WaitFor([&] { return !ShownReply(desktop, bar->id); })) << desktop.Describe();
  ASSERT_TRUE(toolbar()) << desktop.Describe();
  ASSERT_NO_FATAL_FAILURE(request(kExplainButton, 2, "/1.0/explan/text"));
  ai.Send(2, "The explanation");
  copied("The explanation");
  // The closed translation's rest arrives while the explanation is shown.
  ai.Send(1, " LATE ");
  ai.Send(1, "TRANSLATION");
  ai.End(1);
  ASSERT_TRUE(ai.WaitOver(1));
  std::this_thread::sleep_for(300ms);  // for late pieces to reach a window, if any would
  ai.Send(2, " goes on.");
  ai.End(2);
  ASSERT_TRUE(ai.WaitOver(2));
  copied("The explanation goes on.");

  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(std::chrono::duration_cast<std::chrono::seconds>(Left())), 0) << program.Log();
}

// Where the program thinks its toolbar is must be where the X server has it,
// every time: a press in the screen's top-left corner hides the toolbar and
// a press on the gap between its first two buttons does not, after each of
// 50 shows at two alternating places (the window manager reparents the
// toolbar on every show).
TEST_F(TextRoadTest, HitTestsFollowTheToolbarWhereverItIsShown) {
  { std::ofstream(dir_ / "data" / "Quorvane" / "config.ini") << R"({"enable_scratch":true,"show_ball":false})"; }
  Desktop desktop;
  ASSERT_TRUE(desktop.Open());
  // Two terminals far apart, each with a line to select, away from the
  // top-left corner.
  struct Term {
    std::unique_ptr<Child> child;
    WindowInfo win;
    Ink ink;
  };
  std::vector<Term> terms;
  for (const char* geometry : {"30x3+200+150", "30x3+700+450"}) {
    Term t;
    const std::string title = std::string("qv-hit-") + geometry;
    t.child = std::make_unique<Child>("env", XtermShowing(geometry, title, "select these words"),
                                      LogPath(("xterm-" + std::to_string(terms.size()) + ".log").c_str()));
    std::optional<WindowInfo> w;
    ASSERT_TRUE(WaitFor([&] {
      w = FindWindow(desktop, [&](const WindowInfo& i) { return i.title == title && i.viewable && i.width > 100; });
      return w.has_value();
    })) << desktop.Describe();
    std::optional<Ink> ink, before;
    ASSERT_TRUE(WaitFor([&] {
      before = ink;
      ink = FindInk(desktop.Dpy(), w->id, w->width, w->height);
      return ink && before && ink->left == before->left && ink->right == before->right && ink->right > ink->left + 50;
    })) << "no text in "
        << title;
    t.win = *w;
    t.ink = *ink;
    terms.push_back(std::move(t));
  }

  qvtest::KeepServicesLocal();
  Child program(std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane", {}, LogPath("quorvane.log"));
  ASSERT_TRUE(
      program.WaitForLine("Quorvane settings applied", std::chrono::duration_cast<std::chrono::seconds>(Left())))
      << program.Log();

  constexpr int kShows = 50;
  for (int i = 0; i < kShows; ++i) {
    const Term& t = terms[i % 2];
    const int y = t.win.y + (t.ink.top + t.ink.bottom) / 2;
    const int x0 = t.win.x + std::max(0, t.ink.left - 1);
    const int x1 = t.win.x + t.ink.right + 12;
    ASSERT_EQ(Shell("timeout 30 xdotool mousemove --sync " + std::to_string(x0) + " " + std::to_string(y) +
                    " mousedown 1 mousemove --sync " + std::to_string((x0 + x1) / 2) + " " + std::to_string(y) +
                    " mousemove --sync " + std::to_string(x1) + " " + std::to_string(y) + " mouseup 1"),
              0);
    std::optional<WindowInfo> bar;
    ASSERT_TRUE(WaitFor(
        [&] {
          // Below the line, where the drag began or ended.
          bar = ShownToolbar(desktop);
          return bar && bar->x >= x0 - 8 && bar->x <= x1 + 8 && bar->y >= y && bar->y <= y + 40;
        },
        10s))
        << "show " << i << ": drag ended at " << x1 << "," << y << "\n"
        << desktop.Describe() << program.Log();
    // The gap between the account picture and the calendar button
    // (skin/main.xml: inset 12, 32-wide buttons 8 apart). Held a moment: a
    // press there is a caption press, and the window manager must have taken
    // the (empty) move before the release ends it.
    const double scale = bar->height / 48.0;
    ASSERT_EQ(Shell("timeout 30 xdotool mousemove --sync " +
                    std::to_string(bar->x + static_cast<int>((12 + 32 + 4) * scale)) + " " +
                    std::to_string(bar->y + static_cast<int>(24 * scale)) + " mousedown 1 sleep 0.3 mouseup 1"),
              0);
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(ShownToolbar(desktop)) << "show " << i << ": a press on the toolbar hid it\n"
                                       << desktop.Describe() << program.Log();
    ASSERT_TRUE(Click(4, 4));
    ASSERT_TRUE(WaitFor([&] { return !ShownToolbar(desktop); }, 5s))
        << "show " << i << ": a press in the top-left corner did not hide the toolbar at " << bar->x << "," << bar->y
        << "\n"
        << desktop.Describe() << program.Log();
  }
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(std::chrono::duration_cast<std::chrono::seconds>(Left())), 0) << program.Log();
}

}  // namespace
