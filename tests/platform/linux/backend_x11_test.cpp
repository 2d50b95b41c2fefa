// The Linux backend against a real X server (x11-session.sh): window
// queries, cursor shapes, the key watch, large clipboard contents, the
// clipboard picture as JPEG, and monitors in physical pixels at any scale.
#include <QCoreApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/utf.h"
#include "platform/desktop/vk.h"
#include "platform/linux/linux_desktop.h"
#include "tests/platform/linux/x11_probe.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

using test::RunTool;

// Drives the Linux desktop backend against a real X server. Each test makes plain X windows
// through ProbeWindow, on a connection of their own, then checks what the backend reads back about
// them: titles, classes, geometry, cursor shapes and work areas. Other tests feed the backend
// clipboard contents or synthesised keys and check what xclip and the key watch see. BackendTest
// starts one QGuiApplication and one LinuxDesktop for the whole suite and shares them through the
// static desktop pointer, so state such as the pointer position or the clipboard carries over from
// test to test. Most checks poll with QTest::qWaitFor because the window manager and the server
// answer asynchronously.
class BackendTest : public ::testing::Test {
 protected:
  // Runs once per suite. A QGuiApplication must exist before the backend starts, so one is made
  // only if none exists yet. Its argc and argv are static because Qt needs them valid for the
  // application's whole lifetime, and the application is never deleted.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "backend_x11_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
    desktop = StartLinuxDesktop();
  }
  void SetUp() override {
    // On the server without XTEST the selection watch is expected to be off, so the check is
    // skipped there. Anywhere else, a missing selection watch fails every test at once.
    if (!WithoutXTest()) {
      ASSERT_TRUE(desktop->Capabilities().selectionWatch) << "needs x11-session.sh";
    }
  }
  // The run on a server started with QV_XVFB_ARGS="-extension XTEST".
  static bool WithoutXTest() { return qEnvironmentVariable("QV_XVFB_ARGS").contains("XTEST"); }

  // Integer midpoint, e.g. left 200 and right 500 give x 350.
  static Point Center(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // Set once in SetUpTestSuite and never stopped here, so every test of the suite uses the same
  // backend.
  static inline LinuxDesktop* desktop = nullptr;
};

TEST_F(BackendTest, WindowQueries) {
  test::ProbeOptions o;
  // A title with non-ASCII characters and a dash checks that _NET_WM_NAME is read as UTF-8 and
  // comes back whole as UTF-16.
  o.title = "编辑 – notes";
  o.instance = "qvprobe";
  o.cls = "QvProbe";
  o.x = 200;
  o.y = 200;
  // Min and max size hints equal to the size make the window fixed, which IsResizable must report.
  o.fixedSize = true;
  test::ProbeWindow probe(o);
  // The probe lives on another connection, so the window manager maps and focuses it in its own
  // time; queries wait until it is the foreground window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->GetForegroundWindow() == probe.Id(); }, 15000));
  const NativeWindow w = probe.Id();
  EXPECT_EQ(desktop->GetClassName(w), "QvProbe");
  EXPECT_EQ(desktop->GetInstanceName(w), "qvprobe");
  EXPECT_EQ(desktop->GetTitle(w), u"编辑 – notes");
  EXPECT_FALSE(desktop->IsResizable(w));
  // The probe sets _NET_WM_PID only when o.pid is not 0, so nothing ties this window to the test
  // process.
  EXPECT_FALSE(desktop->IsOwnWindow(w));
  const Rect r = desktop->GetRect(w);
  // ProbeOptions' default 300 x 200 client size, not the size of the window manager's frame.
  EXPECT_EQ(r.Width(), 300);
  EXPECT_EQ(r.Height(), 200);
  EXPECT_EQ(desktop->TopLevelAt(Center(r)), w) << "the client, not the window manager's frame";
  EXPECT_TRUE(desktop->IsVisible(w));

  // Reusing o keeps the instance and class. This process's pid marks the second window as one of
  // the program's own.
  o.title = "ours";
  o.x = 700;
  o.fixedSize = false;
  o.pid = getpid();
  test::ProbeWindow ours(o);
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->GetForegroundWindow() == ours.Id(); }, 15000));
  EXPECT_TRUE(desktop->IsOwnWindow(ours.Id()));
  EXPECT_TRUE(desktop->IsResizable(ours.Id()));

  // Activation brings back a minimised window.
  probe.Iconify();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop->IsVisible(w); }, 15000));
  // The checks after it do not poll, so Activate has to return only once the window is mapped
  // again and in the foreground.
  EXPECT_TRUE(desktop->Activate(w));
  EXPECT_TRUE(desktop->IsVisible(w));
  EXPECT_EQ(desktop->GetForegroundWindow(), w);
}

