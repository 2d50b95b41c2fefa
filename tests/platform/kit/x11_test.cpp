// The kit on a real X server (Xvfb with openbox): compositor detection with
// a real compositing manager, tool windows out of the taskbar, showing
// without activation, activation requests, window shapes without a
// compositor, edit fields that still take the focus on a click, and the
// hotkey field under real key presses.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "platform/kit/compositor.h"
#include "platform/kit/skin.h"
#include "tests/platform/kit/kit_test_util.h"
#include "tests/platform/kit/layout_test_util.h"

using namespace qv;
using namespace qv::kit;

namespace {

class X11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    ASSERT_TRUE(LoadSkinArchive());
  }
  void TearDown() override { test::Pump(); }
};

TEST_F(X11, CompositorIsDetectedWhileOneRuns) {
  EXPECT_FALSE(CompositorRunning());
  QProcess comp;
  comp.start(QStringLiteral("xcompmgr"), {});
  if (!comp.waitForStarted(10000)) GTEST_SKIP() << "xcompmgr is not installed";
  EXPECT_TRUE(QTest::qWaitFor([] { return CompositorRunning(); }, 10000));
  {
    test::LayoutWnd w("main.xml");
    w.Create(0, u"t", WS_POPUP, WS_EX_TOOLWINDOW, 100, 100, 0, 0);
    EXPECT_TRUE(w.IsTranslucent());
    EXPECT_GT(w.ShadowMargin(), 0);
    EXPECT_EQ(w.GetWindowRect(), (Rect{100, 100, 320, 148}));  // the shadow lies outside
  }
  comp.terminate();
  comp.waitForFinished(10000);
  EXPECT_TRUE(QTest::qWaitFor([] { return !CompositorRunning(); }, 10000));
  test::LayoutWnd w("main.xml");
  w.Create(0, u"t", WS_POPUP, WS_EX_TOOLWINDOW, 100, 100, 0, 0);
  EXPECT_FALSE(w.IsTranslucent());
  EXPECT_EQ(w.ShadowMargin(), 0);
}

TEST_F(X11, ToolWindowsStayOutOfTheTaskbarAlsoWhenMadeSoLater) {
  test::LayoutWnd tool("main.xml");
  tool.Create(0, u"t", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 50, 50, 0, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasSkipTaskbar(tool.NativeWidget()); }, 10000));

  test::LayoutWnd later("main.xml");
  later.Create(0, u"t", WS_POPUP | WS_VISIBLE, WS_EX_NOACTIVATE | WS_EX_TOPMOST, 50, 150, 0, 0);
  test::Pump();
  EXPECT_FALSE(HasSkipTaskbar(later.NativeWidget()));
  later.SetExStyle(later.GetExStyle() | WS_EX_TOOLWINDOW);  // what the main window does in InitWindow
  EXPECT_TRUE(later.IsVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return HasSkipTaskbar(later.NativeWidget()); }, 10000));
}

// A no-activate window (the toolbar, the ball) is shown without taking the
// focus and tells the window manager it never takes it: input hint false and
// no WM_TAKE_FOCUS. (That a click leaves another program active is tested
// with the real program and an xterm, tests/app/toolbar_x11_test.cpp.)
TEST_F(X11, NoActivateWindowIsShownWithoutFocusAndRefusesIt) {
  test::LayoutWnd other("settings.xml");
  other.Create(0, u"other", WS_POPUP | WS_VISIBLE, 0, 700, 100, 0, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(other.NativeWidget(), 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.HasFocus(); }, 10000));

  test::LayoutWnd w("main.xml");
  w.Create(0, u"t", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, 100, 100, 0, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.NativeWidget(), 10000));
  w.BringToForeground();
  QTest::qWait(200);
  EXPECT_FALSE(w.HasFocus());
  EXPECT_TRUE(other.HasFocus());
  const QString id = QString::number(w.NativeWidget()->winId());
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"),
              {QStringLiteral("-id"), id, QStringLiteral("WM_HINTS"), QStringLiteral("WM_PROTOCOLS")});
  ASSERT_TRUE(xprop.waitForFinished(10000));
  const QString props = QString::fromUtf8(xprop.readAllStandardOutput());
  EXPECT_TRUE(props.contains(QStringLiteral("False"))) << props.toStdString();  // "accepts input: False"
  EXPECT_FALSE(props.contains(QStringLiteral("WM_TAKE_FOCUS"))) << props.toStdString();
}

