// The selection watch driven through the fake desktop: gestures, pauses, the
// copy decision, the slow-handler check and the watchdog.
#include "capture/selection_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/core/messages.h"
#include "platform/core/queue_sink.h"
#include "platform/desktop/vk.h"
#include "platform/fake/fake_desktop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Plays the main window's side of the hook: a fixed main window handle, a toolbar rectangle that
// counts as the program's own window, a counter of hide requests and a capture flag the test sets.
// The counter and flag are atomic so the test thread can read and set them while the hook's
// threads may touch them.
class StubHost : public SelectionHost {
 public:
  explicit StubHost(WindowHandle main) : main_(main) {}
  WindowHandle MainWindowHandle() override { return main_; }
  bool IsInOwnWindows(Point pt) override { return toolbar.Contains(pt); }
  void HideToolbar() override { ++hides; }
  bool IsCaptureWindowVisible() override { return captureVisible; }

  // A press at (1010, 1010) falls inside this rectangle, which is how
  // PressOnOwnWindowNeitherHidesNorDrags reaches the own-window path.
  Rect toolbar{1000, 1000, 1220, 1048};
  std::atomic<int> hides{0};
  std::atomic<bool> captureVisible{false};

 private:
  WindowHandle main_;
};

class SelectionHookTest : public ::testing::Test {
 protected:
  // The fake desktop is installed and its windows and cursor set before the hook installs, and the
  // host is handed over first, so the first event the hook sees already finds a foreground editor
  // under an I-beam.
  void SetUp() override {
    fake.Install();
    editor = fake.AddWindow({"Gedit", "gedit", u"notes", {0, 0, 800, 600}});
    other = fake.AddWindow({"Kate", "kate", u"other", {800, 0, 1600, 600}});
    fake.SetForeground(editor);
    fake.SetCursorShape(PointerShape::IBeam);
    hook.SetHost(&host);
    ASSERT_TRUE(hook.Install());
  }
  // Waiting for the hook to go idle keeps any selection thread from running on after the fixture's
  // members are destroyed.
  void TearDown() override { hook.WaitIdle(5000); }

  // Emits a press, a move to the midpoint, a move to the end and the release, 20 ms apart from t;
  // for (100, 100) to (110, 100) the middle move lands at (105, 100) at t + 20.
  void Drag(Point from, Point to, uint32_t t = 10000) {
    fake.EmitMouse({MouseEventKind::LeftDown, from, t});
    fake.EmitMouse({MouseEventKind::Move, {(from.x + to.x) / 2, (from.y + to.y) / 2}, t + 20});
    fake.EmitMouse({MouseEventKind::Move, to, t + 40});
    fake.EmitMouse({MouseEventKind::LeftUp, to, t + 60});
  }
  // Press and release 5 ms apart at one point; two calls make a double click only when their
  // presses are less than 200 ms apart.
  void Click(Point p, uint32_t t) {
    fake.EmitMouse({MouseEventKind::LeftDown, p, t});
    fake.EmitMouse({MouseEventKind::LeftUp, p, t + 5});
  }
  // The text posted for the gesture, or nothing once every thread ended.
  std::optional<std::u16string> Posted() {
    // Waiting for idle first means an empty queue really means nothing was posted, not that the
    // thread is still working; a message without payload becomes a marker string so the comparison
    // fails visibly.
    EXPECT_TRUE(hook.WaitIdle(5000));
    auto m = main.Pop();
    if (!m) return std::nullopt;
    EXPECT_EQ(m->msg, WM_USER_SELECT_TEXT);
    auto* s = PeekPayload<WM_USER_SELECT_TEXT>(*m);
    return s ? *s : u"<no payload>";
  }

  FakeDesktop fake;
  QueueSink main;
  // Members are built in declaration order, so main exists before host takes its handle.
  StubHost host{main.Handle()};
  // A test's own clock in place of the monotonic one, when set.
  std::function<uint64_t()> clock;
  // The hook gets a millisecond clock; because the lambda reads clock on each call, a test can set
  // clock after construction and every later reading goes through it.
  SelectionHook hook{[this]() -> uint64_t {
    if (clock) return clock();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }};
  NativeWindow editor = 0, other = 0;
};

