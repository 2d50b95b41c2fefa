#include "base/diag.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/strings.h"

namespace qv {
namespace {
std::mutex g_writeMutex;

// Lines may quote what a peer sent: control characters are shown escaped,
// so nothing can forge lines or drive the terminal, and a line is bounded.
constexpr size_t kMaxDiagLine = 4096;

std::string Printable(std::string_view line) {
  std::string out;
  out.reserve(std::min(line.size(), kMaxDiagLine) + 8);
  const bool endsLine = !line.empty() && line.back() == '\n';
  if (endsLine) line.remove_suffix(1);
  for (char ch : line) {
    if (out.size() >= kMaxDiagLine) {
      out += "...";
      break;
    }
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  if (endsLine) out += '\n';
  return out;
}

}  // namespace

bool DiagEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("QUORVANE_DEBUG");
    return v && *v && std::string_view(v) != "0";
  }();
  return enabled;
}

void DiagWrite(std::string_view text) {
  const char* v = std::getenv("QUORVANE_DEBUG");
  const bool toStderr = v && *v && std::string_view(v) != "0";
  if (!toStderr) return;
  const std::string line = Printable(text);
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

}  // namespace qv
