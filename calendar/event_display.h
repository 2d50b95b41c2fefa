#pragma once
// From an AI answer to a calendar file, and from the file to the readable
// lines of the sync window.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical_model.h"

namespace qv {

class CalendarFile;

struct EventDisplayItem {
  std::u16string title;
  std::u16string dateText;
  std::u16string repeatText;
  bool operator==(const EventDisplayItem&) const = default;
};

// Where every schedule request writes its calendar: "quorvane.ics" in the
// user's private runtime folder (not the shared /tmp, where another user
// could plant a file or a link under that fixed name).
std::string CalendarFilePath();

// Cuts the calendar out of the answer text (BEGIN:VCALENDAR up to the first
// END:VCALENDAR after it), turns to-dos into events. Empty when there is none.
std::string ExtractCalendarText(std::string_view answer);
// Extracts the calendar of an answer and writes it to path; false when the
// answer holds none or the file cannot be written.
bool ExtractCalendarToFile(std::string_view answerUtf8, const std::string& path);
// The worker's step for a schedule reply: on success output becomes the
// calendar file path.
bool ExtractCalendar(std::u16string& output);

// Base address of the public storage bucket (ends in "/"): the
// QUORVANE_STORAGE_PUBLIC_BASE environment variable, then the value set
// here, then the build default.
std::string PublicStorageBase();
void SetPublicStorageBase(const std::string& base);
// "%d%02d%02d%02d%02d%02d-<user id>.ics" of the local time.
std::string CalendarObjectKey(std::time_t now, int64_t userId);

// Prepares one event for display; repairs hour 24 and a missing end in the
// event itself and sets changed when it did.
EventDisplayItem PrepareEvent(CalEvent& event, bool& changed);
std::u16string RepeatText(const CalRule& rule);

// What ShowEvents needs from the controller, the sync window and the upload.
class ScheduleHost {
 public:
  virtual ~ScheduleHost() = default;
  virtual void SetBusy(bool busy) = 0;
  virtual void ShowError(int errorCode, const std::u16string& errorMessage) = 0;
  virtual int64_t SignedInUserId() = 0;
  virtual void OpenSyncWindow(std::vector<EventDisplayItem> items, const std::string& calendarPath,
                              const std::string& publicAddress) = 0;
  virtual void UploadCalendar(const std::string& calendarPath, const std::string& objectKey) = 0;
};

// The schedule result on the UI thread: the fields of the service reply.
void ShowEvents(int errorCode, const std::u16string& errorMessage, const std::u16string& output, ScheduleHost& host);

}  // namespace qv
