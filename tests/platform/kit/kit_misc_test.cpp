// Bad layouts, the theme manager, the popup menu, DPI rules and windows
// without a compositor.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "platform/core/queue_sink.h"
#include "platform/kit/builder.h"
#include "platform/kit/control.h"
#include "platform/kit/layout_xml.h"
#include "platform/kit/popup_menu.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "tests/platform/kit/kit_test_util.h"
#include "tests/platform/kit/layout_test_util.h"

using namespace qv;
using namespace qv::kit;

namespace {

// Creates missing parent folders, then writes the bytes. If the open fails, the ASSERT returns
// from this helper only and marks the test failed.
void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// True when any collected diagnostic contains needle as a substring, so a message can be matched
// without its exact surroundings.
bool HasDiag(const std::string& needle) {
  for (const auto& d : KitDiagnostics())
    if (d.find(needle) != std::string::npos) return true;
  return false;
}

// Writes a skin folder of faulty files into a temporary folder, one kind of fault per file, and
// loads it as the skin. TearDown unloads it so later tests do not see it.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QString root = dir_.path();
    // Font 114 writes bold as "1" and italic as "true". Font 7 gives its size with a unit, which
    // does not parse.
    WriteFile(root + "/font.xml",
              "<Fonts><Font id=\"14\" name=\"x\" size=\"14\"/>\n"
              "<Font id=\"114\" name=\"x\" size=\"14\" bold=\"1\" italic=\"true\"/>\n"
              "<Font id=\"7\" size=\"7pt\"/></Fonts>");
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QDir().mkpath(root + "/images");
    ASSERT_TRUE(img.save(root + "/images/ok.png"));
    WriteFile(root + "/bad.xml",
              "<Window size=\"100,50\" bogus=\"1\">\n"
              "  <HorizontalLayout name=\"row\">\n"
              "    <Label name=\"a\" text=\"A\" font=\"99\"/>\n"
              "    <Blink name=\"b\"><Label name=\"inside\"/></Blink>\n"
              "    <Button name=\"c\" wobble=\"3\" normalimage=\"images/none.png\"/>\n"
              "    <Label name=\"d\" bkcolor=\"#XYZ\"\n"
              "           padding=\"1,2\"/>\n"
              "    <Button name=\"e\" normalimage=\"file='images/ok.png' dest='1,1,3,3'\"/>\n"
              "  </HorizontalLayout>\n"
              "</Window>\n");
    // Numbers with a letter O for zero, a unit, empty text, or surrounding spaces.
    WriteFile(root + "/numbers.xml",
              "<Window size=\"100,50\" caption=\"2O\">\n"
              "  <Font id=\"30\" name=\"y\" size=\"9\" bold=\"1\"/>\n"
              "  <HorizontalLayout name=\"row\" childpadding=\"4px\">\n"
              "    <Label name=\"a\" width=\"40\" height=\"\" font=\"12a\"/>\n"
              "    <Label name=\"b\" width=\"4O\" minwidth=\"x\" height=\" 20 \"/>\n"
              "  </HorizontalLayout>\n"
              "</Window>\n");
    WriteFile(root + "/broken.xml",
              "<Window size=\"100,50\">\n"
              "  <VerticalLayout name=\"v\">\n"
              "    <Label name=\"x\"/>\n"
              "    <Label name=\"y\" text=\"unterminated></VerticalLayout>\n");
    QByteArray deep;
    // Two hundred nested layouts, none of them closed.
    for (int i = 0; i < 200; ++i) deep += "<VerticalLayout>";
    WriteFile(root + "/deep.xml", "<Window>" + deep);
    WriteFile(root + "/empty.xml", "");
    // The explicit length keeps the leading zero byte, so all ten bytes are written.
    WriteFile(root + "/garbage.xml", QByteArray("\x00\xff\xfe<<>>&&;\x01", 10));
    WriteFile(root + "/custom.xml",
              "<Window><VerticalLayout name=\"list\"><CalDavItem name=\"row1\" userdata=\"2\"/>"
              "<CalDavItem name=\"row2\"/></VerticalLayout></Window>");
    WriteFile(root + "/row.xml",
              "<Window><HorizontalLayout name=\"container\" width=\"92\" height=\"36\">"
              "<Button name=\"item_button\" text=\"Outlook\"/></HorizontalLayout></Window>");
    WriteFile(root + "/language/xx.xml", "<Language><Text name=\"a\" text=\"译文\"/></Language>");
    // A picture path that climbs out of the skin folder.
    WriteFile(root + "/escape.xml", "<Window><Control bkimage=\"../../etc/passwd\"/></Window>");
    ASSERT_TRUE(LoadSkinFolder(root.toStdString()));
    // Loading font.xml can add diagnostics. Clearing them leaves each test with only what its own
    // windows report.
    KitDiagnostics().clear();
  }
  void TearDown() override {
    // The skin is unloaded before dir_ is destroyed with the fixture, which removes the folder.
    UnloadSkin();
    test::Pump();
  }
  QTemporaryDir dir_;
};

