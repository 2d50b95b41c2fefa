// Screen capture with the real capture library on a real X server (Xvfb with
// openbox, two monitors, started by x11-session.sh): the library's messages,
// the region's picture handed over through the clipboard, the JPEG written
// from it, and the start debounce and delay.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "capture/capture_manager.h"
#include "platform/core/messages.h"
#include "platform/core/queue_sink.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/vk.h"
#include "platform/linux/linux_desktop.h"
#include "tests/tools/jpeg_facts.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

using test::Pump;
using qvtest::FirstQuantTable;
using qvtest::LuminanceTable;

const std::string kLibrary = QUORVANE_BINARY_DIR "/bin/libBVCapture.so";

class CaptureX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "capture_x11_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    StartLinuxDesktop();
  }

  void SetUp() override {
    ASSERT_TRUE(GetDesktop().capabilities.selectionWatch) << "needs an X11 session (x11-session.sh)";
    manager = std::make_unique<CaptureManager>(kLibrary, false);
    ASSERT_TRUE(manager->Available());
    manager->SetMainWindow(main.Handle());
  }

  void TearDown() override {
    if (window) PostMessage(window, WM_CLOSE);
    (void)QTest::qWaitFor([&] { return !manager->IsCapturing(); }, 5000);
    manager.reset();
  }

  // The next message `id`, the UI thread serving meanwhile.
  std::optional<Message> Wait(uint32_t id, int timeoutMs = 10000) {
    std::optional<Message> found;
    (void)QTest::qWaitFor(
        [&] {
          while (auto m = main.Pop()) {
            if (m->msg == id) {
              found = std::move(m);
              return true;
            }
            seen.push_back(m->msg);
          }
          return false;
        },
        timeoutMs);
    if (found && found->msg == WM_CAPTURE_WINDOW) window = static_cast<WindowHandle>(found->wParam);
    return found;
  }

  void Drag(Point from, Point to) {
    DesktopInput& input = *GetDesktop().input;
    input.MoveMouse(from);
    Pump(100);
    input.SendLeftButton(true);
    input.MoveMouse({(from.x + to.x) / 2, (from.y + to.y) / 2});
    Pump(50);
    input.MoveMouse(to);
    Pump(50);
    input.SendLeftButton(false);
  }

  QueueSink main;
  std::unique_ptr<CaptureManager> manager;
  WindowHandle window = 0;
  std::vector<uint32_t> seen;
};

// A red window under the region, so the picture shows whether it holds the
// screen as it was (not the dimmed overlay) at full resolution.
class Pattern : public QWidget {
 public:
  explicit Pattern(QColor color, Qt::WindowFlags flags = {})
      : QWidget(nullptr, Qt::FramelessWindowHint | flags), color_(color) {}
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), color_);
    painted = true;
  }
  bool painted = false;

 private:
  QColor color_;
};

std::unique_ptr<Pattern> ShowPattern(QRect at, QColor color = QColor(220, 30, 30), Qt::WindowFlags flags = {}) {
  auto w = std::make_unique<Pattern>(color, flags);
  w->setGeometry(at);
  w->show();
  (void)QTest::qWaitFor([&] { return w->painted; }, 15000);
  Pump(300);
  return w;
}

