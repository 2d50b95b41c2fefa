#pragma once
// Reads another program's selection (PRIMARY or CLIPBOARD) as text on a
// private X connection, from any thread. The request carries CurrentTime, so
// an owner that took the selection a moment ago answers it (a toolkit
// clipboard that sends its own older event time would be refused).
#include <mutex>
#include <string>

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

 private:
  bool Convert(unsigned long selection, unsigned long target, std::string* out, int timeoutMs);
  bool WaitEvent(int type, int timeoutMs, void* event);

  std::mutex mutex_;
  Display* dpy_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace qv::x11