TEST_F(BadInput, DiagnosticsNameFileAndLineAndTheRestIsBuilt) {
  test::LayoutWnd w("bad.xml");
  ASSERT_NE(w.Create(0, u"t", WS_POPUP, 0, 0, 0, 10, 10), 0u);
  // Each message names the file and the line. A tag written over two lines is reported at the line
  // where it begins.
  EXPECT_TRUE(HasDiag("bad.xml:1: unknown attribute 'bogus' on Window"));
  EXPECT_TRUE(HasDiag("bad.xml:3: unknown font id 99"));
  EXPECT_TRUE(HasDiag("bad.xml:4: unknown tag 'Blink'"));
  EXPECT_TRUE(HasDiag("bad.xml:5: unknown attribute 'wobble' on Button"));
  EXPECT_TRUE(HasDiag("bad.xml:5: missing picture 'images/none.png'"));
  EXPECT_TRUE(HasDiag("bad.xml:6: bad colour '#XYZ'"));
  EXPECT_TRUE(HasDiag("bad.xml:6: bad padding '1,2'"));  // a tag over two lines: where it begins
  // Controls with faults are still built. Blink is skipped together with its child.
  for (const char* n : {"row", "a", "c", "d", "e"}) EXPECT_NE(w.FindControl(n), nullptr) << n;
  EXPECT_EQ(w.FindControl("b"), nullptr);
  EXPECT_EQ(w.FindControl("inside"), nullptr);
  EXPECT_EQ(w.GetWindowRect().Width(), 100);
  w.ShowWindow(true, false);
  EXPECT_FALSE(w.NativeWidget()->grab().isNull());  // painting a missing picture is harmless
}

// The skin's files write bold="true"; "1" means the same, in font.xml as in a
// layout's own Font entries.
TEST_F(BadInput, FontsReadTheSameFromFontXmlAndLayouts) {
  // bold="1" and italic="true" both read as set, and font 14, which has neither, is not bold.
  ASSERT_NE(FindFont(114), nullptr);
  EXPECT_TRUE(FindFont(114)->bold);
  EXPECT_TRUE(FindFont(114)->italic);
  EXPECT_FALSE(FindFont(14)->bold);
  // SetUp cleared the list, so loading the folder again is what puts the font.xml messages back.
  ASSERT_TRUE(LoadSkinFolder(dir_.path().toStdString()));  // diagnostics of font.xml, again
  EXPECT_TRUE(HasDiag("font.xml:3: bad size '7pt' on Font"));
  EXPECT_EQ(FindFont(7)->size, 12);  // the default size, not 0
  test::LayoutWnd w("numbers.xml");
  ASSERT_NE(w.Create(0, u"t", WS_POPUP, 0, 0, 0, 10, 10), 0u);
  // Font 30 is registered from the Font entry inside numbers.xml when the window is built, and
  // reads bold="1" the same way.
  ASSERT_NE(FindFont(30), nullptr);
  EXPECT_TRUE(FindFont(30)->bold);
}

