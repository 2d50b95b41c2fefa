// The prompt menu: the built-in library, tabs and pages, prompt clicks and
// the focus rule.
#include <QTest>

#include "tests/ui/ui_test_util.h"
#include "ui/chat_menu_wnd.h"
#include "ui/prompt_library.h"
#include "ui/ui_util.h"

using namespace qv;
using namespace qv::ui;
using namespace qv::ui::test;

namespace {

// Gives each test a menu window built on the fixture's `host` and `config`. The tests judge the
// window's end only by whether `handle` is still a window.
class ChatMenuTest : public UiTest {
 protected:
  // The window is never deleted here; each test ends it through CloseAndWait or a prompt click,
  // then waits for IsWindow(handle) to turn false.
  CChatMenuWnd* OpenMenu(std::u16string picture = {}) {
    auto* w = new CChatMenuWnd(host, std::move(picture), config);
    handle = w->Open(96);
    EXPECT_NE(handle, 0u);
    ShowAndActivate(*w);
    Pump();
    return w;
  }
  std::vector<kit::Control*> Children(kit::Container* c) {
    std::vector<kit::Control*> out;
    for (int i = 0; i < c->GetCount(); ++i) out.push_back(c->GetItemAt(i));
    return out;
  }
  // Looks on page `page` of tab_view for a control whose text is `title`, and returns nullptr when
  // none matches.
  kit::Control* Prompt(CChatMenuWnd* w, int page, const std::u16string& title) {
    auto* p = dynamic_cast<kit::Container*>(w->FindControl<kit::TabLayout>("tab_view")->GetItemAt(page));
    for (kit::Control* c : Children(p))
      if (c->GetText() == title) return c;
    return nullptr;
  }
  // WM_CLOSE with 1 is the route that destroys the menu; Escape and the window system's close only
  // hide it (see the last test). The wait allows up to 10 s.
  void CloseAndWait(CChatMenuWnd*) {
    PostMessage(handle, WM_CLOSE, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
  }
  // Zero until OpenMenu stores the handle that Open returns.
  WindowHandle handle = 0;
};

}  // namespace

// 18 + 21 + 29 = 68 prompts. The library is 2961 UTF-16 units with no blank, tab or newline. Icons
// follow category order: 1, 2, 3.
TEST(PromptLibrary, BuiltInLibraryHasThreeCategoriesAnd68Prompts) {
  const std::u16string& text = BuiltInChatData();
  EXPECT_EQ(text.size(), 2961u);
  EXPECT_EQ(text.find_first_of(u" \n\t"), std::u16string::npos);  // compact JSON
  const auto lib = ParsePromptLibrary(text);
  ASSERT_TRUE(lib);
  ASSERT_EQ(lib->size(), 3u);
  EXPECT_EQ((*lib)[0].category, u"积极");
  EXPECT_EQ((*lib)[1].category, u"消极");
  EXPECT_EQ((*lib)[2].category, u"其他");
  EXPECT_EQ((*lib)[0].items.size(), 18u);
  EXPECT_EQ((*lib)[1].items.size(), 21u);
  EXPECT_EQ((*lib)[2].items.size(), 29u);
  EXPECT_EQ((*lib)[2].items.back().title, u"搞笑模仿");
  EXPECT_EQ((*lib)[2].items.back().explan, u"模仿特定人物或风格的夸张表达方式");
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*lib)[i].icon, i + 1);
}

// The array elements 1 and "x" are skipped, leaving 2 categories; the item 3 is skipped as well. A
// missing icon reads 0 and a missing string reads empty. A top-level object or non-JSON text gives
// no library, and icon 4 gives no image.
TEST(PromptLibrary, LenientReadingOfMembersAndElements) {
  const auto lib = ParsePromptLibrary(
      u"[1,\"x\",{\"category\":\"甲\",\"items\":[{\"title\":\"t\"},3,{\"explan\":\"e\"}]},{\"icon\":4}]");
  ASSERT_TRUE(lib);
  ASSERT_EQ(lib->size(), 2u);
  EXPECT_EQ((*lib)[0].icon, 0);
  ASSERT_EQ((*lib)[0].items.size(), 2u);
  EXPECT_EQ((*lib)[0].items[0].explan, u"");
  EXPECT_EQ((*lib)[0].items[1].title, u"");
  EXPECT_EQ((*lib)[1].category, u"");
  EXPECT_FALSE(ParsePromptLibrary(u"{\"category\":\"x\"}"));
  EXPECT_FALSE(ParsePromptLibrary(u"not json"));
  EXPECT_EQ(PromptIconImage(1), "file='images/emoji/happy.png' dest='4,4,24,24'");
  EXPECT_EQ(PromptIconImage(4), "");
}

