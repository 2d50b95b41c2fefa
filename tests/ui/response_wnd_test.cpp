// The reply window: sizing, streamed growth, copy, insert, closing, DPI.
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <cmath>

#include "service/reply_cancel.h"
#include "tests/ui/ui_test_util.h"
#include "ui/response_wnd.h"
#include "ui/text_measure.h"
#include "ui/ui_testing.h"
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
  qv::Rect r = w->GetWindowRect();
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
}

TEST_F(ResponseTest, StreamedTextGrowsTheWindowInStepsUpToTheCap) {
  CResponseWnd* w = OpenReply(u"好的");
  std::vector<int> heights{w->GetWindowRect().Height()};
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(PostPayload<WM_RESPONSE_APPEND_TEXT>(handle, u"\n这是流式回复的一行"));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
}

// Near the bottom of the work area the window grows upwards: next to its
// toolbar it moves above the toolbar (never over it); without a toolbar on
// screen its bottom stays on the work area's edge.
TEST_F(ResponseTest, AtTheBottomOfTheWorkAreaTheWindowGrowsUpwards) {
  struct Case {
    const char* what;
    qv::Rect toolbar;
    bool toolbarShown;
    int bottom;  // where the grown window ends
  };
  // The second toolbar sits left of every monitor: its work area is that of
  // the nearest monitor.
  const Case cases[] = {{"on the monitor", {600, 880, 820, 928}, true, 880 - 12},
                        {"off every work area", {-400, 880, -180, 928}, true, 880 - 12},
                        {"toolbar hidden", {600, 880, 820, 928}, false, 1040}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.toolbar = c.toolbar;
    host.mainVisible = c.toolbarShown;
    host.closedResponses.clear();
    CResponseWnd* w = OpenReply(u"好的");
    const int top0 = w->GetWindowRect().top;
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(PostPayload<WM_RESPONSE_APPEND_TEXT>(handle, u"\n向上生长的一行"));
      Pump();
      const qv::Rect r = w->GetWindowRect();
      if (c.toolbarShown) {
        ASSERT_TRUE(r.bottom <= c.toolbar.top || r.top >= c.toolbar.bottom) << i;
      }
    }
    const qv::Rect r = w->GetWindowRect();
    EXPECT_GT(r.Height(), 100);
    EXPECT_LT(r.top, top0);
    EXPECT_EQ(r.bottom, c.bottom);
    w->Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
  }
  host.mainVisible = true;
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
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

