// The welcome guide's steps, buttons and Escape.
#include <QTest>

#include "tests/ui/ui_test_util.h"
#include "ui/ui_util.h"
#include "ui/welcome_wnd.h"

using namespace qv;
using namespace qv::ui;
using namespace qv::ui::test;

namespace {

// Passed to the guide and expected back unchanged in the host's OpenUrl call.
const std::string kHomepage = "https://quorvane.example/";

// OpenGuide opens at 96 dpi, shows and pumps, and keeps the handle so tests can wait for
// destruction.
class WelcomeTest : public UiTest {
 protected:
  CWelcomeWnd* OpenGuide() {
    auto* w = new CWelcomeWnd(host, kHomepage);
    handle = w->Open(96);
    EXPECT_NE(handle, 0u);
    ShowAndActivate(*w);
    Pump();
    return w;
  }
  WindowHandle handle = 0;
};

}  // namespace

// check(i) compares every text against the table. It also requires that exactly the view for step
// i is visible, found by comparing table entries by address.
TEST_F(WelcomeTest, FourStepsForwardAndBack) {
  CWelcomeWnd* w = OpenGuide();
  EXPECT_TRUE(w->GetExStyle() & kit::WS_EX_TOPMOST);
  struct Step {
    std::u16string title, desc, step, next;
    bool pre;
    const char* view;
  };
  const Step steps[] = {
      {u"欢迎使用 Quorvane", u"接入国内顶尖 DeepSeek 大模型，让效率与 AI 同频！", u"1/4", u"继续", false, "step1_view"},
      {u"AI 日程", u"颠覆您的日程管理体验，一键智能捕获，无需手动输入！", u"2/4", u"继续", true, "step2_view"},
      {u"更多 AI 体验", u"不止日程管理，智能翻译、百科解释、聊天回复，等您探索！", u"3/4", u"继续", true, "step3_view"},
      {u"准备好了！", u"让 Quorvane 更懂您", u"4/4", u"完成", true, "step4_view"},
  };
  auto check = [&](int i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w->Step(), i);
    EXPECT_EQ(w->FindControl("title")->GetText(), steps[i].title);
    EXPECT_EQ(w->FindControl("desc")->GetText(), steps[i].desc);
    EXPECT_EQ(w->FindControl("step")->GetText(), steps[i].step);
    EXPECT_EQ(w->FindControl("next")->GetText(), steps[i].next);
    EXPECT_EQ(w->FindControl("pre")->IsVisible(), steps[i].pre);
    for (const Step& s : steps) EXPECT_EQ(w->FindControl(s.view)->IsVisible(), &s == &steps[i]) << s.view;
  };
  check(0);
  for (int i = 1; i < 4; ++i) {
    QTest::mouseClick(w->FindControl("next"), Qt::LeftButton);
    Pump();
    check(i);
  }
  // Back from the last step (index 3) lands on index 2; the next click returns to the last step.
  QTest::mouseClick(w->FindControl("pre"), Qt::LeftButton);
  Pump();
  check(2);
  QTest::mouseClick(w->FindControl("next"), Qt::LeftButton);
  Pump();

  // On the last step: settings opens the settings window and the guide
  // stays; the homepage goes to the browser; "完成" closes.
  QTest::mouseClick(w->FindControl("settings"), Qt::LeftButton);
  QTest::mouseClick(w->FindControl("homepage"), Qt::LeftButton);
  Pump();
  EXPECT_EQ(host.openSettings, 1);
  EXPECT_TRUE(IsWindow(handle));
  ASSERT_EQ(host.urls.size(), 1u);
  EXPECT_EQ(host.urls[0], kHomepage);
  // "next" on the last step closes the guide, so the test waits for the handle to vanish.
  QTest::mouseClick(w->FindControl("next"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
}

TEST_F(WelcomeTest, PreNeverGoesBelowTheFirstStep) {
  CWelcomeWnd* w = OpenGuide();
  // The button is hidden on step 0; a click that still arrives stays there.
  kit::TNotifyUI click{"click", w->FindControl("pre")};
  // Sent through Notify because a hidden button cannot receive a mouse click.
  w->Notify(click);
  EXPECT_EQ(w->Step(), 0);
  EXPECT_EQ(w->FindControl("step")->GetText(), u"1/4");
  PostMessage(handle, WM_CLOSE, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
}

TEST_F(WelcomeTest, EscapeHidesTheGuide) {
  CWelcomeWnd* w = OpenGuide();
  // Escape hides the guide but keeps the window. Only the close button destroys it.
  QTest::keyClick(w->NativeWidget(), Qt::Key_Escape);
  Pump();
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_FALSE(w->IsVisible());
  ShowAndActivate(*w);
  Pump();
  QTest::mouseClick(w->FindControl("close_button"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
}