// Each tab's user data is its index as a string, and only the first tab starts selected. Page 0
// holds the first category's 18 prompts.
TEST_F(ChatMenuTest, BuiltInLibraryGivesThreeTabsAndAThreeColumnGrid) {
  CChatMenuWnd* w = OpenMenu();
  auto* tabs = w->FindControl<kit::Container>("tab_list");
  auto* pages = w->FindControl<kit::TabLayout>("tab_view");
  ASSERT_EQ(tabs->GetCount(), 3);
  ASSERT_EQ(pages->GetCount(), 3);
  const std::u16string names[] = {u"积极", u"消极", u"其他"};
  for (int i = 0; i < 3; ++i) {
    auto* tab = dynamic_cast<kit::Option*>(tabs->GetItemAt(i));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->GetText(), names[i]);
    EXPECT_EQ(tab->IsSelected(), i == 0);
    EXPECT_EQ(tab->GetUserData(), std::to_string(i));
    EXPECT_FALSE(tab->GetNormalImage().empty());
  }
  EXPECT_EQ(pages->GetCurSel(), 0);
  auto* page = dynamic_cast<kit::TileLayout*>(pages->GetItemAt(0));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetCount(), 18);
  EXPECT_EQ(page->GetColumns(), 3);
  // Three to a row: the fourth button starts the second row under the first.
  const QRect first = page->GetItemAt(0)->geometry(), second = page->GetItemAt(1)->geometry(),
              fourth = page->GetItemAt(3)->geometry();
  EXPECT_EQ(second.top(), first.top());
  EXPECT_GT(second.left(), first.left());
  EXPECT_EQ(fourth.left(), first.left());
  EXPECT_GT(fourth.top(), first.top());
  kit::Control* friendly = page->GetItemAt(0);
  EXPECT_EQ(friendly->GetText(), u"友好");
  EXPECT_EQ(friendly->GetToolTip(), u"表达亲近和善意的态度");
  EXPECT_EQ(friendly->GetName(), "chat_item");

  // Choosing the third tab shows its page.
  QTest::mouseClick(tabs->GetItemAt(2), Qt::LeftButton);
  Pump();
  EXPECT_EQ(pages->GetCurSel(), 2);
  EXPECT_FALSE(dynamic_cast<kit::Option*>(tabs->GetItemAt(0))->IsSelected());
  CloseAndWait(w);
}

// Icon 4 gives an empty image while icon 2 gives the "puzzled" picture. A category without items
// still gets a tab. The object case opens a menu with zero tabs rather than failing.
TEST_F(ChatMenuTest, AnIconOutsideOneToThreeShowsNoPictureAndANonArrayNoTabs) {
  config.SetChatData(u"[{\"category\":\"甲\",\"icon\":4,\"items\":[]},{\"category\":\"乙\",\"icon\":2}]");
  CChatMenuWnd* w = OpenMenu();
  auto* tabs = w->FindControl<kit::Container>("tab_list");
  ASSERT_EQ(tabs->GetCount(), 2);
  EXPECT_EQ(tabs->GetItemAt(0)->GetNormalImage(), "");
  EXPECT_NE(tabs->GetItemAt(1)->GetNormalImage().find("puzzled"), std::string::npos);
  CloseAndWait(w);

  config.SetChatData(u"{\"category\":\"甲\"}");
  w = OpenMenu();
  EXPECT_EQ(w->FindControl<kit::Container>("tab_list")->GetCount(), 0);
  CloseAndWait(w);
}