// A window that asks for the focus while another one has it: the request
// goes out at once, the focus arrives through the event loop (the old way
// slept on the UI thread, where it could never arrive), and the window that
// had it loses it.
TEST_F(X11, ActivationRequestDoesNotWaitAndTheFocusArrivesFromTheEventLoop) {
  test::LayoutWnd other("settings.xml");
  other.Create(0, u"other", WS_POPUP | WS_VISIBLE, 0, 700, 100, 0, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(other.NativeWidget(), 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.HasFocus(); }, 10000));

  test::LayoutWnd w("main.xml");
  w.Create(0, u"t", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 100, 100, 0, 0);
  w.ShowWindow(true, false);
  w.ActivateWithRetries(10, 50);
  EXPECT_FALSE(w.HasFocus()) << "nothing can have arrived without the event loop";
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.HasFocus(); }, 10000));
  EXPECT_FALSE(other.HasFocus());
}

// Without a compositor a window cannot be translucent: the toolbar's rounded
// ends and the ball's circle become the window's shape instead of a square.
TEST_F(X11, WithoutACompositorTheOutlineBecomesTheWindowShape) {
  if (CompositorRunning()) GTEST_SKIP() << "a compositor runs";
  test::LayoutWnd bar("main.xml");
  bar.Create(0, u"t", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, 100, 100, 0, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.NativeWidget(), 10000));
  QWidget* w = bar.NativeWidget();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->mask().isEmpty(); }, 10000));
  const QRect r = w->rect();
  EXPECT_FALSE(w->mask().contains(r.topLeft())) << "a rounded end leaves the corner out";
  EXPECT_FALSE(w->mask().contains(r.bottomRight()));
  EXPECT_TRUE(w->mask().contains(r.center()));
  EXPECT_TRUE(w->mask().contains(QPoint(r.center().x(), 1))) << "the straight edge stays";

  // The ball: the logo's circle.
  bar.FindControl("background")->SetVisible(false);
  bar.FindControl("logo_only")->SetVisible(true);
  bar.SetWindowPos(0, 0, 48, 48, SWP_NOMOVE | SWP_NOACTIVATE);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return w->size() == QSize(48, 48) && w->mask().boundingRect().width() <= 48 &&
               !w->mask().contains(QPoint(0, 0)) && w->mask().contains(QPoint(24, 24));
      },
      10000));
  EXPECT_FALSE(w->mask().contains(QPoint(47, 47)));
}

// Real key presses (xdotool), so the events carry the X key codes a user's do.
class KeyWindow : public test::LayoutWnd {
 public:
  KeyWindow() : LayoutWnd("settings.xml") {}
  bool OnKeyDown(uint32_t vkey, uint32_t) override {
    if (vkey == VK_ESCAPE) ++escapes;
    return vkey == VK_ESCAPE;
  }
  int escapes = 0;
};

TEST_F(X11, HotkeyFieldRecordsTheKeyAndRefusesBareKeys) {
  KeyWindow w;
  w.Create(0, u"keys", WS_POPUP | WS_VISIBLE, 0, 100, 100, 0, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.NativeWidget(), 10000));
  auto* field = w.FindControl<HotKey>("text_capture_hotkey");
  ASSERT_TRUE(field);
  field->SetHotKey('Q', 4);  // Alt+Q
  const QPoint at = field->mapTo(w.NativeWidget(), field->rect().center());
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                QString::number(w.NativeWidget()->winId()), QString::number(at.x()),
                                                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 10000));
  auto key = [&](const char* chord) {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(chord)});
    test::Pump();
  };

  // Bare keys other than function keys would be taken from every program.
  for (const char* bare : {"Return", "space", "a"}) {
    key(bare);
    EXPECT_EQ(field->GetVKey(), static_cast<uint32_t>('Q')) << bare;
    EXPECT_EQ(field->GetFlags(), 4u) << bare;
  }
  // The key, not the symbol Shift makes of it.
  key("ctrl+shift+1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->GetVKey() == '1'; }, 10000)) << field->GetVKey();
  EXPECT_EQ(field->GetFlags(), 2u | 1u);
  key("ctrl+shift+minus");
  EXPECT_EQ(field->GetVKey(), 0xBDu);
  key("F8");
  EXPECT_EQ(field->GetVKey(), 0x77u);
  EXPECT_EQ(field->GetFlags(), 0u);

  // Escape leaves the field as it was; the next one reaches the window.
  key("Escape");
  EXPECT_EQ(field->GetVKey(), 0x77u);
  EXPECT_EQ(w.escapes, 0);
  EXPECT_FALSE(field->hasFocus());
  key("Escape");
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.escapes == 1; }, 10000));
  EXPECT_EQ(field->GetVKey(), 0x77u);
}

}  // namespace
