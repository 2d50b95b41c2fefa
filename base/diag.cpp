#include "base/diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/strings.h"

namespace qv {
namespace {
std::atomic<DiagSink> g_sink{nullptr};
std::mutex g_writeMutex;
}  // namespace

bool DiagEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("QUORVANE_DEBUG");
    return v && *v && std::string_view(v) != "0";
  }();
  return enabled || g_sink.load() != nullptr;
}

void DiagWrite(std::string_view line) {
  if (DiagSink sink = g_sink.load()) sink(line);
  const char* v = std::getenv("QUORVANE_DEBUG");
  if (!v || !*v || std::string_view(v) == "0") return;
  std::lock_guard lock(g_writeMutex);  // whole lines, even from worker threads
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Diag(const char* fmt, ...) {
  if (!DiagEnabled()) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string s = FormatV(fmt, ap);
  va_end(ap);
  DiagWrite(s);
}

void SetDiagSink(DiagSink sink) { g_sink.store(sink); }

}  // namespace qv