TEST_F(CaptureX11Test, MarkedRegionBecomesTheClipboardPictureAndAQualitySixtyJpeg) {
  auto pattern = ShowPattern(QRect(250, 150, 500, 350));
  manager->StartCapture(10);
  ASSERT_TRUE(Wait(WM_CAPTURE_WINDOW)) << "the library never showed its window";
  EXPECT_NE(window, 0u);
  EXPECT_TRUE(manager->IsCapturing());
  Pump(300);  // mapped

  Drag({300, 200}, {700, 450});
  auto shown = Wait(WM_CAPTURE_SHOW_TOOLBAR);
  ASSERT_TRUE(shown);
  // The toolbar goes under the region, its right end at the region's.
  EXPECT_EQ(shown->wParam, 700 - 230);
  EXPECT_EQ(shown->lParam, 450 + 6);
  EXPECT_TRUE(manager->IsCapturing()) << "the window stays while the toolbar is up";

  // The program's toolbar comes up there, mapped after the capture's window
  // and not taking the focus (window managers then keep it below): it must
  // be seen, undimmed, all the same.
  auto toolbar = ShowPattern(QRect(shown->wParam, shown->lParam, 256, 48), QColor(30, 200, 30),
                             Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::Tool);
  QColor seen;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        seen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(shown->wParam + 100,
                                                                                    shown->lParam + 24);
        return seen == QColor(30, 200, 30);
      },
      3000))
      << "the toolbar is hidden under the capture: " << seen.name().toStdString();
  toolbar.reset();

  // A text on the clipboard before: the picture must replace it.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  PostMessage(window, WM_CAPTURE_FINISH_A);
  PostMessage(window, WM_CAPTURE_FINISH_B);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->IsCapturing(); }, 5000)) << "the capture did not end";
  window = 0;

  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  const std::string path = ReadClipboardImage(*GetDesktop().clipboard, folder);
  ASSERT_EQ(path, folder + "quorvane.jpg");
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray jpeg = file.readAll();
  const QImage picture = QImage::fromData(jpeg, "JPEG");
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), QSize(400, 250));
  EXPECT_EQ(FirstQuantTable(jpeg.toStdString()), LuminanceTable(60));
  // Undimmed red from the window under the region.
  const QColor c = picture.pixelColor(200, 125);
  EXPECT_GT(c.red(), 190);
  EXPECT_LT(c.green(), 70);

  // No picture on the clipboard any more: no path, and the old file is gone
  // so it can never be taken for the new capture.
  QGuiApplication::clipboard()->setText(QStringLiteral("text only"));
  Pump(100);
  EXPECT_EQ(ReadClipboardImage(*GetDesktop().clipboard, folder), "");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(CaptureX11Test, EscapeCancelsAndTellsTheToolbarTheRegionWentAway) {
  manager->StartCapture(10);
  ASSERT_TRUE(Wait(WM_CAPTURE_WINDOW));
  Pump(300);
  Drag({1700, 300}, {1900, 420});  // the second monitor
  auto shown = Wait(WM_CAPTURE_SHOW_TOOLBAR);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->wParam, 1900 - 230);
  GetDesktop().input->SendKey(vk::Escape, true);
  GetDesktop().input->SendKey(vk::Escape, false);
  EXPECT_TRUE(Wait(WM_CAPTURE_HIDE_TOOLBAR, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !manager->IsCapturing(); }, 5000));
  window = 0;
}

TEST_F(CaptureX11Test, StartsWithinASecondAreOneCaptureAndTheDelayIsKept) {
  QElapsedTimer clock;
  clock.start();
  manager->StartCapture(10);
  manager->StartCapture(10);  // the hotkey pressed twice
  ASSERT_TRUE(Wait(WM_CAPTURE_WINDOW));
  const WindowHandle first = window;
  EXPECT_FALSE(Wait(WM_CAPTURE_WINDOW, 1500)) << "a second capture started";
  PostMessage(first, WM_CLOSE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->IsCapturing(); }, 5000));
  window = 0;

  Pump(1100);
  clock.restart();
  manager->StartCapture(500);  // from the tray menu
  ASSERT_TRUE(Wait(WM_CAPTURE_WINDOW));
  EXPECT_GE(clock.elapsed(), 500);
}

TEST(CaptureManagerTest, WithoutTheLibraryCapturesDoNothing) {
  QueueSink main;
  CaptureManager manager("/nonexistent/libBVCapture.so", false);
  manager.SetMainWindow(main.Handle());
  EXPECT_FALSE(manager.Available());
  manager.StartCapture(0);
  EXPECT_FALSE(main.Pop(std::chrono::milliseconds(300)));
  EXPECT_FALSE(manager.IsCapturing());
}

}  // namespace
}  // namespace qv
