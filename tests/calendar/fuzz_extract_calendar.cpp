// Cuts a calendar out of an arbitrary answer and reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/calendar_file.h"
#include "calendar/event_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = qv::ExtractCalendarText(std::string_view(reinterpret_cast<const char*>(data), size));
  qv::CalendarFile file;
  file.Parse(text);
  qv::EventCursor cursor(file);
  while (qv::CalEvent* e = cursor.Next()) {
    bool changed = false;
    qv::PrepareEvent(*e, changed);
  }
  return 0;
}