TEST_F(SelectionHookTest, DragNeedsTenPixelsAcross) {
  struct Case {
    Point from, to;
    bool selects;
  } cases[] = {
      {{100, 100}, {110, 100}, true},   // exactly 10 across
      {{100, 100}, {109, 100}, false},  // 9 across
      {{300, 100}, {290, 100}, true},   // leftwards counts the same
      {{100, 50}, {105, 250}, false},   // 200 down, 5 across
  };
  // Each case starts 1000 ms after the last, and the selection's time is set to the press time so
  // it counts as fresh for that gesture.
  uint32_t t = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to.x - c.from.x);
    // The spaces and newline around the text show that the posted text is trimmed.
    fake.SetSelection(u" picked \n", t);
    Drag(c.from, c.to, t);
    auto text = Posted();
    if (c.selects) {
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, u"picked");
      // The recorded point is the release position, c.to.
      EXPECT_EQ(hook.SelectionPoint(), c.to);
    } else {
      EXPECT_FALSE(text);
    }
    t += 1000;
  }
  // Each of the four presses lands outside the toolbar, so each hides it, including the two drags
  // that selected nothing.
  EXPECT_EQ(host.hides, 4);
  EXPECT_TRUE(fake.SentKeys().empty());  // read from the selection, no keystrokes
}

TEST_F(SelectionHookTest, DoubleClickIsTwoPressesUnder200ms) {
  fake.SetSelection(u"word", 20000);
  Click({50, 50}, 20000);
  // 20199 minus 20000 is 199 ms, inside the double-click window; the pair at 30000 and 30200 is
  // 200 ms apart and posts nothing.
  Click({50, 50}, 20199);
  auto text = Posted();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"word");

  fake.SetSelection(u"word", 30000);
  Click({50, 50}, 30000);
  Click({50, 50}, 30200);
  EXPECT_FALSE(Posted());
}

TEST_F(SelectionHookTest, PressOnOwnWindowNeitherHidesNorDrags) {
  fake.SetSelection(u"text", 10000);
  // A 90-pixel drag that starts on the toolbar still posts nothing.
  Drag({1010, 1010}, {1100, 1010});
  EXPECT_FALSE(Posted());
  // A double click on one of our buttons selects nothing either.
  fake.SetSelection(u"reply", 20000);
  Click({1010, 1010}, 20000);
  Click({1010, 1010}, 20100);
  EXPECT_FALSE(Posted());
  EXPECT_EQ(host.hides, 0);
}

TEST_F(SelectionHookTest, PausedWindowStaysSilentOthersStillWork) {
  // Only the paused editor is silenced; after the foreground moves to the other window its drag
  // posts as usual.
  hook.Pause(editor);
  fake.SetSelection(u"mine", 10000);
  Drag({100, 100}, {200, 100}, 10000);
  EXPECT_FALSE(Posted());
  fake.SetForeground(other);
  fake.SetSelection(u"theirs", 12000);
  Drag({900, 100}, {1000, 100}, 12000);
  auto text = Posted();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"theirs");
}

TEST_F(SelectionHookTest, DecisionRules) {
  struct Case {
    const char* name;
    bool ctrl;
    PointerShape shape;
    bool seenDuringDrag;
    bool capture;
    std::u16string title;
    bool copies;
  } cases[] = {
      {"plain i-beam", false, PointerShape::IBeam, true, false, u"notes", true},
      {"hand cursor", false, PointerShape::Hand, false, false, u"notes", true},
      {"ctrl held", true, PointerShape::IBeam, true, false, u"notes", false},
      {"picture editor", false, PointerShape::Other, false, false, u"paint", false},
      {"always-copied window", false, PointerShape::Other, false, false, u"飞书", true},
      {"capture on screen", false, PointerShape::IBeam, true, true, u"notes", false},
  };
  uint32_t t = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow w = fake.Window(editor);
    w.title = c.title;
    fake.UpdateWindow(editor, w);
    // Every case sets every input, so nothing carries over from the case before.
    host.captureVisible = c.capture;
    fake.HoldKey(vk::Control, c.ctrl);
    fake.SetSelection(u"sel", t);
    // With seenDuringDrag the pointer is an I-beam during the move and switches to the case's
    // shape only just before the release; otherwise the case's shape holds throughout, as in the
    // hand and picture-editor cases.
    fake.SetCursorShape(c.seenDuringDrag ? PointerShape::IBeam : c.shape);
    fake.EmitMouse({MouseEventKind::LeftDown, {100, 100}, t});
    fake.EmitMouse({MouseEventKind::Move, {150, 100}, t + 10});
    fake.SetCursorShape(c.shape);
    fake.EmitMouse({MouseEventKind::LeftUp, {150, 100}, t + 20});
    auto text = Posted();
    EXPECT_EQ(text.has_value(), c.copies);
    t += 1000;
  }
  // No case, copying or not, sent a keystroke.
  EXPECT_TRUE(fake.SentKeys().empty());
}

TEST_F(SelectionHookTest, StaleSelectionFallsBackToCopyKeystrokeAndRestoresClipboard) {
  // The image bytes contain a NUL, so the string is built with an explicit length of 6.
  const ClipboardContent user{{{"text/plain", "user text"}, {"image/png", std::string("\x89PNG\0\1", 6)}}};
  fake.SetClipboardContent(user);
  // Time 500 lies before the press at 10000, so the selection counts as stale and the copy falls
  // back to the keystroke, which yields the window's own selection set below.
  fake.SetSelection(u"old", 500);  // from before the gesture
  FakeWindow w = fake.Window(editor);
  w.selection = u"  fresh words\r\n";
  fake.UpdateWindow(editor, w);
  Drag({100, 100}, {200, 100}, 10000);
  auto text = Posted();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"fresh words");
  // Equality covers both formats, so the keystroke copy must put back the image as well as the
  // text.
  EXPECT_EQ(fake.ClipboardNow(), user);  // both formats are back
}