// A number that does not parse is reported where it stands and changes
// nothing (it used to become 0).
TEST_F(BadInput, NumbersThatDoNotParseAreReportedAndIgnored) {
  test::LayoutWnd w("numbers.xml");
  ASSERT_NE(w.Create(0, u"t", WS_POPUP, 0, 0, 0, 10, 10), 0u);
  for (const char* d :
       {"numbers.xml:1: bad caption '2O'", "numbers.xml:3: bad childpadding '4px'", "numbers.xml:4: bad height ''",
        "numbers.xml:4: bad font '12a'", "numbers.xml:5: bad width '4O'", "numbers.xml:5: bad minwidth 'x'"})
    EXPECT_TRUE(HasDiag(d)) << d;
  // " 20 " parses despite its spaces, so it is not reported and sets the height to 20.
  EXPECT_FALSE(HasDiag("bad height ' 20 '"));
  Control* a = w.FindControl("a");
  Control* b = w.FindControl("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetFixedWidth(), 40);
  EXPECT_EQ(b->GetFixedWidth(), 0);  // still free: the row gives it the rest
  EXPECT_EQ(b->GetFixedHeight(), 20);
}

TEST_F(BadInput, MalformedDeepEmptyAndGarbageFilesNeverCrash) {
  {
    test::LayoutWnd w("broken.xml");
    w.Create(0, u"t", WS_POPUP, 0, 0, 0, 10, 10);
    EXPECT_TRUE(HasDiag("broken.xml:"));
    EXPECT_TRUE(HasDiag("malformed XML"));
    EXPECT_NE(w.FindControl("x"), nullptr);  // what came before the fault
  }
  // Each of these files still yields a window handle and is reported under its own file name.
  for (const char* f : {"deep.xml", "empty.xml", "garbage.xml"}) {
    SCOPED_TRACE(f);
    // Cleared per file, so the file-name check cannot be met by an earlier file's message.
    KitDiagnostics().clear();
    test::LayoutWnd w(f);
    EXPECT_NE(w.Create(0, u"t", WS_POPUP, 0, 0, 0, 10, 10), 0u);
    EXPECT_TRUE(HasDiag(std::string(f) + ":"));
  }
  EXPECT_FALSE(SkinFileExists("../bad.xml"));
  KitDiagnostics().clear();
  test::LayoutWnd w("escape.xml");
  w.Create(0, u"t", WS_POPUP, 0, 0, 0, 10, 10);
  // The picture outside the folder is reported as missing.
  EXPECT_TRUE(HasDiag("missing picture '../../etc/passwd'"));
}

// A row control of the program's own, made for its tag by the window.
class RowUI : public HorizontalLayout {
 public:
  // Builds the content of row.xml with no window and adds it as the only child. If nothing is
  // built, the row stays empty.
  RowUI() {
    if (Control* inner = LayoutBuilder(nullptr).BuildControl("row.xml")) Add(inner);
  }
  std::string GetClass() const override { return "CalDavItem"; }
};

class CustomWnd : public test::LayoutWnd {
 public:
  using LayoutWnd::LayoutWnd;
  // Gives a RowUI for the CalDavItem tag and nullptr for every other tag.
  Control* CreateControl(const std::string& tag) override { return tag == "CalDavItem" ? new RowUI : nullptr; }
};

TEST_F(BadInput, CustomTagsComeFromTheWindowAndLanguageTextsApply) {
  CustomWnd w("custom.xml");
  w.Create(0, u"t", WS_POPUP, 0, 0, 0, 200, 100);
  EXPECT_TRUE(KitDiagnostics().empty());
  auto* row = w.FindControl<HorizontalLayout>("row1");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetClass(), "CalDavItem");
  // The userdata written on the tag in custom.xml is applied to the RowUI built for it.
  EXPECT_EQ(row->GetUserData(), "2");
  ASSERT_NE(row->FindControl("item_button"), nullptr);
  EXPECT_EQ(row->FindControl("item_button")->GetText(), u"Outlook");
  EXPECT_NE(w.FindControl("row2"), nullptr);
  // Without the window's factory the tag is unknown, and diagnosed.
  test::LayoutWnd plain("custom.xml");
  plain.Create(0, u"t", WS_POPUP, 0, 0, 0, 200, 100);
  EXPECT_TRUE(HasDiag("custom.xml:1: unknown tag 'CalDavItem'"));

  // With language xx, label a in bad.xml shows the text from language/xx.xml in place of its own
  // "A". Setting the empty language afterwards restores the default for later tests.
  SetLanguage("xx");
  test::LayoutWnd lang("bad.xml");
  lang.Create(0, u"t", WS_POPUP, 0, 0, 0, 10, 10);
  EXPECT_EQ(lang.FindControl("a")->GetText(), u"译文");
  SetLanguage("");
}