// Each glyph is tried themed, through Xlib's font cursor, and bare, through xcb. Per ProbeOptions,
// 152 is the xterm I-beam, 60 is hand2, and 68 is left_ptr, which must read as Other.
TEST_F(BackendTest, CursorShapesByNameAndByCoreGlyph) {
  struct Case {
    unsigned glyph;
    bool themed;
    PointerShape shape;
  } cases[] = {
      {152, true, PointerShape::IBeam},  {60, true, PointerShape::Hand},  {68, true, PointerShape::Other},
      {152, false, PointerShape::IBeam}, {58, false, PointerShape::Hand}, {60, false, PointerShape::Hand},
      {68, false, PointerShape::Other},
  };
  // x advances 150 per case: 100, 250, and so on up to 1000 for the seventh case, all on y 600.
  int x = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.glyph << (c.themed ? " themed" : " core"));
    test::ProbeOptions o;
    o.title = "cursor";
    o.x = x;
    o.y = 600;
    o.width = 120;
    o.cursorGlyph = c.glyph;
    o.themedCursor = c.themed;
    test::ProbeWindow probe(o);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->IsVisible(probe.Id()); }, 15000));
    // Off the window first (the root's cursor is no I-beam), then onto it.
    desktop->MoveMouse({x + 60, 1150});
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->GetCursorShape() == PointerShape::Other; }, 5000));
    const Rect r = desktop->GetRect(probe.Id());
    desktop->MoveMouse(Center(r));
    if (c.shape != PointerShape::Other) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return desktop->GetCursorShape() == c.shape; }, 5000));
    } else {
      // Other is also the state before the move, so a wait would pass at once. The test sleeps and
      // then pumps events instead, giving a wrong shape time to appear.
      QThread::msleep(300);
      QTest::qWait(200);
      EXPECT_EQ(desktop->GetCursorShape(), PointerShape::Other);
    }
    x += 150;
  }
}

TEST_F(BackendTest, KeyWatchSeesCapsLockAndItsRepeats) {
  std::vector<KeyEvent> seen;
  // Counts presses only; releases are recorded in seen as well.
  auto downs = [&] { return std::count_if(seen.begin(), seen.end(), [](const KeyEvent& e) { return e.down; }); };
  ASSERT_TRUE(desktop->StartKeyWatch([&](const KeyEvent& e) { seen.push_back(e); }));
  desktop->SendKey(vk::Capital, true);
  // Held: the first down, then repeated downs as on a typematic keyboard.
  EXPECT_TRUE(QTest::qWaitFor([&] { return downs() >= 3; }, 15000));
  desktop->SendKey(vk::Capital, false);
  // A last event that is an up shows the release reached the watch.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !seen.empty() && !seen.back().down; }, 15000));
  const size_t afterRelease = seen.size();
  // Any event arriving in these 300 ms would be a repeat after the release.
  QTest::qWait(300);
  EXPECT_EQ(seen.size(), afterRelease) << "no repeat after the release";
  for (const KeyEvent& e : seen) EXPECT_EQ(e.vk, vk::Capital);
  // Timestamps never go backwards from one event to the next.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].timeMs, seen[i - 1].timeMs);
  // Once more so Caps Lock ends as it began.
  desktop->SendKey(vk::Capital, true);
  desktop->SendKey(vk::Capital, false);
  (void)QTest::qWaitFor([&] { return seen.size() >= afterRelease + 2; }, 5000);
  desktop->StopKeyWatch();
  // Only a non-negative idle count is required after the key activity.
  EXPECT_GE(desktop->IdleMs(), 0);
}

