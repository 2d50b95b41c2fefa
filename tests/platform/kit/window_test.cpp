// The window base: handle, posted messages, timers, closing and the final
// step, notifications and keys.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/kit/kit_test_util.h"
#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"

using namespace qv;
using namespace qv::kit;
using qv::kit::test::Pump;

namespace {

// Records what the window sees, kept outside the window because the window deletes itself in
// OnFinalMessage.
struct Probe {
  std::vector<uint32_t> messages;
  std::vector<std::string> notes;
  int finals = 0;
  // Becomes the return value for WM_CLOSE, choosing whether the window handles the close and stays
  // open.
  bool handleClose = false;
  std::vector<std::string> payloads;
};

class TestWnd : public WindowImplBase {
 public:
  TestWnd(Probe* p, std::string layout) : probe_(p), layout_(std::move(layout)) {}
  std::string GetWindowClassName() const override { return "TestWnd"; }
  std::string GetSkinFile() const override { return layout_; }
  // Recording whether the logo exists lets a test prove the layout is already built when
  // InitWindow runs.
  void InitWindow() override { initSawLogo = FindControl("logo_only") != nullptr; }
  bool HandleCustomMessage(Message& m) override {
    probe_->messages.push_back(m.msg);
    // Only a WM_MENU_CHOICE message with a payload yields a non-null pointer; the string is copied
    // into the probe.
    if (auto* s = PeekPayload<WM_MENU_CHOICE>(m)) probe_->payloads.push_back(*s);
    // Returning true marks the close as handled, which HandledCloseKeepsTheWindow expects to leave
    // the window open.
    if (m.msg == WM_CLOSE) return probe_->handleClose;
    return false;
  }
  void Notify(TNotifyUI& n) override { probe_->notes.push_back(n.sType + ":" + n.Name()); }
  void OnFinalMessage() override {
    ++probe_->finals;
    // Checked before the delete; the test expects the handle already unregistered at this point,
    // and the flag is static because the object is gone afterwards.
    finalSawUnregistered = !IsWindow(GetHWND());
    // The window owns itself, so the tests never delete a TestWnd.
    delete this;
  }
  bool initSawLogo = false;
  static inline bool finalSawUnregistered = false;

 private:
  Probe* probe_;
  std::string layout_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadSkinArchive()); }
};

TEST_F(WindowTest, CreateBuildsLayoutRegistersAndRunsInitWindow) {
  Probe probe;
  auto* w = new TestWnd(&probe, "main.xml");
  const WindowHandle h = w->Create(0, u"Quorvane", WS_POPUP | WS_BORDER | WS_SYSMENU, WS_EX_NOACTIVATE | WS_EX_TOPMOST,
                                   -10000, -10000, 200, 100);
  // Create returns 0 on failure.
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(w->initSawLogo);
  // WS_VISIBLE is not among the styles, so the window starts hidden.
  EXPECT_FALSE(w->IsVisible());
  // The layout's size wins over the size asked for.
  const Rect r = w->GetWindowRect();
  EXPECT_EQ(r.left, -10000);
  EXPECT_EQ(r.Width(), 220);
  EXPECT_EQ(r.Height(), 48);
  // Changing the ex style after creation is expected to update the Qt flags: the tool flag is
  // added and stay-on-top from Create is kept.
  w->SetExStyle(w->GetExStyle() | WS_EX_TOOLWINDOW);
  EXPECT_TRUE(w->NativeWidget()->windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(w->NativeWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  w->Close();
  // Closing is asynchronous; the final step is awaited for up to 10 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.finals == 1; }, 10000));
  EXPECT_TRUE(TestWnd::finalSawUnregistered);
  EXPECT_FALSE(IsWindow(h));
  Pump();
}

TEST_F(WindowTest, PostedMessagesFromAnyThreadArriveAndPayloadsTravel) {
  Probe probe;
  auto* w = new TestWnd(&probe, "main.xml");
  const WindowHandle h = w->Create(0, u"t", WS_POPUP, 0, 0, 0, 100, 100);
  // Both posts come from another thread and are expected to arrive in the order they were sent.
  std::thread t([h] {
    PostMessage(h, 3027, 1, 2);
    PostPayload<WM_MENU_CHOICE>(h, "selected text");
  });
  t.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.messages.size() >= 2; }, 10000));
  EXPECT_EQ(probe.messages[0], 3027u);
  EXPECT_EQ(probe.messages[1], WM_MENU_CHOICE);
  ASSERT_EQ(probe.payloads.size(), 1u);
  EXPECT_EQ(probe.payloads[0], "selected text");
  PostMessage(h, WM_CLOSE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.finals == 1; }, 10000));
  // Posting to a closed window fails and frees the payload.
  EXPECT_FALSE(PostPayload<WM_MENU_CHOICE>(h, "late"));
  Pump();
}

