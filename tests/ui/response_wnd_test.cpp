// The reply window: sizing, streamed growth, copy, insert, closing, DPI.
#include <QTest>
#include <QTextEdit>
#include <cmath>

#include "service/reply_cancel.h"
#include "tests/ui/ui_test_util.h"
#include "ui/response_wnd.h"
#include "ui/text_measure.h"
#include "ui/ui_util.h"

using namespace qv;
using namespace qv::ui;
using namespace qv::ui::test;

namespace {

class ResponseTest : public UiTest {
 protected:
  CResponseWnd* OpenReply(const std::u16string& text) {
    auto* w = new CResponseWnd(host);
    handle = w->Open(text, 96);
    EXPECT_NE(handle, 0u);
    ShowAndActivate(*w);
    Pump();
    return w;
  }
  bool Closed() { return !host.closedResponses.empty(); }
  void Click(CResponseWnd* w, const char* name) {
    kit::Control* c = w->FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    QTest::mouseClick(c, Qt::LeftButton);
  }
  WindowHandle handle = 0;
};

std::u16string Lines(int n) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s += u"第" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"行回复内容\n";
  return s;
}

}  // namespace

TEST_F(ResponseTest, OpensUnderTheToolbarSizedToItsTextWithTheCaretAtTheStart) {
  CResponseWnd* w = OpenReply(u"你好");
  kit::WinRect r = w->GetWindowRect();
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 148 + 12);
  EXPECT_EQ(r.Width(), 320);  // the toolbar is narrower than 320
  const LineBox box = MeasureTextLine(u"你好", ResponseMeasureFont());
  // background insets 12+12, body insets 8+8, toolbar row 24
  EXPECT_EQ(r.Height(), 64 + static_cast<int>(std::ceil(box.height) * 1.8));

  // The gap follows the toolbar's own scale.
  host.toolbarDpi = 144;
  w->SetResponseText(u"你好");
  EXPECT_EQ(w->GetWindowRect().top, 148 + 18);

  // A long text is capped at 480 and shows its beginning.
  w->SetResponseText(Lines(60));
  r = w->GetWindowRect();
  EXPECT_EQ(r.Height(), 480);
  QTextEdit* edit = w->FindControl<kit::RichEdit>("text")->Editor();
  EXPECT_EQ(edit->textCursor().position(), 0);
  EXPECT_EQ(w->FindControl<kit::RichEdit>("text")->GetScrollPos(), 0);
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
}

TEST_F(ResponseTest, StreamedTextGrowsTheWindowInStepsUpToTheCap) {
  CResponseWnd* w = OpenReply(u"好的");
  std::vector<int> heights{w->GetWindowRect().Height()};
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(PostPayload<std::u16string>(handle, WM_RESPONSE_APPEND_TEXT, u"\n这是流式回复的一行"));
    Pump();
    if (w->GetWindowRect().Height() != heights.back()) heights.push_back(w->GetWindowRect().Height());
  }
  ASSERT_GE(heights.size(), 3u) << "the window never grew";
  for (size_t i = 1; i < heights.size(); ++i) {
    const int step = heights[i] - heights[i - 1];
    EXPECT_TRUE(step == 48 || (heights[i] == 480 && step < 48)) << "step " << step;
  }
  EXPECT_EQ(heights.back(), 480);
  EXPECT_EQ(w->GetWindowRect().top, 160);  // room below: it grows downwards
  EXPECT_NE(w->GetResponseText().find(u"好的\n这是流式回复的一行\n这是"), std::u16string::npos);

  // A message without a string is ignored.
  ASSERT_TRUE(PostMessage(handle, WM_RESPONSE_APPEND_TEXT));
  Pump();
  EXPECT_EQ(w->GetWindowRect().Height(), 480);
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
}

TEST_F(ResponseTest, AtTheBottomOfTheWorkAreaTheWindowGrowsUpwards) {
  struct Case {
    const char* what;
    kit::WinRect toolbar;
  };
  // The second toolbar sits left of every monitor: its work area is that of
  // the nearest monitor.
  const Case cases[] = {{"on the monitor", {600, 880, 820, 928}}, {"off every work area", {-400, 880, -180, 928}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.toolbar = c.toolbar;
    host.closedResponses.clear();
    CResponseWnd* w = OpenReply(u"好的");
    const int top0 = w->GetWindowRect().top;
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(PostPayload<std::u16string>(handle, WM_RESPONSE_APPEND_TEXT, u"\n向上生长的一行"));
      Pump();
    }
    const kit::WinRect r = w->GetWindowRect();
    EXPECT_GT(r.Height(), 100);
    EXPECT_LT(r.top, top0);
    EXPECT_EQ(r.bottom, 1040);
    w->Close();
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
  }
}

TEST_F(ResponseTest, CopyTwiceKeepsTheTipAndTheWindow) {
  CResponseWnd* w = OpenReply(u"复制这段回复");
  kit::Control* tips = w->FindControl("tips");
  EXPECT_FALSE(tips->IsVisible());
  for (int i = 0; i < 2; ++i) {
    Click(w, "copy");
    Pump();
    EXPECT_EQ(desktop.GetText(), u"复制这段回复");
    EXPECT_TRUE(tips->IsVisible());
    EXPECT_EQ(tips->GetText(), u"已复制");
  }
  EXPECT_FALSE(Closed());
  EXPECT_TRUE(w->IsVisible());
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
}

