#pragma once
// Screen capture through the capture library, loaded at run time from the
// program's folder. A capture runs on a thread of its own inside the library,
// which reports to the main window by messages (2077 its window, 2075 a
// region was marked, 2076 the region went away) and, on 1141/1139 from the
// program, leaves the region on the clipboard as a picture.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/messages.h"

namespace qv {

class DesktopClipboard;

// The library's file name beside the executable.
constexpr const char* kCaptureLibraryName = "libBVCapture.so";

class CaptureManager {
 public:
  // Millisecond ticks; the steady clock unless a test gives its own.
  using Clock = std::function<uint32_t()>;

  // Loads the library at `libraryPath` and initialises it; `doubleScale` when
  // the desktop's DPI is 192 or more. A library that cannot be loaded, or
  // lacks an entry point, leaves a manager whose captures do nothing.
  CaptureManager(const std::string& libraryPath, bool doubleScale, Clock clock = {});
  ~CaptureManager();
  CaptureManager(const CaptureManager&) = delete;
  CaptureManager& operator=(const CaptureManager&) = delete;

  bool Available() const { return start_ != nullptr; }
  // Where the library reports; 0 until the main window exists.
  void SetMainWindow(WindowHandle main) { main_ = main; }

  // Starts a capture after `delayMs` on a new thread. A request within a
  // second of the previous one is dropped (and still counts as the previous
  // one), as is a request while a capture is on screen.
  void StartCapture(int delayMs);
  // True while the library's capture runs (its window is up).
  bool IsCapturing() const { return inLibrary_.load(); }
  // At exit: a capture still waiting for its delay is dropped; one inside the
  // library is left to the process's end.
  void Terminate();

 private:
  using InitFn = int (*)(int32_t, int32_t, int32_t, int32_t, int32_t);
  using StartFn = int (*)(const char*, const char*, void (*)(), uint64_t, int32_t);

  void Run(int delayMs);

  Clock clock_;
  void* library_ = nullptr;
  StartFn start_ = nullptr;
  std::atomic<WindowHandle> main_{0};
  uint32_t lastTick_ = 0;
  bool started_ = false;

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool running_ = false;  // a capture thread exists and has not finished
  std::atomic<bool> inLibrary_{false};
};

// Saves the picture on the clipboard as "quorvane.jpg" (JPEG, quality 60) in
// the temporary folder and returns its path; empty when there is no picture
// or it could not be written. An older picture never stands in for a
// failed save.
std::string ReadClipboardImage(DesktopClipboard& clipboard, const std::string& tempFolder);

}  // namespace qv
