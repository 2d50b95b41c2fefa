// ReplaceEvent on arbitrary file content; the first line is the event's uid.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/calendar_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  qv::CalEvent e;
  e.uid = std::string(in.substr(0, nl == std::string_view::npos ? 0 : nl));
  e.summary = "s";
  e.description = std::string(in.substr(0, 200));
  const std::string out = qv::ReplaceEventText(nl == std::string_view::npos ? in : in.substr(nl + 1), e);
  (void)out;
  return 0;
}