TEST_F(BackendTest, LargeContentIsPutBackWhole) {
  std::string text;
  // Builds at least 3u << 20 = 3,145,728 bytes of numbered lines with multibyte characters, so the
  // text has to come back whole from a large selection.
  for (int i = 0; text.size() < 3u << 20; ++i) text += "line " + std::to_string(i) + " 文字\n";
  QImage img(640, 480, QImage::Format_RGB32);
  img.fill(Qt::blue);
  QByteArray png;
  {
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
  }
  // Two targets in one content, text and a PNG of the blue picture, offered together.
  ClipboardContent content{{{"text/plain", text}, {"image/png", png.toStdString()}}};
  ASSERT_TRUE(desktop->Restore(content));
  // xclip reads the clipboard as another client would, so the comparison covers what the backend
  // serves, not a local copy.
  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard"}).toStdString(), text);
  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"}), png);
  EXPECT_EQ(desktop->GetText(), Utf8ToUtf16(text));

  // The clipboard picture for the capture: a JPEG of the same size.
  QTemporaryDir dir;
  const std::string path = dir.filePath("quorvane.jpg").toStdString();
  ASSERT_TRUE(desktop->HasImage());
  // Quality 60. JPEG is lossy, so only the size and the format are checked afterwards, not the
  // pixels.
  ASSERT_TRUE(desktop->SaveImageAsJpeg(path, 60));
  QImage back(QString::fromStdString(path));
  EXPECT_EQ(back.size(), img.size());
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A JPEG file opens with FF D8, its start-of-image marker.
  EXPECT_TRUE(f.read(2) == QByteArray("\xFF\xD8", 2));
}

// A server without XTEST (an X.Org server drops RECORD with it): the
// capabilities say so and nothing is synthesised; hotkeys stay.
TEST_F(BackendTest, WithoutXTestNothingIsSynthesised) {
  if (!WithoutXTest()) GTEST_SKIP() << "the server has XTEST";
  EXPECT_FALSE(desktop->Capabilities().keySynthesis);
  EXPECT_FALSE(desktop->Capabilities().selectionWatch);
  // The global desktop's capabilities must agree with the backend's own.
  EXPECT_FALSE(GetDesktop().capabilities.keySynthesis);
  // Each synthesis call must report failure rather than silently do nothing.
  EXPECT_FALSE(desktop->SendKey(vk::Control, true));
  EXPECT_FALSE(desktop->MoveMouse({10, 10}));
  EXPECT_FALSE(desktop->SendLeftButton(true));
  EXPECT_TRUE(desktop->Capabilities().hotkeys);
}

TEST_F(BackendTest, MonitorsInPhysicalPixels) {
  // x11-session.sh makes two 1600 x 1200 monitors; QV_XFT_DPI scales Qt.
  const int dpi = qEnvironmentVariableIsSet("QV_XFT_DPI") ? qEnvironmentVariableIntValue("QV_XFT_DPI") : 96;
  auto monitors = desktop->Monitors();
  ASSERT_EQ(monitors.size(), 2u);
  // x 2000 lies inside the right monitor, which spans 1600 to 3200.
  MonitorInfo right = desktop->MonitorNearest({2000, 100});
  EXPECT_EQ(right.full, (Rect{1600, 0, 3200, 1200}));
  EXPECT_EQ(right.dpi, dpi);
  EXPECT_TRUE(right.work.Width() > 0 && right.work.left >= 1600 && right.work.right <= 3200);
  // A point left of every monitor gets the nearest one, the left.
  EXPECT_EQ(desktop->MonitorNearest({-50, 300}).full, (Rect{0, 0, 1600, 1200}));
}

TEST_F(BackendTest, WorkAreaLeavesOutAPanel) {
  test::ProbeOptions o;
  o.title = "panel";
  // A 1600 x 40 dock along the bottom of the left monitor (y 1160 to 1200) that reserves its 40
  // pixels. The work area should then end at 1200 - 40 = 1160.
  o.y = 1160;
  o.width = 1600;
  o.height = 40;
  o.strutBottom = 40;
  test::ProbeWindow panel(o);
  // The window manager updates the work area only after it has seen the strut, so the test polls.
  EXPECT_TRUE(QTest::qWaitFor([&] { return desktop->MonitorNearest({10, 10}).work.bottom == 1160; }, 15000));
  const MonitorInfo left = desktop->MonitorNearest({10, 10});
  // The full rect keeps the whole 1200, and the top of the work area is untouched.
  EXPECT_EQ(left.full.bottom, 1200);
  EXPECT_EQ(left.work.top, 0);
}

}  // namespace
}  // namespace qv
