// How soon the capture overlay is up after a start: StartCapture(0) until the
// library reports its window (2077, sent once every screen's window is shown)
// and the X server has drawn it, against a peer doing the bare minimum in the
// same run: grab each screen and show a frameless window over it with that
// picture. Runs on a real X server (capture_start.sh).
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "capture/capture_manager.h"
#include "platform/core/messages.h"
#include "platform/core/queue_sink.h"
#include "platform/linux/linux_desktop.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

using test::Pump;

// Waits until the X server has done everything asked so far (a round trip
// through Qt's connection).
void Settle() { QGuiApplication::sync(); }

void BM_CaptureOverlayUp(benchmark::State& state) {
  QueueSink main;
  // The steady clock would drop starts less than a second apart.
  uint32_t tick = 0;
  CaptureManager manager(QUORVANE_BINARY_DIR "/bin/libBVCapture.so", false, [&] { return tick += 2000; });
  manager.SetMainWindow(main.Handle());
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    manager.StartCapture(0);
    std::optional<Message> window;
    (void)QTest::qWaitFor(
        [&] {
          while (auto m = main.Pop()) {
            if (m->msg == WM_CAPTURE_WINDOW) window = std::move(m);
          }
          return window.has_value();
        },
        10000);
    Settle();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    if (!window) {
      state.SkipWithError("no capture window");
      break;
    }
    PostMessage(static_cast<WindowHandle>(window->wParam), WM_CLOSE);
    (void)QTest::qWaitFor([&] { return !manager.IsCapturing(); }, 10000);
    Pump(50);
  }
}
BENCHMARK(BM_CaptureOverlayUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

class Still : public QWidget {
 public:
  explicit Still(QPixmap shot) : QWidget(nullptr, Qt::FramelessWindowHint), shot_(std::move(shot)) {}
  void paintEvent(QPaintEvent*) override {
    QPainter(this).drawPixmap(rect(), shot_);
    painted = true;
  }
  bool painted = false;

 private:
  QPixmap shot_;
};

void BM_PeerGrabAndShow(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    std::vector<std::unique_ptr<Still>> windows;
    for (QScreen* screen : QGuiApplication::screens()) {
      windows.push_back(std::make_unique<Still>(screen->grabWindow(0)));
      windows.back()->setGeometry(screen->geometry());
      windows.back()->show();
    }
    (void)QTest::qWaitFor(
        [&] {
          for (auto& w : windows)
            if (!w->painted) return false;
          return true;
        },
        10000);
    Settle();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    windows.clear();
    Pump(50);
  }
}
BENCHMARK(BM_PeerGrabAndShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::StartLinuxDesktop();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