TEST_F(ResponseTest, InsertClicksIntoChatWindowsAndActivatesOthersBeforePasting) {
  struct Case {
    std::string cls;
    bool clicks;
  };
  for (const Case& c : {Case{"WeWorkWindow", true}, Case{"StandardFrame_DingTalk", true}, Case{"Gedit", false},
                        Case{"WeWorkWindowX", false}}) {
    SCOPED_TRACE(c.cls);
    FakeWindow fw;
    fw.cls = c.cls;
    fw.rect = {200, 100, 1200, 900};
    host.source = desktop.AddWindow(fw);
    desktop.SetForeground(0);
    desktop.ClearSentKeys();
    host.closedResponses.clear();
    host.hideToolbar = 0;
    const size_t callsBefore = desktop.Calls().size();

    CResponseWnd* w = OpenReply(u"插入的回复");
    Click(w, "inject");
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(host.hideToolbar, 1);
    EXPECT_EQ(desktop.GetText(), u"插入的回复");

    std::vector<std::string> calls = desktop.Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(callsBefore));
    const std::string joined = [&] {
      std::string s;
      for (auto& x : calls) s += x + ";";
      return s;
    }();
    if (c.clicks) {
      // 66 % of the width, 100 pixels above the bottom.
      EXPECT_NE(joined.find("MoveMouse 860,800"), std::string::npos) << joined;
      EXPECT_EQ(joined.find("Activate"), std::string::npos) << joined;
    } else {
      EXPECT_NE(joined.find("Activate " + std::to_string(host.source)), std::string::npos) << joined;
      EXPECT_EQ(joined.find("MoveMouse"), std::string::npos) << joined;
      EXPECT_EQ(desktop.Window(host.source).pasted, (std::vector<std::u16string>{u"插入的回复"}));
    }
    const std::vector<std::pair<uint32_t, bool>> paste = {{0x11, true}, {0x56, true}, {0x56, false}, {0x11, false}};
    EXPECT_EQ(desktop.SentKeys(), paste);
  }
}

TEST_F(ResponseTest, EveryWayOfClosingSetsTheReplyCancelFlag) {
  const std::function<void(CResponseWnd*)> ways[] = {
      [&](CResponseWnd* w) { Click(w, "close"); },
      [&](CResponseWnd* w) { QTest::keyClick(w->NativeWidget(), Qt::Key_Escape); },
      [&](CResponseWnd* w) { w->NativeWidget()->close(); },  // the window manager's close
  };
  for (const auto& close : ways) {
    SetReplyCancel(false);
    host.closedResponses.clear();
    CResponseWnd* w = OpenReply(u"回复");
    const WindowHandle h = handle;
    desktop.SetClipboardContent({{{"text/plain", "before"}}});
    close(w);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_TRUE(IsReplyCancelled());
    EXPECT_EQ(host.closedResponses, std::vector<WindowHandle>{h});
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(desktop.GetText(), u"before");  // closing copies nothing
    EXPECT_EQ(host.hideToolbar, 0);
  }
  SetReplyCancel(false);
}

TEST_F(ResponseTest, OnlyTheFirstOfTwoDpiChangesWithinASecondIsTaken) {
  // The last time a change was taken is kept per window class for the
  // process: every run starts well after the previous one.
  static int64_t base = 5000;
  base += 1000;
  int64_t now = base;
  SetClockForTests([&] { return now; });
  CResponseWnd* w = OpenReply(u"回复");
  const kit::WinRect before = w->GetWindowRect();
  ASSERT_TRUE(PostMessage(handle, WM_DPICHANGED, 192));
  Pump();
  EXPECT_EQ(w->GetDPI(), 192);
  EXPECT_EQ(w->GetWindowRect(), before);  // size and place stay
  now += 1;
  ASSERT_TRUE(PostMessage(handle, WM_DPICHANGED, 144));
  Pump();
  EXPECT_EQ(w->GetDPI(), 192);
  now += 1;
  ASSERT_TRUE(PostMessage(handle, WM_DPICHANGED, 120));
  Pump();
  EXPECT_EQ(w->GetDPI(), 120);
  SetClockForTests(nullptr);
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
}

TEST_F(ResponseTest, ThemeRecoloursTheWindow) {
  CResponseWnd* w = OpenReply(u"回复");
  for (int mode : {0, 1}) {
    w->OnSkinChanged(mode);
    EXPECT_EQ(w->FindControl("background")->GetBkColor(), Argb(mode ? 0xFFFFFFFF : 0xFF1F2838));
    EXPECT_EQ(w->FindControl("text")->GetTextColor(), Argb(mode ? 0xFF1F2838 : 0xFFE4E5E7));
    EXPECT_EQ(w->GetShadowImage(), mode ? "images/light/shadow.png" : "images/dark/shadow.png");
  }
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
}

TEST_F(ResponseTest, LineBreaksAndSurrogatePairsSurviveStreaming) {
  // CR LF is one break (not two paragraphs); a character outside the BMP
  // arrives whole, also when its halves come in separate pieces.
  CResponseWnd* w = OpenReply(u"第一行\r\n第二行");
  for (const std::u16string piece : {u"\r\n第三行", u"\U0001F600", u"\xD83D", u"\xDE00"})
    ASSERT_TRUE(PostPayload<std::u16string>(handle, WM_RESPONSE_APPEND_TEXT, piece));
  Pump();
  EXPECT_EQ(w->GetResponseText(), u"第一行\n第二行\n第三行\U0001F600\U0001F600");
  w->Close();
  ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
}
