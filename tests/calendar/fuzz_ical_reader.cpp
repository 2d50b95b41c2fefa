// Reads arbitrary text as a calendar and writes every event back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/calendar_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::CalendarFile file;
  file.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  qv::EventCursor cursor(file);
  while (qv::CalEvent* e = cursor.Next()) {
    const std::string text = qv::ToText(*e);
    qv::CalendarFile again;
    again.Parse("BEGIN:VCALENDAR\r\n" + text + "END:VCALENDAR\r\n");
  }
  return 0;
}