TEST(Skin, MissingArchiveOrLanguageFileIsHarmless) {
  EXPECT_FALSE(LoadSkinFolder("/nonexistent/skin"));
  EXPECT_FALSE(IsSkinLoaded());
  EXPECT_TRUE(SkinPixmap("images/dark/calendar.png", 100).isNull());
  ASSERT_TRUE(LoadSkinArchive());
  SetLanguage("zh-CN");  // the shipped skin has no language file
  EXPECT_EQ(GetLanguage(), "zh-CN");
  EXPECT_EQ(LanguageText("window_title"), nullptr);
  // The double-resolution copy is taken above 100 %.
  const QPixmap one = SkinPixmap("images/dark/calendar.png", 100);
  const QPixmap two = SkinPixmap("images/dark/calendar.png", 200);
  EXPECT_EQ(one.width(), 24);
  EXPECT_EQ(two.width(), 48);
  EXPECT_EQ(two.devicePixelRatio(), 2.0);
}

TEST(Skin, PictureDescriptionsReadNameValuePairs) {
  struct Case {
    const char* text;
    const char* file;
    QRect dest;
    QMargins corner;
  };
  // Right and bottom are exclusive: '4,4,28,28' gives the QRect from (4,4) to (27,27), which is 24
  // by 24, and '1,1,2,2' gives a single pixel.
  const Case cases[] = {
      {"images/a.png", "images/a.png", {}, {}},
      {"file='images/a.png' dest='4,4,28,28'", "images/a.png", QRect(QPoint(4, 4), QPoint(27, 27)), {}},
      {"  file = 'b.png'\tcorner= '1,2,3,4' ", "b.png", {}, QMargins(1, 2, 3, 4)},
      {"file='' dest='1,1,2,2'", "", QRect(QPoint(1, 1), QPoint(1, 1)), {}},
      {"x file='c.png", "", {}, {}},                       // no closing quote: nothing
      {"junk, file='d e.png' ; dest", "d e.png", {}, {}},  // text between pairs is skipped
  };
  for (const Case& c : cases) {
    const ImageSpec parsed = ParseImageSpec(c.text);
    EXPECT_EQ(parsed.file, c.file) << c.text;
    EXPECT_EQ(parsed.dest, c.dest) << c.text;
    EXPECT_EQ(parsed.corner, c.corner) << c.text;
  }
}

// --- theme manager --------------------------------------------------------

struct Recorder : CSkinObserver {
  Recorder(std::vector<std::pair<int, int>>* log, int id) : log_(log), id_(id) {}
  // Logs (id, mode) into the shared log, then deletes victim once, if it is set, from inside the
  // notification.
  void OnSkinChanged(int mode) override {
    log_->emplace_back(id_, mode);
    if (victim) {
      delete victim;
      victim = nullptr;
    }
  }
  std::vector<std::pair<int, int>>* log_;
  int id_;
  Recorder* victim = nullptr;
};

