// From the button release to the selected text reaching the main window,
// and to a toolbar-like window shown for it being mapped, on a real X server
// (run by x11_latency.sh under Xvfb): a 60-pixel drag over a text field,
// read from PRIMARY once the program has published it. Peers in the same
// run: one X round trip (the pointer query) and one bare read of the
// selection from the field program, also timed after every round so the
// counters can give the ratio.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/core/messages.h"
#include "capture/selection_hook.h"
#include "platform/core/queue_sink.h"
#include "platform/linux/linux_desktop.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

LinuxDesktop* gDesktop = nullptr;
Rect gField;

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void BM_PeerXRoundTrip(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gDesktop->CursorPos());
}
BENCHMARK(BM_PeerXRoundTrip);

// Reading the selection from the field program: the IPC the copy cannot avoid.
void BM_PeerPrimaryRead(benchmark::State& state) {
  const int y = (gField.top + gField.bottom) / 2;
  gDesktop->MoveMouse({gField.left + 5, y});
  gDesktop->SendLeftButton(true);
  gDesktop->MoveMouse({gField.left + 65, y});
  gDesktop->SendLeftButton(false);
  PumpUntil([] { return false; }, 300);
  for (auto _ : state) {
    std::u16string text;
    QThread* worker = QThread::create([&] { text = gDesktop->GetSelectionText(); });
    auto start = std::chrono::steady_clock::now();
    worker->start();
    PumpUntil([&] { return worker->isFinished(); }, 5000);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    delete worker;
    if (text.empty()) state.SkipWithError("no selection");
  }
}
BENCHMARK(BM_PeerPrimaryRead)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_X11ReleaseToSelectedText(benchmark::State& state) {
  QueueSink main;
  test::QueueSelectionHost host(main.Handle());
  SelectionHook hook;
  hook.SetHost(&host);
  hook.Install();
  const int y = (gField.top + gField.bottom) / 2;
  // What the main window shows for the text: a frameless tool window.
  QWindow toolbar;
  toolbar.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  toolbar.resize(220, 48);
  double textTotal = 0, mappedTotal = 0, mappedWorst = 0, readTotal = 0;
  std::vector<double> mappedAll;
  int n = 0;
  for (auto _ : state) {
    gDesktop->MoveMouse({gField.left + 5, y});
    PumpUntil([] { return gDesktop->GetCursorShape() == PointerShape::IBeam; }, 5000);
    gDesktop->SendLeftButton(true);
    gDesktop->MoveMouse({gField.left + 35, y});
    gDesktop->MoveMouse({gField.left + 65, y});
    PumpUntil([] { return false; }, 50);  // the drag reaches the watch first
    auto start = std::chrono::steady_clock::now();
    gDesktop->SendLeftButton(false);
    bool got = PumpUntil(
        [&] {
          auto m = main.Pop();
          return m && m->msg == WM_USER_SELECT_TEXT;
        },
        5000);
    const auto elapsedMs = [&] {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const double textMs = elapsedMs();
    if (!got) state.SkipWithError("no selection posted");
    toolbar.setPosition(gField.left + 65, gField.bottom + 8);
    toolbar.show();
    PumpUntil([&] { return toolbar.isExposed(); }, 5000);
    const double mappedMs = elapsedMs();
    state.SetIterationTime(mappedMs / 1000);
    textTotal += textMs;
    mappedTotal += mappedMs;
    mappedWorst = std::max(mappedWorst, mappedMs);
    mappedAll.push_back(mappedMs);
    ++n;
    PumpUntil([&] { return hook.WaitIdle(0); }, 5000);
    toolbar.hide();
    // The peer: the same selection read bare, as the copy itself reads it.
    std::u16string bare;
    QThread* worker = QThread::create([&] { bare = gDesktop->GetSelectionText(); });
    const auto readStart = std::chrono::steady_clock::now();
    worker->start();
    PumpUntil([&] { return worker->isFinished(); }, 5000);
    readTotal += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - readStart).count();
    delete worker;
    // Click elsewhere in the field to clear the selection for the next round,
    // late enough not to make a double click with the drag's press.
    PumpUntil([] { return false; }, 250);
    gDesktop->SendLeftButton(true);
    gDesktop->SendLeftButton(false);
    PumpUntil([] { return false; }, 300);
    PumpUntil([&] { return hook.WaitIdle(0); }, 5000);
    while (main.Pop()) {
    }
  }
  state.counters["release_to_text_ms"] = n ? textTotal / n : 0;
  state.counters["release_to_mapped_ms"] = n ? mappedTotal / n : 0;
  state.counters["release_to_mapped_worst_ms"] = mappedWorst;
  std::sort(mappedAll.begin(), mappedAll.end());
  state.counters["release_to_mapped_median_ms"] = mappedAll.empty() ? 0 : mappedAll[mappedAll.size() / 2];
  state.counters["bare_primary_read_ms"] = n ? readTotal / n : 0;
  state.counters["mapped_over_bare_read"] = readTotal > 0 ? mappedTotal / readTotal : 0;
}
BENCHMARK(BM_X11ReleaseToSelectedText)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  qv::gDesktop = qv::StartLinuxDesktop();
  if (!qv::gDesktop->Capabilities().selectionWatch) {
    std::puts("skipped: needs an X11 session");
    return 0;
  }
  QProcess field;
  field.start(QStringLiteral(QUORVANE_BINARY_DIR "/bin/tests/text_field_app"),
              {"bench", "alpha beta gamma delta epsilon", "100", "100", "/dev/null"});
  QByteArray out;
  if (!qv::PumpUntil(
          [&] {
            out += field.readAllStandardOutput();
            return out.contains('\n');
          },
          20000)) {
    std::puts("the field program did not come up");
    return 1;
  }
  auto parts = QString::fromUtf8(out).trimmed().split(' ');
  if (parts.size() != 5) return 1;
  qv::gField = {parts[1].toInt(), parts[2].toInt(), parts[1].toInt() + parts[3].toInt(),
                parts[2].toInt() + parts[4].toInt()};
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  field.kill();
  field.waitForFinished(5000);
  qv::StopLinuxDesktop();
  return 0;
}