// The host is told of every close (it cancels the reply the window showed).
TEST_F(ResponseTest, EveryWayOfClosingTellsTheHost) {
  const std::function<void(CResponseWnd*)> ways[] = {
      [&](CResponseWnd* w) { Click(w, "close"); },
      [&](CResponseWnd* w) { QTest::keyClick(w->NativeWidget(), Qt::Key_Escape); },
      [&](CResponseWnd* w) { w->NativeWidget()->close(); },  // the window manager's close
  };
  for (const auto& close : ways) {
    host.closedResponses.clear();
    CResponseWnd* w = OpenReply(u"回复");
    const WindowHandle h = handle;
    desktop.SetClipboardContent({{{"text/plain", "before"}}});
    close(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
    EXPECT_EQ(host.closedResponses, std::vector<WindowHandle>{h});
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(desktop.GetText(), u"before");  // closing copies nothing
    EXPECT_EQ(host.hideToolbar, 0);
  }
}

TEST_F(ResponseTest, OnlyTheFirstOfTwoDpiChangesWithinASecondIsTaken) {
  // The last time a change was taken is kept per window class for the
  // process: every run starts well after the previous one.
  static int64_t base = 5000;
  base += 1000;
  int64_t now = base;
  SetClockForTests([&] { return now; });
  CResponseWnd* w = OpenReply(u"回复");
  const qv::Rect before = w->GetWindowRect();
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
}

TEST_F(ResponseTest, LineBreaksAndSurrogatePairsSurviveStreaming) {
  // CR LF is one break (not two paragraphs); a character outside the BMP
  // arrives whole, also when its halves come in separate pieces.
  CResponseWnd* w = OpenReply(u"第一行\r\n第二行");
  for (const std::u16string piece : {u"\r\n第三行", u"\U0001F600", u"\xD83D", u"\xDE00"})
    ASSERT_TRUE(PostPayload<WM_RESPONSE_APPEND_TEXT>(handle, piece));
  Pump();
  EXPECT_EQ(w->GetResponseText(), u"第一行\n第二行\n第三行\U0001F600\U0001F600");
  w->Close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
}

// A reply of millions of characters (one huge piece, or one huge answer)
// must not freeze the program: what is shown is cut with a note, and the
// text goes into the field a piece an event-loop turn.
TEST_F(ResponseTest, AHugeReplyIsCutWithANoteAndLaidOutPieceByPiece) {
  const std::u16string huge(3 * kMaxReplyUnits, u'字');
  const std::u16string note(kReplyCutNote);
  CResponseWnd* w = OpenReply(u"开始");
  Message m = MakeMessage(MessageFor<WM_RESPONSE_APPEND_TEXT>(), huge);
  ASSERT_TRUE(w->HandleCustomMessage(m));
  EXPECT_LE(w->GetResponseText().size(), 2 + kReplyPieceUnits);  // one piece this turn
  const size_t full = kMaxReplyUnits + note.size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->GetResponseText().size() >= full; }, 120000));
  std::u16string text = w->GetResponseText();
  EXPECT_EQ(text.size(), full);
  EXPECT_EQ(text.substr(0, 3), u"开始字");
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  // Nothing more is taken once the note is there.
  ASSERT_TRUE(PostPayload<WM_RESPONSE_APPEND_TEXT>(handle, u"更多"));
  Pump();
  EXPECT_EQ(w->GetResponseText().size(), full);

  // A whole answer of that size: the same bound, the window at its cap.
  w->SetResponseText(huge);
  EXPECT_LE(w->GetResponseText().size(), kReplyPieceUnits);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->GetResponseText().size() >= full; }, 120000));
  text = w->GetResponseText();
  EXPECT_EQ(text.size(), full);
  EXPECT_EQ(text.substr(text.size() - note.size()), note);
  EXPECT_EQ(w->GetWindowRect().Height(), 480);
  w->Close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
}

// --- A long reply streamed unit by unit -------------------------------------
// The text field keeps a growing paragraph cut into short blocks (soft
// breaks) so that each unit lays out little. What the user sees and copies
// must be what the unbroken paragraph gives.

namespace {

std::u16string Repeat(std::u16string_view piece, size_t units) {
  std::u16string s;
  while (s.size() < units) s += piece;
  s.resize(units);
  return s;
}

// The text of every visual line, top to bottom; a line separator (a line
// break kept inside a block) is not part of what a line shows.
std::vector<QString> VisualLines(QTextEdit* edit) {
  QTextDocument* doc = edit->document();
  doc->documentLayout()->documentSize();  // finishes a lazy layout
  std::vector<QString> lines;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    const QTextLayout* l = b.layout();
    for (int i = 0; l && i < l->lineCount(); ++i) {
      QString t = b.text().mid(l->lineAt(i).textStart(), l->lineAt(i).textLength());
      t.remove(QChar::LineSeparator);
      lines.push_back(t);
    }
  }
  return lines;
}

struct StreamCase {
  const char* what;
  std::u16string first;   // the text the window opens with
  std::u16string stream;  // sent one UTF-16 unit a message
};

std::vector<StreamCase> StreamCases() {
  // A character outside the BMP every 7 units: some land at a cut, and
  // their halves come in separate messages.
  std::u16string emoji;
  for (int i = 0; emoji.size() < 700; ++i) emoji += (i % 6 == 5) ? u"\U0001F600" : u"回复";
  return {
      {"Chinese paragraph", u"好的", Repeat(u"感谢您的邀请，周五下午三点我可以参加会议，届时会准备好汇报材料。", 900)},
      {"English paragraph", u"Sure", Repeat(u" Thank you for the invitation, I can attend on Friday at three.", 1500)},
      {"surrogate pairs", u"", emoji},
      {"paragraphs and empty lines", u"第一段",
       u"\n" + Repeat(u"第二段的内容很长没有空格", 200) + u"\n\n" + Repeat(u"third paragraph words ", 300) + u"\n" +
           Repeat(u"末段", 120)},
  };
}