// The skin manager is one shared instance, so TearDown restores mode 1 and drops any installed
// system query.
class Theme : public ::testing::Test {
 protected:
  void TearDown() override {
    SkinManager::GetInstance().SetThemeMode(1);
    SkinManager::GetInstance().SetSystemThemeQuery(nullptr);
  }
};

TEST_F(Theme, ObserversInRegistrationOrderWithTheResolvedMode) {
  auto& sm = SkinManager::GetInstance();
  std::vector<std::pair<int, int>> log;
  bool systemLight = true;
  // The query reads systemLight by reference, so changing the flag changes what mode 2 resolves
  // to.
  sm.SetSystemThemeQuery([&] { return systemLight; });
  {
    Recorder a(&log, 1), b(&log, 2), c(&log, 3);
    struct Case {
      int mode;
      bool light;
      int resolved;
    } cases[] = {{0, true, 0}, {1, false, 1}, {2, true, 1}, {2, false, 0}, {7, true, 7}};
    for (const Case& k : cases) {
      log.clear();
      sm.SetThemeMode(k.mode);
      systemLight = k.light;
      EXPECT_EQ(sm.Resolve(), k.resolved);
      sm.Notify();
      // Every observer is told, in the order a, b and c were constructed, with the resolved mode
      // rather than the mode set.
      EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, k.resolved}, {2, k.resolved}, {3, k.resolved}}));
    }
  }
  log.clear();
  sm.Notify();  // destroyed observers are gone from the list
  EXPECT_TRUE(log.empty());
}

TEST_F(Theme, AnObserverThatDestroysAnotherDuringNotifyIsSafe) {
  std::vector<std::pair<int, int>> log;
  Recorder a(&log, 1);
  auto* b = new Recorder(&log, 2);
  a.victim = b;
  SkinManager::GetInstance().SetThemeMode(0);
  SkinManager::GetInstance().Notify();
  // Only a logs, because a deletes b before b's turn and b is not called.
  EXPECT_EQ(log, (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(Theme, PaletteDefaults) {
  const auto& sm = SkinManager::GetInstance();
  EXPECT_EQ(sm.PaletteColor(0), 0xFF1F2838u);
  EXPECT_EQ(sm.PaletteColor(1), 0xFF303948u);
  EXPECT_EQ(sm.PaletteColor(6), 0xFF2E3947u);
  EXPECT_EQ(sm.PaletteColor(3), 0xFFE4E5E7u);
  EXPECT_EQ(sm.PaletteColor(14), 0xFF3F3F46u);
  // Indexes 15 and -1 lie outside the palette and give 0.
  EXPECT_EQ(sm.PaletteColor(15), 0u);
  EXPECT_EQ(sm.PaletteColor(-1), 0u);
}

// --- popup menu -----------------------------------------------------------

class Menu : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadSkinArchive()); }
  void TearDown() override { test::Pump(); }
};

TEST_F(Menu, ChoosingAnItemPostsItsNameAndCloses) {
  QueueSink owner;
  // Three items as (id, text) pairs. The menu is anchored so its bottom-right corner lies at
  // 400,300, at 96 DPI.
  PopupMenu* m = PopupMenu::Open(owner.Handle(), "empty_menu_dark.xml",
                                 {{"/cal/a/", u"工作"}, {"/cal/b/", u"家庭"}, {"/cal/c/", u"Team"}}, 400, 300,
                                 PopupMenu::Anchor::BottomRight, 96);
  const WindowHandle h = m->GetHWND();
  const Rect r = m->GetWindowRect();
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 300);
  ASSERT_EQ(m->ItemControls().size(), 3u);
  EXPECT_EQ(m->ItemControls()[1]->GetText(), u"家庭");
  QTest::mouseClick(m->ItemControls()[1], Qt::LeftButton, {}, QPoint(5, 5));
  // The choice arrives as a message posted to the owner's queue, waited for up to 10 seconds.
  auto msg = owner.WaitFor(WM_MENU_CHOICE, std::chrono::seconds(10));
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->msg, 1027u);
  // wParam and lParam both carry index 1 of the chosen item, and the payload carries its id.
  EXPECT_EQ(msg->wParam, 1);
  EXPECT_EQ(msg->lParam, 1);
  ASSERT_NE(PeekPayload<WM_MENU_CHOICE>(*msg), nullptr);
  EXPECT_EQ(*PeekPayload<WM_MENU_CHOICE>(*msg), "/cal/b/");
  // The handle was saved before the click because the menu closes itself after posting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(h); }, 10000));
}

