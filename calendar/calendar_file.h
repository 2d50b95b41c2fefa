#pragma once
// One calendar document bound to one .ics file: load (with the skeleton for
// a missing file), read, add an event, replace an event.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical_model.h"

namespace qv {

// Files larger than this are not read (a calendar of the program's own
// making is a few kilobytes; this keeps memory bounded on garbage).
constexpr size_t kMaxCalendarFileBytes = 64u << 20;

// The maker's web host in the PRODID line of new files.
const char* CalendarProdIdHost();
// The four skeleton lines of a new calendar file.
std::string CalendarSkeleton();

class CalendarFile {
 public:
  CalendarFile() = default;
  // Stores the path and loads the file.
  explicit CalendarFile(std::string path);
  CalendarFile(const CalendarFile&) = delete;
  CalendarFile& operator=(const CalendarFile&) = delete;

  const std::string& Path() const { return path_; }
  bool IsValid() const { return valid_; }
  size_t EventCount() const { return events_.size(); }

  // Reads the text: sets IsValid and appends the events found.
  void Parse(std::string_view text);

  // Takes the event over, appends it and writes its text into the file
  // before END:VCALENDAR.
  void AddEvent(std::unique_ptr<CalEvent> event);
  // Rewrites the file with the stored event of the same uid replaced by the
  // event's current text.
  void ReplaceEvent(const CalEvent& event) const;

 private:
  friend class EventCursor;
  void Load();

  std::string path_;
  bool valid_ = false;
  std::vector<std::unique_ptr<CalEvent>> events_;
};

// Visits a document's own events in list order; changes made through the
// returned pointers stay in the document.
class EventCursor {
 public:
  explicit EventCursor(CalendarFile& file) : file_(file) {}
  CalEvent* Next() { return index_ < file_.events_.size() ? file_.events_[index_++].get() : nullptr; }

 private:
  CalendarFile& file_;
  size_t index_ = 0;
};

// The whole ReplaceEvent rewrite as a pure function of the file content.
std::string ReplaceEventText(std::string_view content, const CalEvent& event);

}  // namespace qv