TEST_F(SelectionHookTest, TerminalNeverGetsCtrlC) {
  NativeWindow term = fake.AddWindow({"XTerm", "xterm", u"bash", {0, 600, 800, 1000}});
  fake.SetForeground(term);
  FakeWindow w = fake.Window(term);
  w.selection = u"ls -l";
  fake.UpdateWindow(term, w);
  fake.SetSelection(u"old", 500);
  // The selection is stale as in the test above, but in a terminal the keystroke fallback must not
  // run: no post, no interrupt, no keys.
  Drag({100, 700}, {200, 700}, 10000);
  EXPECT_FALSE(Posted());
  EXPECT_EQ(fake.Window(term).interrupts, 0);
  EXPECT_TRUE(fake.SentKeys().empty());

  // A fresh selection in the terminal is read without any keystroke.
  fake.SetSelection(u"ls -l", 20000);
  // A selection dated at the press time counts as fresh.
  Drag({100, 700}, {200, 700}, 20000);
  auto text = Posted();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"ls -l");
  EXPECT_TRUE(fake.SentKeys().empty());
}

TEST_F(SelectionHookTest, UninstallCancelsRunningSelectionThread) {
  fake.SetSelection(u"word", 20000);
  Click({50, 50}, 20000);
  Click({50, 50}, 20100);  // the thread now waits 500 ms
  // Uninstalling during that wait must end the thread before it posts.
  hook.Uninstall();
  EXPECT_FALSE(Posted());
  EXPECT_FALSE(fake.MouseWatchRunning());
}

TEST_F(SelectionHookTest, SlowHandlingAsksForReinstall) {
  uint64_t now = 100000;
  // Every reading of the clock moves on 600 ms, so handling a single event appears to take at
  // least that long.
  clock = [&] {
    uint64_t v = now;
    now += 600;  // each reading of the clock is 600 ms later
    return v;
  };
  fake.EmitMouse({MouseEventKind::Move, {5, 5}, 1});
  auto m = main.Pop();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg, WM_USER_MOUSE_HOOK_REINSTALL);
  // After asking for a reinstall the hook's last tick reads 0.
  EXPECT_EQ(hook.LastHookTick(), 0u);
}

TEST_F(SelectionHookTest, WatchdogReinstallsWhenInputContinuesWithoutEvents) {
  uint64_t now = 100000;
  clock = [&] { return now; };
  fake.EmitMouse({MouseEventKind::Move, {5, 5}, 1});  // last hook tick = 100000
  struct Case {
    uint64_t later;
    int64_t idle;
    bool moved;
    bool reinstall;
  } cases[] = {
      {5000, 1999, true, true},   // input 3001 ms after the last event
      {5000, 2000, true, false},  // 3000 ms: still fine
      {5000, 0, false, false},    // cursor where it was: nothing to judge
      {1000, 0, true, false},     // recent event
  };
  int x = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idle);
    // Whatever now holds from the case before, the second event, at 100000, makes that the last
    // hook tick for this case.
    fake.EmitMouse({MouseEventKind::Move, {5, 5}, 1});
    now = 100000;
    fake.EmitMouse({MouseEventKind::Move, {5, 5}, 1});
    // Moving x by one gives the watchdog a cursor position it has not seen; unmoved cases call
    // Watchdog once before the clock advances so the position is stored.
    fake.SetCursor({c.moved ? ++x : x, 0}, PointerShape::IBeam);
    if (!c.moved) hook.Watchdog();  // remember the position first
    now += c.later;
    // In case one, 5000 ms later with 1999 ms idle means input came 3001 ms after the last hook
    // event, above the limit; with 2000 ms idle it is 3000 ms and no reinstall follows.
    fake.SetIdleMs(c.idle);
    hook.Watchdog();
    auto m = main.Pop();
    EXPECT_EQ(m.has_value(), c.reinstall);
    if (m) {
      // A reinstall posts the mouse request first, then the keyboard one.
      EXPECT_EQ(m->msg, WM_USER_MOUSE_HOOK_REINSTALL);
      auto k = main.Pop();
      ASSERT_TRUE(k);
      EXPECT_EQ(k->msg, WM_USER_KEYBOARD_HOOK_REINSTALL);
    }
    // Draining the queue keeps a leftover message out of the next case's check.
    while (main.Pop()) {
    }
  }
}

}  // namespace
}  // namespace qv