TEST_F(Menu, LosingTheFocusClosesWithoutAChoice) {
  QueueSink owner;
  PopupMenu* m =
      PopupMenu::Open(owner.Handle(), "empty_menu_light.xml", {{"x", u"X"}}, 10, 10, PopupMenu::Anchor::TopLeft, 192);
  const WindowHandle h = m->GetHWND();
  EXPECT_EQ(m->GetWindowRect().left, 10);
  EXPECT_EQ(m->ItemControls()[0]->height(), 60);  // scaled with the DPI it was given
  PostMessage(h, WM_KILLFOCUS);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(h); }, 10000));
  // Focus loss closes the menu, and no choice message is posted.
  EXPECT_EQ(owner.Pending(), 0u);
}

// --- DPI ------------------------------------------------------------------

TEST(Dpi, ScaleFollowsTheRoundedPercentage) {
  struct Case {
    int n, dpi, want;
  } cases[] = {{48, 96, 48},  {48, 120, 60}, {48, 144, 72}, {48, 192, 96}, {13, 120, 16},
               {10, 120, 13}, {12, 168, 21}, {1, 192, 2},   {0, 144, 0},   {-8, 144, -12}};
  for (const Case& c : cases) EXPECT_EQ(ScaleForDpi(c.n, c.dpi), c.want) << c.n << "@" << c.dpi;
  // Halves round away from zero, so 5/2 gives 3 and -5/2 gives -3. A zero divisor gives -1.
  EXPECT_EQ(MulDiv(5, 1, 2), 3);
  EXPECT_EQ(MulDiv(-5, 1, 2), -3);
  EXPECT_EQ(MulDiv(1, 2, 0), -1);
}

TEST(Dpi, ChangesWithinASecondOfTheLastOneOfTheClassAreLeftAlone) {
  struct Step {
    const char* cls;
    int64_t now;
    bool taken;
  } steps[] = {{"GateA", 100, true}, {"GateA", 101, false}, {"GateA", 102, true}, {"GateA", 102, false},
               {"GateA", 50, false}, {"GateB", 101, true},  {"GateA", 104, true}};
  for (const Step& s : steps) EXPECT_EQ(AcceptDpiChange(s.cls, s.now), s.taken) << s.cls << " " << s.now;
}

TEST(Dpi, PostedDpiChangeRescalesTheWindow) {
  ASSERT_TRUE(LoadSkinArchive());
  test::LayoutWnd w("chat_menu.xml");
  const WindowHandle h = w.Create(0, u"t", WS_POPUP, 0, 0, 0, 0, 0);
  // Puts 144 in both 16-bit halves of wParam.
  PostMessage(h, WM_DPICHANGED, (144 << 16) | 144);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.GetDPI() == 144; }, 10000));
  EXPECT_EQ(w.GetWindowRect().Width(), 360);
  PostMessage(h, WM_DPICHANGED, 96);  // same class, same second: ignored
  // The second message is delivered here, and the window stays at 144.
  test::Pump();
  EXPECT_EQ(w.GetDPI(), 144);
}

// --- web page host ------------------------------------------------------

struct FakeView : WebView {
  explicit FakeView(QWidget* parent) : w(new QWidget(parent)) {}
  QWidget* Widget() override { return w; }
  // Records each address and, when a listener is set, reports it back with "#redirected" appended.
  void Load(const std::string& url) override {
    loaded.push_back(url);
    if (onUrlChanged) onUrlChanged(url + "#redirected");
  }
  QWidget* w;
  std::vector<std::string> loaded;
};

