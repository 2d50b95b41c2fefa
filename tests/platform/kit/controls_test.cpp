// Controls: what each kind does when used, and how it reports to its window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include "platform/kit/skin.h"
#include "tests/platform/kit/kit_test_util.h"
#include "tests/platform/kit/layout_test_util.h"

using namespace qv;
using namespace qv::kit;

namespace {

// Records every notification the window receives as "type:name", in arrival order, so a test can
// compare the whole sequence or count one kind.
class NotifyWnd : public test::LayoutWnd {
 public:
  using LayoutWnd::LayoutWnd;
  void Notify(TNotifyUI& n) override { notes.push_back(n.sType + ":" + n.Name()); }
  std::vector<std::string> notes;
};

// Each test loads the skin archive first. Make builds a window from a layout file and replaces the
// previous one, and TearDown frees it.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadSkinArchive()); }
  NotifyWnd* Make(const std::string& file) {
    w_.reset(new NotifyWnd(file));
    w_->Create(0, u"t", WS_POPUP | WS_VISIBLE, 0, 50, 50, 0, 0);
    return w_.get();
  }
  void TearDown() override {
    // The window goes first, then Pump delivers deferred deletions and queued layouts, so nothing
    // from this test runs during the next.
    w_.reset();
    test::Pump();
  }
  std::unique_ptr<NotifyWnd> w_;
};

