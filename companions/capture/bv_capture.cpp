// The library's two entry points. A capture is started from the program's
// capture thread, but its windows must live on the UI thread: the start call
// hands the work over there and waits until the capture is over.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "companions/capture/capture_overlay.h"

namespace {

// A COLORREF (0x00BBGGRR) as a colour.
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

std::mutex g_lookMutex;
bvcapture::Look g_look{FromColorRef(0x1432F0), FromColorRef(0xFFAE00), 230, 2, false};

struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void Set() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  }
};

}  // namespace

// The five values: the size label's colour and the outline's colour (as
// COLORREF), the width kept for the program's toolbar and the outline's width
// (both at 96 DPI), and 1 when the desktop is at double scale.
extern "C" __attribute__((visibility("default"))) int BVCaptureInit(int32_t labelColor, int32_t borderColor,
                                                                    int32_t toolbarWidth, int32_t borderWidth,
                                                                    int32_t doubleScale) {
  std::lock_guard<std::mutex> lock(g_lookMutex);
  g_look.label = FromColorRef(static_cast<uint32_t>(labelColor));
  g_look.border = FromColorRef(static_cast<uint32_t>(borderColor));
  g_look.toolbarWidth = toolbarWidth > 0 ? toolbarWidth : 230;
  g_look.borderWidth = borderWidth > 0 ? borderWidth : 1;
  g_look.doubleScale = doubleScale != 0;
  return 1;
}

// Runs one interactive capture and returns when its windows have closed. The
// name and options are accepted for the caller's sake and not used; `done` is
// called (on the calling thread) after the capture, `mainWindow` receives the
// progress messages.
extern "C" __attribute__((visibility("default"))) int BVCaptureStart(const char* /*name*/, const char* /*options*/,
                                                                     void (*done)(), uint64_t mainWindow,
                                                                     int32_t /*flags*/) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return 0;
  bvcapture::Look look;
  {
    std::lock_guard<std::mutex> lock(g_lookMutex);
    look = g_look;
  }
  auto finished = std::make_shared<Done>();
  auto run = [finished, look, mainWindow] {
    auto* session = new bvcapture::CaptureSession(mainWindow, look, [finished] { finished->Set(); });
    session->Show();  // deletes itself once closed
  };
  if (QThread::currentThread() == app->thread()) {
    // Called on the UI thread itself: keep its events flowing meanwhile.
    run();
    QEventLoop loop;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(finished->mutex);
        if (finished->done) break;
      }
      loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
  } else {
    QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(finished->mutex);
    finished->cv.wait(lock, [&] { return finished->done; });
  }
  if (done) done();
  return 1;
}