TEST_F(WindowTest, TimersRepeatUntilKilledAndRestartReplaces) {
  Probe probe;
  auto* w = new TestWnd(&probe, "main.xml");
  const WindowHandle h = w->Create(0, u"t", WS_POPUP, 0, 0, 0, 100, 100);
  ASSERT_TRUE(SetTimer(h, 1002, 10));
  // Setting the same id again restarts the one timer instead of adding a second.
  ASSERT_TRUE(SetTimer(h, 1002, 10));  // replaces, not doubles
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return std::count(probe.messages.begin(), probe.messages.end(), WM_TIMER) >= 3; }, 10000));
  ASSERT_TRUE(KillTimer(h, 1002));
  // Queued timer messages are drained first, so the count taken next is the baseline and no new
  // ones may follow.
  Pump();
  const auto n = std::count(probe.messages.begin(), probe.messages.end(), WM_TIMER);
  QTest::qWait(100);
  EXPECT_EQ(std::count(probe.messages.begin(), probe.messages.end(), WM_TIMER), n);
  w->Close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.finals == 1; }, 10000));
}

TEST_F(WindowTest, HandledCloseKeepsTheWindow) {
  Probe probe;
  probe.handleClose = true;
  auto* w = new TestWnd(&probe, "main.xml");
  const WindowHandle h = w->Create(0, u"t", WS_POPUP, 0, 0, 0, 100, 100);
  PostMessage(h, WM_CLOSE);
  // Waiting for any message means WM_CLOSE has been handled; because it returned true, the window
  // is still alive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.messages.empty(); }, 10000));
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ(probe.finals, 0);
  // DestroyWindow runs the final step at once, so finals is 1 without waiting.
  w->DestroyWindow();
  EXPECT_EQ(probe.finals, 1);
  Pump();
}

TEST_F(WindowTest, MissingLayoutOrSkinLeavesAnEmptyWindow) {
  Probe probe;
  auto* w = new TestWnd(&probe, "no_such_layout.xml");
  // A missing layout still yields a window, which keeps the 120-wide size asked for.
  EXPECT_NE(w->Create(0, u"t", WS_POPUP | WS_VISIBLE, WS_EX_NOACTIVATE, 0, 0, 120, 80), 0u);
  EXPECT_EQ(w->FindControl("logo_only"), nullptr);
  EXPECT_EQ(w->GetWindowRect().Width(), 120);
  w->DestroyWindow();
  // With the skin unloaded, even an existing layout name builds no controls; SetUp loads the skin
  // again for the next test.
  UnloadSkin();
  Probe probe2;
  auto* w2 = new TestWnd(&probe2, "main.xml");
  EXPECT_NE(w2->Create(0, u"t", WS_POPUP, 0, 0, 0, 120, 80), 0u);
  EXPECT_EQ(w2->FindControl("background"), nullptr);
  w2->DestroyWindow();
  Pump();
}

TEST_F(WindowTest, ClicksNotifyAndEscapeCloses) {
  Probe probe;
  auto* w = new TestWnd(&probe, "main.xml");
  // The requested size is zero, so the window takes its size from the layout.
  const WindowHandle h = w->Create(0, u"t", WS_POPUP | WS_VISIBLE, 0, 100, 100, 0, 0);
  Control* translate = w->FindControl("translate");
  ASSERT_NE(translate, nullptr);
  // The click notification is delivered before mouseClick returns, so it is checked at once.
  QTest::mouseClick(translate, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(probe.notes.size(), 1u);
  EXPECT_EQ(probe.notes[0], "click:translate");
  // Escape closes the window asynchronously, so the final step is awaited.
  QTest::keyClick(w->NativeWidget(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.finals == 1; }, 10000));
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace
