// Every layout of the skin: it builds cleanly, its controls are where the
// windows' code looks for them, with their kind and size; themes, DPI,
// floating positions; and a PNG of each window in both themes.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include "platform/core/queue_sink.h"
#include "platform/kit/builder.h"
#include "platform/kit/layout_xml.h"
#include "platform/kit/popup_menu.h"
#include "platform/kit/skin.h"
#include "tests/platform/kit/kit_test_util.h"
#include "tests/platform/kit/layout_test_util.h"

using namespace qv;
using namespace qv::kit;
using qv::kit::test::LayoutWnd;

namespace {

// Windows built by the build-cleanly test; caldav_item.xml is left out because it is a row, not a
// window, and is built on its own there.
const char* const kWindows[] = {
    "main.xml",         "response.xml",    "chat_menu.xml",     "settings.xml",        "welcome.xml",
    "sync_event.xml",   "caldav_edit.xml", "outlook_login.xml", "empty_menu_dark.xml", "empty_menu_light.xml",
    "chat_category.xml"};

// Each test gets a freshly loaded skin and an empty diagnostics list, and every window made
// through Make lives until TearDown.
class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the skin archive no layout can be found, so the whole test stops here.
    ASSERT_TRUE(LoadSkinArchive());
    // Clearing here means the diagnostics checked later come only from this test's own builds.
    KitDiagnostics().clear();
  }
  // DPI is set before Create, so the layout is built at that scale: main.xml made at 192 is
  // expected to be 440 by 96.
  LayoutWnd* Make(const std::string& file, int dpi = 96) {
    auto* w = new LayoutWnd(file);
    w->SetDPI(dpi);
    // The 300 by 200 size asked for is overridden by a layout's own size when it has one;
    // window_test shows main.xml coming out at 220 by 48.
    w->Create(0, u"Quorvane", WS_POPUP, WS_EX_TOOLWINDOW, 100, 100, 300, 200);
    // The fixture owns every window pushed here and deletes them all in TearDown, so tests never
    // delete what Make returns.
    windows_.push_back(w);
    return w;
  }
  void TearDown() override {
    for (auto* w : windows_) delete w;
    // Turning the event loop after the deletes lets queued work from those windows run before the
    // next test starts.
    test::Pump();
  }
  std::vector<LayoutWnd*> windows_;
};

TEST_F(Layouts, EveryLayoutBuildsWithoutDiagnostics) {
  for (const char* f : kWindows) {
    SCOPED_TRACE(f);
    LayoutWnd* w = Make(f);
    // A null root means the layout failed to build; ASSERT stops at the first such file, and
    // SCOPED_TRACE names it.
    ASSERT_NE(w->GetRoot(), nullptr);
    EXPECT_GT(w->GetRoot()->GetCount(), 0);
  }
  // A parentless builder builds the bare control tree, which the caller must delete itself.
  Control* row = LayoutBuilder(nullptr).BuildControl("caldav_item.xml");
  ASSERT_NE(row, nullptr);
  delete row;
  // gtest streams the message only when the check fails, so front() is read only when the list is
  // non-empty.
  EXPECT_TRUE(KitDiagnostics().empty()) << KitDiagnostics().front();
}

// Every picture has its double-resolution copy, and every themed picture
// exists in both themes.
TEST_F(Layouts, SkinPicturesComeInPairs) {
  // The skin's pictures are read from the Qt resource tree, not from disk.
  const QString root = QStringLiteral(":/skin/images");
  QDirIterator it(root, {"*.png", "*.gif"}, QDir::Files, QDirIterator::Subdirectories);
  int seen = 0;
  while (it.hasNext()) {
    const QString path = it.next();
    // Double-resolution files are never starting points; each base picture is counted once and
    // checked for its partner.
    if (path.contains("@200")) continue;
    ++seen;
    QString twice = path;
    twice.insert(twice.lastIndexOf('.'), "@200");
    EXPECT_TRUE(QFileInfo::exists(twice)) << twice.toStdString();
    // Both directions are checked, so a picture present in only one theme fails either way; paths
    // with neither folder are unthemed and need only the @200 copy.
    for (auto [a, b] : {std::pair{"/dark/", "/light/"}, {"/light/", "/dark/"}}) {
      if (path.contains(a)) {
        EXPECT_TRUE(QFileInfo::exists(QString(path).replace(a, b))) << path.toStdString();
      }
    }
  }
  // Without this floor, a wrong or empty resource root would loop zero times and pass.
  EXPECT_GT(seen, 40);
}

// One expected control: the layout file, the control's name, the class string GetClass must
// return, and the fixed size.
struct Expect {
  const char* file;
  const char* name;
  const char* kind;
  int w, h;  // declared size at 96 DPI; 0 = from the layout
};

// Rows are grouped by file so each file's window is built once and its controls are looked up in
// turn.
const Expect kControls[] = {
    {"main.xml", "logo_only", "Button", 48, 48},
    {"main.xml", "ball_loading_gif", "GifAnim", 48, 48},
    {"main.xml", "background", "HorizontalLayout", 0, 0},
    {"main.xml", "user_view", "Container", 32, 32},
    {"main.xml", "headimg", "CircleButton", 32, 32},
    {"main.xml", "calendar", "Button", 32, 32},
    {"main.xml", "translate", "Button", 32, 32},
    {"main.xml", "explan", "Button", 32, 32},
    {"main.xml", "reply", "Button", 32, 32},
    {"main.xml", "capture", "Button", 32, 32},
    {"main.xml", "settings", "Button", 32, 32},
    {"main.xml", "power_off", "Button", 32, 32},
    {"main.xml", "voice_gif", "GifAnim", 32, 32},
    {"main.xml", "loading_gif", "GifAnim", 32, 32},
    {"response.xml", "background", "VerticalLayout", 0, 0},
    {"response.xml", "body_view", "VerticalLayout", 0, 0},
    {"response.xml", "text", "RichEdit", 0, 0},
    {"response.xml", "toolbar_view", "HorizontalLayout", 0, 24},
    {"response.xml", "tips", "Label", 60, 0},
    {"response.xml", "inject", "Button", 20, 20},
    {"response.xml", "copy", "Button", 20, 20},
    {"response.xml", "close", "Button", 20, 20},
    {"chat_menu.xml", "background", "VerticalLayout", 0, 0},
    {"chat_menu.xml", "tab_list", "HorizontalLayout", 0, 24},
    {"chat_menu.xml", "tab_view", "TabLayout", 0, 0},
    {"chat_menu.xml", "close", "Button", 20, 20},
    {"settings.xml", "close_button", "Button", 20, 20},
    {"settings.xml", "window_title", "Label", 0, 0},
    {"settings.xml", "body_view", "VerticalLayout", 0, 0},
    {"settings.xml", "enable_autorun_button", "Option", 0, 0},
    {"settings.xml", "enable_trayicon_button", "Option", 0, 0},
    {"settings.xml", "enable_ball_button", "Option", 0, 0},
    {"settings.xml", "enable_scratch_button", "Option", 0, 0},
    {"settings.xml", "enable_speech_event_button", "Option", 0, 0},
    {"settings.xml", "enable_stream_button", "Option", 0, 0},
    {"settings.xml", "speech_event_desc", "Label", 0, 0},
    {"settings.xml", "text_capture_hotkey", "HotKey", 100, 24},
    {"settings.xml", "image_capture_hotkey", "HotKey", 100, 24},
    {"settings.xml", "skin_light_opt", "Option", 42, 24},
    {"settings.xml", "skin_dark_opt", "Option", 42, 24},
    {"settings.xml", "skin_auto_opt", "Option", 68, 24},
    {"settings.xml", "footer_view", "VerticalLayout", 0, 40},
    {"settings.xml", "version_label", "Label", 0, 0},
    {"settings.xml", "copyright_label", "Label", 0, 0},
    {"welcome.xml", "head_view", "HorizontalLayout", 0, 80},
    {"welcome.xml", "title", "Label", 0, 0},
    {"welcome.xml", "desc", "Label", 0, 0},
    {"welcome.xml", "close_button", "Button", 20, 20},
    {"welcome.xml", "body_view", "VerticalLayout", 0, 0},
    {"welcome.xml", "step1_view", "VerticalLayout", 0, 0},
    {"welcome.xml", "step2_view", "VerticalLayout", 0, 0},
    {"welcome.xml", "step3_view", "VerticalLayout", 0, 0},
    {"welcome.xml", "step4_view", "VerticalLayout", 0, 0},
    {"welcome.xml", "step1_split1", "Control", 1, 10},
    {"welcome.xml", "loading_gif", "GifAnim", 18, 18},
    {"welcome.xml", "settings_ico", "Control", 32, 32},
    {"welcome.xml", "homepage_ico", "Control", 32, 32},
    {"welcome.xml", "settings", "Button", 0, 0},
    {"welcome.xml", "homepage", "Button", 0, 0},
    {"welcome.xml", "footer_view", "HorizontalLayout", 0, 40},
    {"welcome.xml", "step", "Label", 0, 0},
    {"welcome.xml", "pre", "Button", 64, 40},
    {"welcome.xml", "next", "Button", 80, 40},
    {"sync_event.xml", "background", "VerticalLayout", 0, 0},
    {"sync_event.xml", "title_view", "HorizontalLayout", 0, 24},
    {"sync_event.xml", "window_title", "Label", 0, 0},
    {"sync_event.xml", "close_button", "Button", 20, 20},
    {"sync_event.xml", "event_view", "HorizontalLayout", 0, 64},
    {"sync_event.xml", "event_title", "Label", 0, 0},
    {"sync_event.xml", "event_date", "Label", 0, 0},
    {"sync_event.xml", "repeat_type", "Label", 0, 24},
    {"sync_event.xml", "switch_event_view", "HorizontalLayout", 44, 20},
    {"sync_event.xml", "pre_event", "Button", 16, 16},
    {"sync_event.xml", "next_event", "Button", 16, 16},
    {"sync_event.xml", "body_view", "VerticalLayout", 0, 0},
    {"sync_event.xml", "sync_pc", "Button", 150, 40},
    {"sync_event.xml", "qr_code", "Control", 150, 150},
    {"sync_event.xml", "caldav_list", "TileLayout", 0, 150},
    {"sync_event.xml", "tips", "Label", 240, 24},
    {"caldav_edit.xml", "background", "VerticalLayout", 0, 0},
    {"caldav_edit.xml", "window_title", "Label", 0, 0},
    {"caldav_edit.xml", "close_button", "Button", 20, 20},
    {"caldav_edit.xml", "body_view", "VerticalLayout", 0, 0},
    {"caldav_edit.xml", "outlook_logo", "Control", 90, 90},
    {"caldav_edit.xml", "account", "RichEdit", 0, 40},
    {"caldav_edit.xml", "password", "Edit", 0, 40},
    {"caldav_edit.xml", "sync_view", "HorizontalLayout", 0, 24},
    {"caldav_edit.xml", "sync_label", "Label", 0, 0},
    {"caldav_edit.xml", "refresh", "Button", 0, 0},
    {"caldav_edit.xml", "calendar", "Button", 0, 0},
    {"caldav_edit.xml", "help_link", "Button", 84, 0},
    {"caldav_edit.xml", "commit_button", "Button", 80, 32},
    {"caldav_edit.xml", "status_text", "Label", 84, 24},
    {"outlook_login.xml", "background", "VerticalLayout", 0, 0},
    {"outlook_login.xml", "title_view", "HorizontalLayout", 0, 24},
    {"outlook_login.xml", "window_title", "Label", 0, 0},
    {"outlook_login.xml", "open_browser", "Button", 240, 24},
    {"outlook_login.xml", "close_button", "Button", 20, 20},
    {"outlook_login.xml", "web_browser", "WebBrowser", 0, 0},
};

TEST_F(Layouts, NamedControlsHaveTheirKindAndSize) {
  // Keyed by file name, so every row after the first for a file reuses the same window.
  std::map<std::string, LayoutWnd*> made;
  for (const Expect& e : kControls) {
    SCOPED_TRACE(std::string(e.file) + " " + e.name);
    if (!made.count(e.file)) made[e.file] = Make(e.file);
    Control* c = made[e.file]->FindControl(e.name);
    // A missing name stops the test here, since the kind and size checks below would dereference
    // null.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetClass(), e.kind);
    // Zero in the table means the size comes from the layout, so that dimension is not compared.
    if (e.w) {
      EXPECT_EQ(c->GetFixedWidth(), e.w);
    }
    if (e.h) {
      EXPECT_EQ(c->GetFixedHeight(), e.h);
    }
  }
  // The account row of the sync window.
  std::unique_ptr<Control> row(LayoutBuilder(nullptr).BuildControl("caldav_item.xml"));
  // The row must be a Container for FindControl on its children; the unique_ptr frees it even when
  // an ASSERT returns early.
  auto* k = dynamic_cast<Container*>(row.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->GetName(), "container");
  EXPECT_EQ(k->GetFixedWidth(), 92);
  EXPECT_EQ(k->GetFixedHeight(), 36);
  // These names are searched inside the row only, not in any window.
  for (auto [name, kind] :
       {std::pair{"item_button", "Button"}, {"item_status", "Button"}, {"loading_gif", "GifAnim"}}) {
    Control* c = k->FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->GetClass(), kind);
  }
}