struct StreamRun {
  std::vector<int> heights;  // after every message that changed it
  std::vector<QString> lines;
  std::u16string text, copied, selectionCopied;
};

}  // namespace

class ResponseStreamTest : public ResponseTest {
 protected:
  // Streams the case into a fresh window, with the field's stream wrapping
  // on (the window's own setting) or off (every paragraph one block).
  StreamRun Run(const StreamCase& c, bool streamWrap, int dpiAfter = 0) {
    StreamRun run;
    host.closedResponses.clear();
    CResponseWnd* w = OpenReply(c.first);
    auto* field = w->FindControl<kit::RichEdit>("text");
    EXPECT_TRUE(field->IsStreamWrap());
    field->SetStreamWrap(streamWrap);
    run.heights.push_back(w->GetWindowRect().Height());
    for (size_t i = 0; i < c.stream.size(); ++i) {
      EXPECT_TRUE(PostPayload<WM_RESPONSE_APPEND_TEXT>(handle, c.stream.substr(i, 1)));
      if (i % 16 == 15 || i + 1 == c.stream.size()) Pump();
      if (w->GetWindowRect().Height() != run.heights.back()) run.heights.push_back(w->GetWindowRect().Height());
    }
    if (dpiAfter) {
      static int64_t base = 100000;
      base += 1000;
      SetClockForTests([] { return base; });
      EXPECT_TRUE(PostMessage(handle, WM_DPICHANGED, static_cast<WPARAM>(dpiAfter)));
      Pump();
      SetClockForTests(nullptr);
      EXPECT_EQ(w->GetDPI(), dpiAfter);
    }
    QTextEdit* edit = field->Editor();
    run.lines = VisualLines(edit);
    run.text = w->GetResponseText();
    Click(w, "copy");
    run.copied = desktop.GetText();
    // A selection made with the mouse, copied with Ctrl+C: from the middle
    // of the first visible line down to the middle of the last one.
    QGuiApplication::clipboard()->clear();
    QWidget* view = edit->viewport();
    const QPoint from(view->width() / 2, 4), to(view->width() / 2, view->height() - 4);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    run.selectionCopied = QGuiApplication::clipboard()->text().toStdU16String();
    w->Close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Closed(); }, 10000));
    return run;
  }
};

TEST_F(ResponseStreamTest, ALongReplyReadsWrapsAndGrowsAsTheUnbrokenText) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.what);
    const std::u16string all = c.first + c.stream;
    const StreamRun cut = Run(c, true), whole = Run(c, false);
    EXPECT_EQ(cut.text, all);
    EXPECT_EQ(cut.copied, all);
    // The selection is a run of the text as sent: no break added at a cut,
    // nothing lost there.
    EXPECT_GT(cut.selectionCopied.size(), 40u);
    EXPECT_NE(all.find(cut.selectionCopied), std::u16string::npos)
        << QString::fromStdU16String(cut.selectionCopied).toStdString();
    EXPECT_EQ(cut.lines, whole.lines);
    EXPECT_EQ(cut.heights, whole.heights);
    EXPECT_GE(cut.heights.size(), 4u) << "the window should grow several steps";
    EXPECT_EQ(cut.heights.back(), 480);
  }
}

TEST_F(ResponseStreamTest, AfterADpiChangeTheTextWrapsAnewAndReadsTheSame) {
  const std::vector<StreamCase> cases = StreamCases();
  for (const StreamCase& c : {cases[0], cases[1], cases[3]}) {
    SCOPED_TRACE(c.what);
    const StreamRun cut = Run(c, true, 144), whole = Run(c, false, 144);
    EXPECT_EQ(cut.text, c.first + c.stream);
    EXPECT_EQ(cut.copied, c.first + c.stream);
    EXPECT_EQ(cut.lines, whole.lines);
  }
}