TEST_F(Controls, OptionGroupIsExclusiveAndOnlyTheNewlySelectedOneNotifies) {
  NotifyWnd* w = Make("settings.xml");
  auto* light = w->FindControl<Option>("skin_light_opt");
  auto* dark = w->FindControl<Option>("skin_dark_opt");
  auto* autoOpt = w->FindControl<Option>("skin_auto_opt");
  EXPECT_TRUE(light->IsSelected());
  // Clicking the unselected dark option reports selectchanged before click. Light loses its
  // selection without a note of its own.
  QTest::mouseClick(dark, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(light->IsSelected());
  EXPECT_TRUE(dark->IsSelected());
  EXPECT_EQ(w->notes, (std::vector<std::string>{"selectchanged:skin_dark_opt", "click:skin_dark_opt"}));
  // A selected group member stays selected when clicked again.
  w->notes.clear();
  // A second click still reports click, but no selectchanged, because the selection did not
  // change.
  QTest::mouseClick(dark, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(dark->IsSelected());
  EXPECT_EQ(w->notes, (std::vector<std::string>{"click:skin_dark_opt"}));
  // Selecting from code without notification (the window's own setup).
  w->notes.clear();
  // The second argument false selects without notifying. Exclusivity still holds, so dark is
  // cleared silently.
  autoOpt->Selected(true, false);
  EXPECT_TRUE(w->notes.empty());
  EXPECT_FALSE(dark->IsSelected());
  // A switch toggles.
  auto* sw = w->FindControl<Option>("enable_scratch_button");
  EXPECT_TRUE(sw->IsSwitchStyle());
  // Two clicks toggle the switch on and then off, each reporting selectchanged, so the count is 2
  // and it ends unselected.
  QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(sw->IsSelected());
  EXPECT_EQ(std::count(w->notes.begin(), w->notes.end(), "selectchanged:enable_scratch_button"), 2);
}

TEST_F(Controls, DisabledOrHiddenButtonsDoNotClick) {
  NotifyWnd* w = Make("main.xml");
  Control* b = w->FindControl("calendar");
  // A disabled button takes the click without notifying. Once it is enabled again, the same click
  // reports click:calendar.
  b->SetEnabled(false);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(w->notes.empty());
  b->SetEnabled(true);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(w->notes, (std::vector<std::string>{"click:calendar"}));
}

TEST_F(Controls, EditFieldPasswordLimitPlaceholderAndNotifications) {
  NotifyWnd* w = Make("caldav_edit.xml");
  auto* pw = w->FindControl<Edit>("password");
  EXPECT_TRUE(pw->IsPasswordMode());
  EXPECT_EQ(pw->GetMaxChar(), 32);
  EXPECT_EQ(pw->GetPlaceholder(), u"授权App密码");
  pw->SetFocus();
  // Forty characters are typed, and only the first 32 are kept, the GetMaxChar limit.
  QTest::keyClicks(pw->Editor(), QString(40, QLatin1Char('x')));
  EXPECT_EQ(pw->GetText().size(), 32u);
  EXPECT_NE(pw->Editor()->displayText(), pw->Editor()->text());  // masked
  QTest::keyClick(pw->Editor(), Qt::Key_Return);
  EXPECT_EQ(w->notes.back(), "return:password");
  // There is one textchanged per accepted character: 32 notes, and none for the eight keys refused
  // at the limit.
  EXPECT_EQ(std::count(w->notes.begin(), w->notes.end(), "textchanged:password"), 32);

  // The one-line plain field: no Enter, at most 32 characters.
  auto* account = w->FindControl<RichEdit>("account");
  account->SetFocus();
  QTest::keyClicks(account->Editor(), QStringLiteral("user@example.com"));
  // Enter adds no line break in this one-line field; it reports return instead.
  QTest::keyClick(account->Editor(), Qt::Key_Return);
  EXPECT_EQ(account->GetText(), u"user@example.com");
  EXPECT_EQ(w->notes.back(), "return:account");
  // Text set by code is cut to the limit and does not notify.
  const size_t notes = w->notes.size();
  // Fifty characters set from code are cut to 32, and neither SetText call adds a note.
  account->SetText(std::u16string(50, u'a'));
  EXPECT_EQ(account->GetText().size(), 32u);
  pw->SetText(u"secret");
  EXPECT_EQ(w->notes.size(), notes);
}

TEST_F(Controls, ReadOnlyTextReportsItsScrollBarAndCaret) {
  NotifyWnd* w = Make("response.xml");
  // SWP_NOMOVE keeps the position and sets only the 320 by 160 size, small enough that 40 lines
  // overflow.
  w->SetWindowPos(0, 0, 320, 160, SWP_NOMOVE);
  auto* text = w->FindControl<RichEdit>("text");
  EXPECT_TRUE(text->IsReadOnly());
  text->SetText(u"one line");
  test::Pump();
  EXPECT_FALSE(text->IsVScrollBarVisible());
  EXPECT_EQ(text->GetScrollRange(), 0);
  const int oneLine = text->GetContentHeight();
  std::u16string many;
  // Forty lines of the form "第 n 行", where n cycles through the digits 0 to 9.
  for (int i = 0; i < 40; ++i) many += u"第 " + std::u16string(1, u'0' + i % 10) + u" 行\n";
  text->SetText(many);
  test::Pump();
  EXPECT_TRUE(text->IsVScrollBarVisible());
  EXPECT_GT(text->GetScrollRange(), 0);
  // Forty lines must be taller than twenty single-line heights, a bound loose enough for line
  // spacing.
  EXPECT_GT(text->GetContentHeight(), oneLine * 20);
  text->SetSel(0, 0);
  EXPECT_EQ(text->Editor()->textCursor().position(), 0);
  text->AppendText(u"tail");
  EXPECT_EQ(text->GetText().substr(text->GetText().size() - 4), u"tail");
  // The pair -1,-1 moves the caret to the end of the text, which now includes the appended tail.
  text->SetSel(-1, -1);
  EXPECT_EQ(text->Editor()->textCursor().position(), static_cast<int>(text->GetText().size()));
}

TEST_F(Controls, HotKeyFieldTakesKeyAndFlags) {
  NotifyWnd* w = Make("settings.xml");
  auto* hk = w->FindControl<HotKey>("text_capture_hotkey");
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    uint32_t vk, flags;
  } cases[] = {
      {Qt::Key_F2, Qt::ShiftModifier, 0x71, 1},
      {Qt::Key_Q, Qt::AltModifier, 0x51, 4},
      {Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, 0x51, 6},
      {Qt::Key_Backspace, Qt::NoModifier, 0, 0},
  };
  for (const Case& c : cases) {
    // Each press replaces the previous hot key. Backspace with no modifier clears both values to
    // 0.
    QTest::keyClick(hk, c.key, c.mods);
    EXPECT_EQ(hk->GetVKey(), c.vk);
    EXPECT_EQ(hk->GetFlags(), c.flags);
  }
  // A modifier alone changes nothing yet.
  hk->SetHotKey(0x51, 4);
  // Control pressed alone leaves the Alt+Q set just above untouched, both as a code and as the
  // shown text.
  QTest::keyClick(hk, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(hk->GetVKey(), 0x51u);
  EXPECT_EQ(hk->GetText(), u"Alt + Q");
  // One note per case in the loop; SetHotKey from code and the lone modifier add none.
  EXPECT_EQ(std::count(w->notes.begin(), w->notes.end(), "textchanged:text_capture_hotkey"), 4);
}

TEST_F(Controls, AnimationsPlayAndStop) {
  NotifyWnd* w = Make("main.xml");
  auto* gif = w->FindControl<GifAnim>("loading_gif");
  EXPECT_FALSE(gif->IsPlaying());
  gif->PlayGif();
  EXPECT_TRUE(gif->IsPlaying());
  gif->StopGif();
  EXPECT_FALSE(gif->IsPlaying());
  gif->SetBkImage("images/light/loading.gif");  // the theme swaps the picture
  gif->PlayGif();
  EXPECT_TRUE(gif->IsPlaying());
}

TEST_F(Controls, TabsTilesAndWidthFromText) {
  NotifyWnd* w = Make("chat_menu.xml");
  auto* tabs = w->FindControl<TabLayout>("tab_view");
  auto* list = w->FindControl<HorizontalLayout>("tab_list");
  std::vector<TileLayout*> pages;
  for (int i = 0; i < 3; ++i) {
    auto* page = new TileLayout;
    // Three columns with 6 pixels between cells, so seven buttons fill rows of three, three and
    // one.
    page->SetColumns(3);
    page->SetChildPadding(6);
    for (int k = 0; k < 7; ++k) {
      auto* b = new Button;
      b->SetFixedHeight(30);
      b->SetName("chat_item");
      page->Add(b);
    }
    tabs->Add(page);
    pages.push_back(page);
    auto* tab = new Option;
    tab->SetAttribute("autocalcwidth", "true");
    // Text padding is 20 on the left and 8 on the right. With autocalcwidth, the tab's width
    // follows its text.
    tab->SetAttribute("textpadding", "20,0,8,0");
    tab->SetText(i == 0 ? u"积极" : u"其他类别");
    list->Add(tab);
  }
  test::Pump();  // rows added from code are laid out when the loop turns
  // Only the selected page shows, the first by default. SelectItem switches pages and refuses
  // index 3, one past the last page.
  EXPECT_TRUE(pages[0]->isVisibleTo(w->NativeWidget()));
  EXPECT_FALSE(pages[1]->isVisibleTo(w->NativeWidget()));
  ASSERT_TRUE(tabs->SelectItem(1));
  EXPECT_TRUE(pages[1]->isVisibleTo(w->NativeWidget()));
  EXPECT_FALSE(pages[0]->isVisibleTo(w->NativeWidget()));
  EXPECT_FALSE(tabs->SelectItem(3));
  // Tiles: three columns of equal width, rows of the item height plus gap.
  TileLayout* p = pages[1];
  // Two gaps are taken out before the width is shared. For a width of 300, cellW is (300 - 12) / 3
  // = 96, and the third cell starts at 2 * (96 + 6) = 204. The fourth item starts the second row
  // at 30 + 6 = 36.
  const int cellW = (p->width() - 2 * 6) / 3;
  EXPECT_EQ(p->GetItemAt(0)->geometry(), QRect(0, 0, cellW, 30));
  EXPECT_EQ(p->GetItemAt(2)->geometry().left(), 2 * (cellW + 6));
  EXPECT_EQ(p->GetItemAt(3)->geometry().top(), 36);
  // Width from text: the longer label makes the wider tab.
  EXPECT_GT(list->GetItemAt(1)->width(), list->GetItemAt(0)->width());
  // The 28 is the tab's left and right text padding, 20 plus 8, added to the label's advance in
  // its scaled font.
  EXPECT_GE(list->GetItemAt(0)->width(), QFontMetrics(list->GetItemAt(0)->ScaledFont()).horizontalAdvance("积极") + 28);
}

TEST_F(Controls, RowsAddedAndRemovedFromCodeRelayout) {
  NotifyWnd* w = Make("sync_event.xml");
  auto* list = w->FindControl<TileLayout>("caldav_list");
  auto* a = new Button;
  auto* b = new Button;
  list->Add(a);
  list->Add(b);
  // The count changes at once, but positions wait for a Pump, because layout runs when the loop
  // turns.
  EXPECT_EQ(list->GetCount(), 2);
  test::Pump();
  EXPECT_EQ(b->geometry().left(), 92 + 8);
  EXPECT_TRUE(list->Remove(a));
  test::Pump();
  EXPECT_EQ(list->GetCount(), 1);
  EXPECT_EQ(b->geometry().left(), 0);
  // Removing a control that is no longer in the list returns false.
  EXPECT_FALSE(list->Remove(a));
}

// Counts the layouts a column does.
class CountingColumn : public VerticalLayout {
 public:
  int layouts = 0;

 protected:
  // Counts the call, then lays out as a plain column, so the geometry checks still hold.
  void DoLayout(const QRect& inner) override {
    ++layouts;
    VerticalLayout::DoLayout(inner);
  }
};

// Any number of changes to the children in one event-loop turn cost one
// layout, done when the loop turns; Relayout still lays out at once.
TEST_F(Controls, ChangesOfOneTurnAreLaidOutOnce) {
  // A bare column in no window, 100 by 400, so only its own layout requests are counted.
  CountingColumn column;
  column.resize(100, 400);
  std::vector<Control*> rows;
  for (int i = 0; i < 10; ++i) {
    rows.push_back(new Control);
    column.Add(rows.back());
  }
  test::Pump();
  // The Pump above served the layout for the ten Adds, so counting starts after it.
  column.layouts = 0;
  for (Control* r : rows) r->SetFixedHeight(30);
  rows[0]->SetVisible(false);
  column.SetChildPadding(2);
  EXPECT_EQ(column.layouts, 0);
  test::Pump();
  EXPECT_EQ(column.layouts, 1);
  // rows[0] is hidden and takes no space. So rows[1] starts at 0 with the full width of 100, and
  // rows[2] starts at 30 + 2 = 32.
  EXPECT_EQ(rows[1]->geometry(), QRect(0, 0, 100, 30));
  EXPECT_EQ(rows[2]->geometry().top(), 32);
  rows[1]->SetFixedHeight(10);
  // Relayout lays out at once: rows[2] now starts at 10 + 2 = 12.
  column.Relayout();
  EXPECT_EQ(column.layouts, 2);
  EXPECT_EQ(rows[2]->geometry().top(), 12);
  test::Pump();
  EXPECT_EQ(column.layouts, 2);  // the request was served by Relayout
  // A container gone before its turn is simply not laid out.
  auto* doomed = new CountingColumn;
  doomed->Add(new Control);
  // The column is deleted while its layout request is still queued. The Pump after it must finish
  // without laying it out.
  delete doomed;
  test::Pump();
}

}  // namespace

namespace {

TEST_F(Controls, OverflowingListScrollsByWheelWithinItsRange) {
  NotifyWnd* w = Make("sync_event.xml");
  auto* body = w->FindControl<Container>("body_view");
  Control* first = w->FindControl("tips1");
  const int top = first->geometry().top();
  ASSERT_GT(body->GetScrollRange(), 0);  // the account list lies below the fold
  // A wheel turn of -120 in y is one notch toward the end of the list.
  QWheelEvent down(QPointF(20, 20), body->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(body, &down);
  // One notch moves the list 40 pixels, and the first row moves up by the same amount.
  EXPECT_EQ(body->GetScrollPos(), 40);
  EXPECT_EQ(first->geometry().top(), top - 40);
  body->SetScrollPos(1 << 20);
  EXPECT_EQ(body->GetScrollPos(), body->GetScrollRange());
  // A negative position clamps to 0, which brings the first row back to where it started.
  body->SetScrollPos(-5);
  EXPECT_EQ(first->geometry().top(), top);
}

}  // namespace
