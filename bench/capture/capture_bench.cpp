// Screen capture and voice capture as a user meets them, on a real X server
// with a PulseAudio of its own (run by capture_bench.sh, not by the plain
// benchmark loop):
// - how long the capture overlay takes to appear after a start, against a
//   peer in the same run: grabbing the screen and showing a bare full-screen
//   window, the least any overlay must do;
// - the audio callback over a long recording: allocations after its first
//   block, the longest time it spends writing a block against the block's
//   own duration, and whether every sample fed to the microphone reached the
//   file (a counting pattern, so a lost or repeated sample shows).
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_manager.h"
#include "platform/core/messages.h"
#include "capture/voice_recorder.h"
#include "platform/core/queue_sink.h"
#include "platform/linux/linux_desktop.h"

// ---- what the audio thread does inside the recorder's write ----------------
// The recorder writes each block with fwrite; this program's fwrite stands in
// front of the C library's, timing each call and counting the allocations
// made during it on that thread.
namespace {
thread_local bool tInWrite = false;
std::atomic<long> gWrites{0}, gAllocsAfterFirst{0}, gAllocsInFirst{0}, gLongWrites{0};
std::atomic<long long> gWorstWriteNs{0};
std::atomic<unsigned long> gBlockFrames{0};
using FwriteFn = size_t (*)(const void*, size_t, size_t, FILE*);
FwriteFn gRealFwrite = nullptr;
}  // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

static void CountAlloc() {
  if (!tInWrite) return;
  (gWrites.load() == 0 ? gAllocsInFirst : gAllocsAfterFirst)++;
}
extern "C" void* malloc(size_t n) {
  CountAlloc();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  CountAlloc();
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  CountAlloc();
  return __libc_realloc(p, n);
}
extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  if (size != sizeof(int16_t)) return gRealFwrite(data, size, count, file);
  tInWrite = true;
  const auto start = std::chrono::steady_clock::now();
  const size_t written = gRealFwrite(data, size, count, file);
  const long long ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  tInWrite = false;
  long long worst = gWorstWriteNs.load();
  while (ns > worst && !gWorstWriteNs.compare_exchange_weak(worst, ns)) {
  }
  if (ns > 1'000'000) ++gLongWrites;
  unsigned long most = gBlockFrames.load();
  while (count > most && !gBlockFrames.compare_exchange_weak(most, count)) {
  }
  ++gWrites;
  return written;
}

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

QWindow* ExposedOverlay() {
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->title() == QStringLiteral("belvora_capture") && w->isExposed()) return w;
  return nullptr;
}

void OverlayLatency(int rounds) {
  qv::QueueSink main;
  qv::CaptureManager capture(QUORVANE_BINARY_DIR "/bin/libBVCapture.so", false);
  if (!capture.Available()) {
    std::puts("overlay: skipped, the capture library is not built");
    return;
  }
  capture.SetMainWindow(main.Handle());
  std::vector<double> overlay, peer;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    capture.StartCapture(0);
    if (!PumpUntil([] { return ExposedOverlay() != nullptr; }, 5000)) {
      std::puts("overlay: did not appear");
      return;
    }
    overlay.push_back(Ms(Clock::now() - start));
    qv::WindowHandle window = 0;
    while (auto m = main.Pop())
      if (m->msg == qv::WM_CAPTURE_WINDOW) window = static_cast<qv::WindowHandle>(m->wParam);
    qv::PostMessage(window, qv::WM_CLOSE);
    PumpUntil([&] { return !capture.IsCapturing(); }, 5000);

    // The peer: a screen grab and a bare full-screen window.
    start = Clock::now();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0);
    QWidget bare(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    bare.setGeometry(screen->geometry());
    bare.show();
    PumpUntil([&] { return bare.windowHandle() && bare.windowHandle()->isExposed(); }, 5000);
    peer.push_back(Ms(Clock::now() - start));
    bare.hide();
    PumpUntil([] { return false; }, 1100);  // past the start debounce
  }
  const double o = Median(overlay), p = Median(peer);
  std::printf(
      "overlay: start to overlay on screen %.1f ms (median of %d, worst %.1f); peer grab + bare window "
      "%.1f ms; ratio %.2f; target 150 ms: %s\n",
      o, rounds, *std::max_element(overlay.begin(), overlay.end()), p, p > 0 ? o / p : 0, o <= 150 ? "met" : "missed");
}

// The counting pattern: never 0, so the silence around it is told apart.
int16_t Pattern(long i) { return static_cast<int16_t>(i % 30000 + 1); }

void Recording(int seconds) {
  const char* fifo = std::getenv("QV_MIC_FIFO");
  if (!fifo) {
    std::puts("audio: skipped, needs tests/capture/with-pulse.sh");
    return;
  }
  const std::string path = "/tmp/quorvane-bench-voice-" + std::to_string(getpid()) + ".pcm";
  qv::VoiceRecorder recorder;
  if (!recorder.OpenDevice() || !recorder.StartRecording(path)) {
    std::puts("audio: skipped, no microphone");
    return;
  }
  const int rate = qv::VoiceRecorder::kSampleRate;
  const long total = static_cast<long>(seconds) * rate;
  {
    // Fed at the pace of a microphone, 100 ms at a time, between silences.
    const int fd = open(fifo, O_WRONLY);
    std::vector<int16_t> block(rate / 10);
    auto next = Clock::now();
    auto feed = [&](long from, long count, bool pattern) {
      for (long at = 0; at < count; at += static_cast<long>(block.size())) {
        for (size_t k = 0; k < block.size(); ++k) block[k] = pattern ? Pattern(from + at + static_cast<long>(k)) : 0;
        [[maybe_unused]] ssize_t n = write(fd, block.data(), block.size() * sizeof(int16_t));
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
    };
    feed(0, rate / 2, false);
    feed(0, total, true);
    feed(0, rate, false);
    close(fd);
  }
  recorder.StopRecording();
  recorder.CloseDevice();

  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
  const long n = static_cast<long>(bytes.size() / 2);
  long first = 0;
  while (first < n && s[first] == 0) ++first;
  long matched = 0;
  while (first + matched < n && matched < total && s[first + matched] == Pattern(matched)) ++matched;
  const double blockMs = 1000.0 * static_cast<double>(gBlockFrames.load()) / rate;
  std::printf("audio: %ld of %ld fed samples recorded in order (%ld lost or out of place) over %d s; %ld blocks\n",
              matched, total, total - matched, seconds, gWrites.load());
  std::printf("audio: allocations in the callback's write: %ld in the first block, %ld after it\n",
              gAllocsInFirst.load(), gAllocsAfterFirst.load());
  std::printf("audio: longest write %.3f ms against the longest block, %.1f ms (ratio %.4f); writes over 1 ms: %ld\n",
              gWorstWriteNs.load() / 1e6, blockMs, blockMs > 0 ? gWorstWriteNs.load() / 1e6 / blockMs : 0,
              gLongWrites.load());
}

}  // namespace

int main(int argc, char** argv) {
  gRealFwrite = reinterpret_cast<FwriteFn>(dlsym(RTLD_NEXT, "fwrite"));
  {
    // The counter must see an allocation, or its zeros say nothing.
    tInWrite = true;
    void* volatile probe = std::malloc(16);
    tInWrite = false;
    std::free(probe);
    if (gAllocsInFirst.exchange(0) != 1) std::puts("audio: the allocation counter does not work here");
  }
  QApplication app(argc, argv);
  if (!qv::StartLinuxDesktop()) {
    std::puts("skipped: needs an X11 session");
    return 0;
  }
  const char* seconds = std::getenv("QV_BENCH_SECONDS");
  OverlayLatency(10);
  Recording(seconds ? std::max(1, std::atoi(seconds)) : 60);
  qv::StopLinuxDesktop();
  return 0;
}
