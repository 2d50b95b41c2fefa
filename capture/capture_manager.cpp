#include "capture/capture_manager.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>

#include "base/diag.h"
#include "platform/desktop/desktop.h"

namespace qv {

namespace {

uint32_t SteadyTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void NothingDone() {}

// The look the toolbar's capture is drawn in: label and outline colours, the
// toolbar's width and the outline's, and the double-scale flag.
constexpr int32_t kLabelColor = 0x1432F0;
constexpr int32_t kBorderColor = 0xFFAE00;
constexpr int32_t kToolbarWidth = 230;
constexpr int32_t kBorderWidth = 2;

}  // namespace

CaptureManager::CaptureManager(const std::string& libraryPath, bool doubleScale, Clock clock)
    : clock_(clock ? std::move(clock) : Clock(SteadyTicks)) {
  library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    Diag("Quorvane capture library not loaded: %s\n", dlerror());
    return;
  }
  auto init = reinterpret_cast<InitFn>(dlsym(library_, "BVCaptureInit"));
  auto start = reinterpret_cast<StartFn>(dlsym(library_, "BVCaptureStart"));
  if (!init || !start) {
    DiagWrite("Quorvane capture library lacks its entry points\n");
    return;
  }
  init(kLabelColor, kBorderColor, kToolbarWidth, kBorderWidth, doubleScale ? 1 : 0);
  start_ = start;
  // The library stays loaded for the life of the process.
}

CaptureManager::~CaptureManager() { Terminate(); }

void CaptureManager::StartCapture(int delayMs) {
  const uint32_t now = clock_();
  const uint32_t previous = lastTick_;
  lastTick_ = now;
  if (started_ && now - previous <= 999) return;
  started_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // One capture at a time: a second one would grab the first one's dimmed screen.
  if (running_ || !start_) return;
  if (thread_.joinable()) thread_.join();  // finished: it cleared running_
  running_ = true;
  stop_ = false;
  thread_ = std::thread([this, delayMs] { Run(delayMs); });
}

void CaptureManager::Run(int delayMs) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (delayMs > 0) cv_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stop_; });
    if (stop_) {
      running_ = false;
      cv_.notify_all();
      return;
    }
    inLibrary_ = true;
  }
  start_("belvora_capture", "", NothingDone, main_.load(), 0);
  std::lock_guard<std::mutex> lock(mutex_);
  inLibrary_ = false;
  running_ = false;
  cv_.notify_all();
}

void CaptureManager::Terminate() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = true;
  cv_.notify_all();
  cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return !running_; });
  const bool finished = !running_;
  lock.unlock();
  if (!thread_.joinable()) return;
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();  // inside the library, waiting for a UI that has gone
  }
}

std::string ReadClipboardImage(DesktopClipboard& clipboard, const std::string& tempFolder) {
  if (tempFolder.empty()) return {};
  const std::string path = tempFolder + "quorvane.jpg";
  unlink(path.c_str());
  if (!clipboard.HasImage() || !clipboard.SaveImageAsJpeg(path, 60)) return {};
  return access(path.c_str(), F_OK) == 0 ? path : std::string();
}

}  // namespace qv