TEST(WebBrowserHost, UsesAnInstalledEngineOrShowsTheAddress) {
  ASSERT_TRUE(LoadSkinArchive());
  std::vector<std::string> arrived;
  {
    // With no view factory set there is no engine. Navigate still keeps the address and passes it
    // to the callback.
    EXPECT_FALSE(WebBrowser::HasEngine());
    test::LayoutWnd w("outlook_login.xml");
    w.Create(0, u"t", WS_POPUP, 0, 0, 0, 0, 0);
    auto* b = w.FindControl<WebBrowser>("web_browser");
    b->SetNavigateCallback([&](const std::string& u) { arrived.push_back(u); });
    b->Navigate("https://login.example.com/a");
    EXPECT_EQ(b->GetUrl(), "https://login.example.com/a");
  }
  FakeView* made = nullptr;
  // From here on, each WebBrowser gets its view from this factory, and made keeps the last one.
  WebBrowser::SetViewFactory([&](QWidget* parent) {
    auto v = std::make_unique<FakeView>(parent);
    made = v.get();
    return v;
  });
  {
    test::LayoutWnd w("outlook_login.xml");
    w.Create(0, u"t", WS_POPUP, 0, 0, 0, 0, 0);
    w.ShowWindow(true, false);
    test::Pump();
    auto* b = w.FindControl<WebBrowser>("web_browser");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->w->geometry(), b->rect());  // the view fills the control
    b->SetNavigateCallback([&](const std::string& u) { arrived.push_back(u); });
    b->Navigate("https://login.example.com/b");
    EXPECT_EQ(made->loaded, (std::vector<std::string>{"https://login.example.com/b"}));
    // GetUrl follows the address the view reports, not the one that was asked for.
    EXPECT_EQ(b->GetUrl(), "https://login.example.com/b#redirected");
  }
  // Cleared so later tests again find no engine.
  WebBrowser::SetViewFactory(nullptr);
  EXPECT_EQ(arrived,
            (std::vector<std::string>{"https://login.example.com/a", "https://login.example.com/b#redirected"}));
}

// --- no compositor --------------------------------------------------------

TEST(NoCompositor, WindowsAreOpaqueWithoutShadowAndTakeTheirOutlineAsShape) {
  ASSERT_TRUE(LoadSkinArchive());
  // The variable is set only around Create, so it applies while the window is built.
  setenv("QUORVANE_KIT_COMPOSITED", "0", 1);
  test::LayoutWnd w("main.xml");
  w.Create(0, u"t", WS_POPUP, 0, 20, 20, 0, 0);
  unsetenv("QUORVANE_KIT_COMPOSITED");
  EXPECT_FALSE(w.IsTranslucent());
  EXPECT_EQ(w.ShadowMargin(), 0);
  // Placed at the requested 20,20 with a size of 220 by 48, and no shadow margin added.
  EXPECT_EQ(w.NativeWidget()->geometry(), QRect(20, 20, 220, 48));
  w.ShowWindow(true, false);
  test::Pump();
  // The bar's rounded ends are the window's shape: the corners are cut
  // away, not left as dark squares.
  const QRegion shape = w.NativeWidget()->mask();
  for (QPoint c : {QPoint(0, 0), QPoint(219, 0), QPoint(0, 47), QPoint(219, 47)}) {
    EXPECT_FALSE(shape.contains(c)) << c.x() << "," << c.y();
  }
  // Points in the middle of the top edge and of the left edge lie inside, so only the corners are
  // cut.
  EXPECT_TRUE(shape.contains(QPoint(110, 0)));
  EXPECT_TRUE(shape.contains(QPoint(0, 24)));
  const QImage img = w.NativeWidget()->grab().toImage();
  EXPECT_EQ(img.pixelColor(110, 24).alpha(), 255);
  EXPECT_EQ(img.pixelColor(110, 2), QColor(0x1F, 0x28, 0x38));  // the bar's own colour inside
}

}  // namespace