// The request pairs the host's current text with the prompt as "title(explan)". Busy is set
// exactly once, and with no picture nothing is recognised.
TEST_F(ChatMenuTest, ClickingAPromptSendsTheReplyRequestAndCloses) {
  CChatMenuWnd* w = OpenMenu();
  QTest::mouseClick(Prompt(w, 0, u"友好"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
  ASSERT_EQ(host.chatReplies.size(), 1u);
  EXPECT_EQ(host.chatReplies[0].first, u"今天下午三点开会");
  EXPECT_EQ(host.chatReplies[0].second, u"友好(表达亲近和善意的态度)");
  EXPECT_EQ(host.busyCalls, std::vector<bool>{true});
  EXPECT_TRUE(host.recognitions.empty());
}

// With a picture, the prompt is parked on the host and recognition of that path is started instead
// of a reply.
TEST_F(ChatMenuTest, AfterACaptureThePictureIsRecognisedFirst) {
  CChatMenuWnd* w = OpenMenu(u"/tmp/quorvane.jpg");
  QTest::mouseClick(Prompt(w, 1, u"挑刺"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
  EXPECT_EQ(host.pendingPrompt, u"挑刺(故意找出对方观点或行为中的具体问题或不足)");
  ASSERT_EQ(host.recognitions.size(), 1u);
  EXPECT_EQ(host.recognitions[0].first, u"/tmp/quorvane.jpg");
  EXPECT_EQ(host.recognitions[0].second, 3029u);
  EXPECT_TRUE(host.chatReplies.empty());  // the reply waits for the recognised text
  EXPECT_TRUE(host.busy);
}

// The first case shows the sign-in check coming before the busy check. In every case busy ends as
// it started. A fresh FakeHost per case keeps notices from one case out of the next.
TEST_F(ChatMenuTest, RefusedClicksLeaveTheMenuOpen) {
  struct Case {
    const char* what;
    bool signedIn, busy, input;
    int64_t recognise;
    std::u16string picture;
    std::vector<std::u16string> notices;
    bool busyAfter;
  };
  const Case cases[] = {
      {"not signed in (even while busy)",
       false,
       true,
       true,
       7,
       u"",
       {u"AI 回复功能仅对Quorvane注册会员开放。\n如果您已经注册账号，请先登录。"},
       true},
      {"busy", true, true, true, 7, u"", {u"请等待当前操作完成"}, true},
      {"no current text", true, false, false, 7, u"", {}, false},
      {"no recognition provider yet", true, false, true, -2, u"/tmp/q.jpg", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host = FakeHost{};
    host.signedIn = c.signedIn;
    host.busy = c.busy;
    host.checkInput = c.input;
    host.recogniseResult = c.recognise;
    CChatMenuWnd* w = OpenMenu(c.picture);
    QTest::mouseClick(Prompt(w, 0, u"热情"), Qt::LeftButton);
    Pump();
    EXPECT_TRUE(IsWindow(handle));
    EXPECT_EQ(host.responses, c.notices);
    EXPECT_TRUE(host.chatReplies.empty());
    EXPECT_EQ(host.busy, c.busyAfter);
    CloseAndWait(w);
  }
}

// The trace key is viewType*10 + mainVisible, so the cases read as 1, 11 and 0. Only view type 0
// with the main window visible survives the deactivation.
TEST_F(ChatMenuTest, LosingTheFocusClosesTheMenuOnlyOverTheBallOrWithoutMainWindow) {
  struct Case {
    int viewType;
    bool mainVisible;
    bool closes;
  };
  for (const Case& c : {Case{0, true, false}, Case{1, true, true}, Case{0, false, true}}) {
    SCOPED_TRACE(c.viewType * 10 + c.mainVisible);
    config.SetViewType(c.viewType, false);
    host.mainVisible = c.mainVisible;
    CChatMenuWnd* w = OpenMenu();
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(w->NativeWidget(), &deactivate);
    Pump();
    EXPECT_EQ(!IsWindow(handle), c.closes);
    if (IsWindow(handle)) {
      // WM_ACTIVATE with an active state changes nothing either.
      PostMessage(handle, WM_ACTIVATE, 1);
      Pump();
      EXPECT_TRUE(IsWindow(handle));
      CloseAndWait(w);
    }
  }
}

TEST_F(ChatMenuTest, EscapeAndTheSystemCloseOnlyHideTheMenu) {
  // With view type 0 and the main window visible, the previous test shows that deactivation leaves
  // the menu open. That lets hiding be checked without the window closing.
  config.SetViewType(0, false);  // over the ball, hiding would end in the focus rule's close
  CChatMenuWnd* w = OpenMenu();
  QTest::keyClick(w->NativeWidget(), Qt::Key_Escape);
  Pump();
  ASSERT_TRUE(IsWindow(handle));
  EXPECT_FALSE(w->IsVisible());
  // A hidden menu can be shown again, and CloseAndWait still destroys it afterwards.
  ShowAndActivate(*w);
  w->NativeWidget()->close();
  Pump();
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_FALSE(w->IsVisible());
  CloseAndWait(w);
}