TEST_F(Layouts, ToolbarGeometryAtOneAndTwoTimesScale) {
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    // The scale factor is 1 at 96 DPI and 2 at 192.
    const int f = dpi / 96;
    LayoutWnd* w = Make("main.xml", dpi);
    // Before any resize the window takes main.xml's own size, 220 by 48 at 1x.
    const Rect r = w->GetWindowRect();
    EXPECT_EQ(r.Width(), 220 * f);
    EXPECT_EQ(r.Height(), 48 * f);
    // Toolbar row: 8 buttons of 32 with 8 between them, inset 12 on the
    // sides, centred; the window is resized to fit it first.
    w->SetWindowPos(0, 0, (12 + 8 * 32 + 7 * 8 + 12) * f, 48 * f, SWP_NOMOVE);
    // The width set above is 12 + 256 + 56 + 12 = 336 at 1x (672 at 2x), so the row fills it
    // exactly and the first slot starts at the 12 inset.
    Control* headimg = w->FindControl("user_view");
    Control* calendar = w->FindControl("calendar");
    Control* power = w->FindControl("power_off");
    // The first slot is user_view, the container around headimg; y = 8 because (48 − 32) / 2
    // centres 32-high buttons in the 48-high bar.
    EXPECT_EQ(headimg->geometry(), QRect(12 * f, 8 * f, 32 * f, 32 * f));
    // Each slot advances by 40, a 32 button plus an 8 gap, so the second slot starts at 52.
    EXPECT_EQ(calendar->geometry(), QRect((12 + 40) * f, 8 * f, 32 * f, 32 * f));
    // power_off is in the eighth slot: 12 + 7 × 40 = 292 at 1x.
    EXPECT_EQ(power->geometry(), QRect((12 + 7 * 40) * f, 8 * f, 32 * f, 32 * f));
    // Hiding buttons takes them out of the row.
    w->FindControl<Control>("translate")->SetVisible(false);
    test::Pump();                                                     // laid out when the loop turns
    // Seven buttons take 7 × 32 + 6 × 8 = 272 of 336, leaving 64; half of that, 32, is the new
    // left inset. So power_off, now seventh, is at 32 + 6 × 40 = 272, which is 12 + 240 + 20.
    EXPECT_EQ(power->geometry().left(), (12 + 6 * 40) * f + 20 * f);  // the row re-centres
    // The ball face: smaller than the layout's minimum, which only bounds
    // sizing by the user.
    w->FindControl("background")->SetVisible(false);
    w->FindControl("logo_only")->SetVisible(true);
    w->SetWindowPos(0, 0, 48 * f, 48 * f, SWP_NOMOVE);
    // The window accepts 48 by 48 even though that is below the layout's minimum.
    EXPECT_EQ(w->GetWindowRect().Width(), 48 * f);
    // With the bar hidden, the logo alone fills the whole client area from the origin.
    EXPECT_EQ(w->FindControl("logo_only")->geometry(), QRect(0, 0, 48 * f, 48 * f));
  }
}

TEST_F(Layouts, FloatingControlsSitAtTheirPosition) {
  for (int dpi : {96, 144, 192}) {
    SCOPED_TRACE(dpi);
    LayoutWnd* w = Make("sync_event.xml", dpi);
    Control* sw = w->FindControl("switch_event_view");
    // ScaleForDpi is applied to each value separately, including the 1.5× case at 144 DPI.
    EXPECT_EQ(sw->geometry(),
              QRect(ScaleForDpi(220, dpi), ScaleForDpi(4, dpi), ScaleForDpi(44, dpi), ScaleForDpi(20, dpi)));
    // The floating view's position is relative to event_view, its parent, not to the window.
    EXPECT_EQ(sw->parentWidget(), w->FindControl("event_view"));
    Control* tips = w->FindControl("tips");
    // The tips label is shown, then the loop is turned, because layout happens only when the loop
    // turns.
    tips->SetVisible(true);
    test::Pump();
    EXPECT_EQ(tips->geometry(),
              QRect(ScaleForDpi(30, dpi), ScaleForDpi(440, dpi), ScaleForDpi(240, dpi), ScaleForDpi(24, dpi)));
  }
}

TEST_F(Layouts, DpiChangeOnALiveWindowScalesEverything) {
  LayoutWnd* w = Make("settings.xml");
  Control* hk = w->FindControl("text_capture_hotkey");
  // Only the size is compared after scaling, since the position shifts as the window scales too.
  const QRect before = hk->geometry();
  const int fontBefore = hk->ScaledFont().pixelSize();
  w->SetDPI(192);
  // 560 by 1000 at 192 DPI is the settings layout's 280 by 500 doubled.
  EXPECT_EQ(w->GetWindowRect().Width(), 560);
  EXPECT_EQ(w->GetWindowRect().Height(), 1000);
  EXPECT_EQ(hk->geometry().size(), before.size() * 2);
  EXPECT_EQ(hk->ScaledFont().pixelSize(), fontBefore * 2);
  w->SetDPI(96);
  // Going back to 96 restores the exact geometry, so scaling starts again from the 96-DPI sizes
  // rather than compounding.
  EXPECT_EQ(hk->geometry(), before);
}

// Renders the widget into an image and reads the colour at a point in that widget's own
// coordinates.
QColor PixelAt(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }

TEST_F(Layouts, ThemeSwitchRecoloursWhatIsPainted) {
  LayoutWnd* w = Make("main.xml");
  // Resized to the full toolbar width, 336, as in the geometry test, so the bar has a known width.
  w->SetWindowPos(0, 0, 336, 48, SWP_NOMOVE);
  Control* bar = w->FindControl("background");
  // y = 2 is above the buttons, which start at y = 8, so the sample hits the bar's own fill.
  const QPoint mid(bar->width() / 2, 2);  // on the bar, between buttons' rows
  // Dark is applied first, then light; the same window is recoloured in place.
  test::ApplyTestTheme(w, "main.xml", 0);
  EXPECT_EQ(PixelAt(bar, mid), QColor(0x1F, 0x28, 0x38));
  test::ApplyTestTheme(w, "main.xml", 1);
  EXPECT_EQ(PixelAt(bar, mid), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(bar->GetBorderColor(), QColor::fromRgba(0xFFE2E4E7));
  // The light picture path and the dest box 4,4,28,28 inside the 32-pixel button are both part of
  // the string.
  EXPECT_EQ(w->FindControl("calendar")->GetNormalImage(), "file='images/light/calendar.png' dest='4,4,28,28'");
  EXPECT_EQ(w->GetShadowImage(), "images/light/shadow.png");
}

// Writes every window in both themes to <build>/screenshots for people to
// look at; not compared with anything.
TEST_F(Layouts, Screenshots) {
  // The environment variable, when set, overrides the default folder under the build directory.
  const char* dir = std::getenv("QUORVANE_KIT_SCREENSHOTS");
  const QString out = dir ? QString::fromLocal8Bit(dir) : QStringLiteral(QUORVANE_BINARY_DIR "/screenshots");
  // If the folder cannot be created, no shot can be saved, so the test stops.
  ASSERT_TRUE(QDir().mkpath(out));
  // Mode 0 is dark and 1 is light, matching ApplyTestTheme; the theme name goes into each file
  // name.
  for (int mode : {0, 1}) {
    const char* theme = mode ? "light" : "dark";
    // The popup menu layouts are shot separately below through PopupMenu, and chat_category.xml is
    // not shot.
    for (const char* f : {"main.xml", "response.xml", "chat_menu.xml", "settings.xml", "welcome.xml", "sync_event.xml",
                          "caldav_edit.xml", "outlook_login.xml"}) {
      LayoutWnd* w = Make(f);
      const std::string file = f;
      // main.xml gets the full eight-button width, 336, so the whole toolbar appears.
      if (file == "main.xml") w->SetWindowPos(0, 0, 336, 48, SWP_NOMOVE);
      if (file == "response.xml") {
        w->SetWindowPos(0, 0, 320, 200, SWP_NOMOVE);
        // The sample text mixes scripts so the shot shows how both render in the rich edit.
        w->FindControl("text")->SetText(
            u"Quorvane 是一款桌面 AI 助手：选中文字即可翻译、解释、回复或识别日程。\n"
            u"The reply streams in here, row by row, as the service writes it.");
      }
      if (file == "sync_event.xml") {
        w->FindControl("window_title")->SetText(u"恭喜！已识别到2个日程");
        w->FindControl("event_title")->SetText(u"项目评审会议（第二季度路线图）");
        w->FindControl("event_date")->SetText(u"明天 14:00 - 15:30");
        // The account list is filled with four rows so the tile layout has something to lay out.
        auto* list = w->FindControl<Container>("caldav_list");
        for (const char16_t* name : {u"Outlook", u"iCloud", u"钉钉", u"QQ邮箱"}) {
          // Unlike the parentless builds above, this builder is given the window, and the rows are
          // added to the window's list.
          Control* row = LayoutBuilder(w).BuildControl("caldav_item.xml");
          // Clearing the row's fixed width of 92 leaves the width to the list, since zero means no
          // fixed size.
          row->SetFixedWidth(0);
          // Only a row that is a Container gets its label set; any other row is added unlabelled.
          if (auto* k = dynamic_cast<Container*>(row)) k->FindControl("item_button")->SetText(name);
          list->Add(row);
        }
      }
      if (file == "settings.xml") {
        // Both hotkey fields get the same key with different modifier values, so each shows text
        // in the shot.
        w->FindControl<HotKey>("text_capture_hotkey")->SetHotKey(0x51, 4);
        w->FindControl<HotKey>("image_capture_hotkey")->SetHotKey(0x51, 6);
        w->FindControl<Option>("enable_ball_button")->Selected(true, false);
        w->FindControl<Option>("enable_stream_button")->Selected(true, false);
      }
      if (file == "caldav_edit.xml") w->FindControl("status_text")->SetText(u"未绑定");
      if (file == "outlook_login.xml")
        w->FindControl<WebBrowser>("web_browser")->Navigate("https://login.example.com/authorize");
      // The theme is applied after the sample content is set and before the window is shown.
      test::ApplyTestTheme(w, f, mode);
      w->ShowWindow(true, false);
      // The loop is turned so layout and painting are done before the grab.
      test::Pump();
      // For example, main.xml in mode 0 is saved as main_dark.png in the output folder.
      const QString name = QStringLiteral("%1/%2_%3.png").arg(out, QString(f).remove(".xml"), theme);
      EXPECT_TRUE(w->NativeWidget()->grab().save(name)) << name.toStdString();
    }
    // The ball, busy, and the toolbar while recording and busy.
    {
      // The ball face uses the same switch as the geometry test: hide the bar, show the logo.
      LayoutWnd* w = Make("main.xml");
      test::ApplyTestTheme(w, "main.xml", mode);
      w->FindControl("background")->SetVisible(false);
      w->FindControl("logo_only")->SetVisible(true);
      auto* gif = w->FindControl<GifAnim>("ball_loading_gif");
      gif->SetVisible(true);
      gif->PlayGif();
      // With the shadow off, the 48 by 48 grab holds only the face.
      w->SetShadowVisible(false);
      w->SetWindowPos(0, 0, 48, 48, SWP_NOMOVE);
      w->ShowWindow(true, false);
      // Waiting 150 ms lets the busy animation run before the grab.
      QTest::qWait(150);
      EXPECT_TRUE(w->NativeWidget()->grab().save(QStringLiteral("%1/ball_%2.png").arg(out, theme)));
      // Hiding five buttons leaves user_view, capture and settings, and the two animations make
      // five slots: 12 + 5 × 32 + 4 × 8 + 12 = 216.
      LayoutWnd* t = Make("main.xml");
      test::ApplyTestTheme(t, "main.xml", mode);
      for (const char* n : {"calendar", "translate", "explan", "reply", "power_off"})
        t->FindControl(n)->SetVisible(false);
      for (const char* n : {"voice_gif", "loading_gif"}) {
        auto* g = t->FindControl<GifAnim>(n);
        // The animation picture follows the theme, e.g. images/dark/voice.gif or
        // images/light/loading.gif.
        g->SetBkImage(std::string("images/") + theme + (std::string(n) == "voice_gif" ? "/voice.gif" : "/loading.gif"));
        g->SetVisible(true);
        g->PlayGif();
      }
      t->SetWindowPos(0, 0, 12 + 5 * 32 + 4 * 8 + 12, 48, SWP_NOMOVE);
      t->ShowWindow(true, false);
      QTest::qWait(150);
      EXPECT_TRUE(t->NativeWidget()->grab().save(QStringLiteral("%1/toolbar_busy_%2.png").arg(out, theme)));
    }
    // The popup menu in its style.
    QueueSink owner;
    // Each item is a path paired with its label; the menu opens at 400,400 anchored at its
    // bottom-right, at 96 DPI.
    PopupMenu* m =
        PopupMenu::Open(owner.Handle(), std::string("empty_menu_") + theme + ".xml",
                        {{"/cal/work/", u"工作"}, {"/cal/home/", u"家庭日历"}, {"/cal/x/", u"Shared: Team Events"}},
                        400, 400, PopupMenu::Anchor::BottomRight, 96);
    test::Pump();
    EXPECT_TRUE(m->NativeWidget()->grab().save(QStringLiteral("%1/menu_%2.png").arg(out, theme)));
    // The menu is not in windows_, so it is destroyed here rather than in TearDown.
    m->DestroyWindow();
  }
  // At 200 %: the double-resolution pictures and scaled fonts.
  for (const char* f : {"main.xml", "settings.xml"}) {
    LayoutWnd* w = Make(f, 192);
    if (std::string(f) == "main.xml") w->SetWindowPos(0, 0, 672, 96, SWP_NOMOVE);
    test::ApplyTestTheme(w, f, 1);
    w->ShowWindow(true, false);
    test::Pump();
    EXPECT_TRUE(
        w->NativeWidget()->grab().save(QStringLiteral("%1/%2_light_200.png").arg(out, QString(f).remove(".xml"))));
  }
}

}  // namespace
