#pragma once
// Reads another program's selection (PRIMARY or CLIPBOARD) as text on a
// private X connection, from any thread. The request carries CurrentTime, so
// an owner that took the selection a moment ago answers it (a toolkit
// clipboard that sends its own older event time would be refused).
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/desktop_types.h"

typedef struct _XDisplay Display;

namespace qv::x11 {

class SelectionReader {
 public:
  explicit SelectionReader(const std::string& display);
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  bool Ok() const { return dpy_ != nullptr; }
  // The selection's text as UTF-8; false when it has no owner, offers no
  // text or does not answer within the timeout.
  bool ReadText(const char* selection, std::string* utf8, int timeoutMs);
  // Every content format the selection offers (see the .cpp for which);
  // false when some could not be read (what could is kept).
  bool ReadAll(const char* selection, ClipboardContent* content, int timeoutMs);
  // The names of the targets offered, and one target's bytes.
  std::vector<std::string> Targets(const char* selection, int timeoutMs);
  bool ReadTarget(const char* selection, const std::string& target, std::string* bytes, int timeoutMs);

 private:
  // formatOut: accept any item format and report it (else 8-bit only).
  bool Convert(unsigned long selection, unsigned long target, std::string* out, int timeoutMs,
               int* formatOut = nullptr);
  bool WaitEvent(int type, int timeoutMs, void* event);
  std::vector<std::string> TargetsLocked(unsigned long selection, int timeoutMs);

  std::mutex mutex_;
  Display* dpy_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace qv::x11
