/*
 * Loads one .ics file into CalEvent objects and writes events back into that file. Load reads the
 * file within kMaxCalendarFileBytes and passes it to Parse, or creates the skeleton when no file
 * exists. Parse joins folded lines and feeds each logical line to a Reader state machine, which
 * moves between calendar, event, alarm and time zone states and appends finished events to
 * events_. Parse then attaches to each new event the VTIMEZONE blocks its dates name. AddEvent and
 * ReplaceEvent edit the file text directly and rewrite it with WriteFileAtomic, so the in-memory
 * list and the file are updated separately.
 */
#include "calendar/calendar_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "platform/core/files.h"

#ifndef QUORVANE_WEB_HOST
// Build-time default that a -D definition can replace; CalendarProdIdHost returns it for the
// PRODID line.
#define QUORVANE_WEB_HOST "quorvane.app"
#endif

namespace qv {
namespace {

// Text after the first unquoted colon, with one trailing CR removed. A line with no such colon
// returns whole, because PropertyValueStart gives 0.
std::string_view ValueOf(std::string_view line) {
  std::string_view v = line.substr(PropertyValueStart(line));
  if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  return v;
}

// The value without CRs, '-' and ':' (2024-01-05T10:00:00Z reads as
// 20240105T100000Z).
std::string DateValueOf(std::string_view line) {
  std::string out;
  // Works on the whole value, so a comma-separated EXDATE list keeps its commas for the later
  // split.
  for (char c : line.substr(PropertyValueStart(line))) {
    if (c != '\r' && c != '-' && c != ':') out += c;
  }
  return out;
}

// Case-sensitive prefix test. A line shorter than the name compares its whole text and fails.
bool Begins(std::string_view line, std::string_view name) { return line.substr(0, name.size()) == name; }

// Line-driven state machine for one Parse call. out must point at the document's list before the
// first Line. event is non-null whenever state is kInEvent or kInAlarm.
struct Reader {
  enum State { kInCalendar, kInEvent, kInAlarm, kInZone };
  State state = kInCalendar;
  std::unique_ptr<CalEvent> event;
  // Reused for every VALARM. BEGIN:VALARM clears only the description, so action and trigger carry
  // over from the previous alarm when the next one lacks them.
  CalAlarm alarm;  // one alarm being built per Parse
  // Numbers the generated UIDs, so each event without a UID gets a distinct quorvane-no-uid-N
  // within one text.
  int placeholders = 0;
  std::vector<std::unique_ptr<CalEvent>>* out = nullptr;
  std::string zone;                // the VTIMEZONE being read
  std::vector<std::string> zones;  // every VTIMEZONE of the text

  // In the calendar state only BEGIN:VEVENT and BEGIN:VTIMEZONE matter, and every other line is
  // ignored.
  void Line(std::string_view line) {
    switch (state) {
      case kInCalendar:
        if (Begins(line, "BEGIN:VEVENT")) {
          event = std::make_unique<CalEvent>();
          state = kInEvent;
        } else if (Begins(line, "BEGIN:VTIMEZONE")) {
          zone.clear();
          // The BEGIN line itself goes into the block, so the stored zone is a complete component.
          ZoneLine(line);
          state = kInZone;
        }
        return;
      case kInZone: ZoneLine(line); return;
      case kInEvent: EventLine(line); return;
      case kInAlarm: AlarmLine(line); return;
    }
  }

  // Zone definitions are kept whole so they can travel with the events that
  // name them.
  void ZoneLine(std::string_view line) {
    // Trailing CRs are stripped and CRLF is added, so every stored block line ends in CRLF
    // whatever the file's line endings.
    std::string_view text = line;
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    zone.append(text);
    zone += "\r\n";
    // Nested STANDARD and DAYLIGHT parts are copied as plain lines. Only END:VTIMEZONE closes the
    // block and returns to the calendar state.
    if (Begins(line, "END:VTIMEZONE")) {
      zones.push_back(std::move(zone));
      zone.clear();
      state = kInCalendar;
    }
  }

  // Also takes the TZID parameter. It is empty when absent, which clears a zone left from an
  // earlier read of the same field.
  static void ReadDateLine(std::string_view line, CalDate& date) {
    ReadCalDate(DateValueOf(line), date);
    date.tzid = PropertyParameter(line, "TZID");
  }

  // Each property is matched by its name prefix, so a repeated property overwrites the earlier
  // value. Lines that match no test are dropped.
  void EventLine(std::string_view line) {
    CalEvent& e = *event;
    if (Begins(line, "UID")) {
      e.uid = CleanUid(ValueOf(line));
    } else if (Begins(line, "SUMMARY")) {
      e.summary = CleanSummary(ValueOf(line));
    } else if (Begins(line, "DTSTAMP")) {
      ReadCalDate(ValueOf(line), e.dtStamp);
    } else if (Begins(line, "DTSTART")) {
      ReadDateLine(line, e.dtStart);
    } else if (Begins(line, "RECURRENCE-ID")) {
      ReadDateLine(line, e.recurrenceId);
    } else if (Begins(line, "EXDATE")) {
      // One TZID applies to every date of the list. For example, EXDATE;TZID=X:a,b gives two
      // dates, both zoned X.
      const std::string value = DateValueOf(line);
      const std::string tzid = PropertyParameter(line, "TZID");
      for (const std::string& piece : Split(value, ',')) {
        CalDate d;
        ReadCalDate(piece, d);
        d.tzid = tzid;
        e.exDates.push_back(d);
      }
    } else if (Begins(line, "DTEND")) {
      ReadDateLine(line, e.dtEnd);
    } else if (Begins(line, "DURATION")) {
      // Kept as text. PrepareEvent parses it only when DTEND is absent.
      e.duration = Trim(ValueOf(line));
    } else if (Begins(line, "LOCATION")) {
      e.location = CleanText(ValueOf(line));
    } else if (Begins(line, "URL")) {
      // Only the address of a VALUE=URI parameter is kept.
      const size_t hit = line.find("URI");
      std::string_view part;
      if (hit != std::string_view::npos && hit + 4 <= line.size()) {
        part = line.substr(hit + 4);
        part = part.substr(0, part.find(';'));
      }
      e.url = CleanText(part);
    } else if (Begins(line, "DESCRIPTION")) {
      e.description = CleanText(ValueOf(line));
    } else if (Begins(line, "CATEGORIES")) {
      e.categories = std::string(ValueOf(line));
    } else if (Begins(line, "RRULE") || Begins(line, "X-MICROSOFT-RRULE")) {
      // The whole line is passed, not just the value, because ReadCalRule searches it for FREQ,
      // INTERVAL and the other parts by name.
      ReadCalRule(CleanText(line), e.rule);
    } else if (Begins(line, "BEGIN:VALARM")) {
      alarm.description.clear();
      state = kInAlarm;
    } else if (Begins(line, "END:VEVENT")) {
      // Generated UIDs keep otherwise anonymous events apart for ReplaceEventText's UID match.
      if (e.uid.empty()) e.uid = "quorvane-no-uid-" + std::to_string(placeholders++);
      // Ownership moves to the document's list. event stays null until the next BEGIN:VEVENT.
      out->push_back(std::move(event));
      state = kInCalendar;
    }
  }

  void AlarmLine(std::string_view line) {
    if (Begins(line, "ACTION")) {
      const std::string_view v = ValueOf(line);
      // A missing or unknown action counts as display.
      alarm.action = v == "AUDIO"       ? kAlarmAudio
                     : v == "PROCEDURE" ? kAlarmProcedure
                     : v == "EMAIL"     ? kAlarmEmail
                                        : kAlarmDisplay;
    } else if (Begins(line, "TRIGGER")) {
      ReadCalTrigger(ValueOf(line), alarm.trigger);
    } else if (Begins(line, "DESCRIPTION")) {
      alarm.description = std::string(ValueOf(line));
    } else if (Begins(line, "END:VALARM")) {
      // The alarm is copied, so the shared buffer can be reused for the next VALARM.
      event->alarms.push_back(alarm);
      state = kInEvent;
    }
  }
};

// A space or tab at pos continues the previous line (RFC 5545 folding). A pos past the end means
// there is no fold.
bool IsFold(std::string_view text, size_t pos) { return pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'); }

}  // namespace

const char* CalendarProdIdHost() { return QUORVANE_WEB_HOST; }

// Four CRLF-terminated lines. AddEvent later inserts events before the END line.
std::string CalendarSkeleton() {
  return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:BVCalendar ") + CalendarProdIdHost() +
         "\r\nEND:VCALENDAR\r\n";
}

CalendarFile::CalendarFile(std::string path) : path_(std::move(path)) { Load(); }

// If the file is missing, the new skeleton is not parsed, so the document stays invalid and empty
// until the file is loaded again.
void CalendarFile::Load() {
  auto text = ReadFileLimited(path_, kMaxCalendarFileBytes);
  if (text) {
    Parse(*text);
    return;
  }
  // Only a missing file gets the skeleton; an unreadable or oversized one is
  // left alone rather than emptied. O_EXCL also refuses a planted symlink.
  if (FileExists(path_)) return;
  // Mode 0600 keeps the new file owner-only. If open fails, nothing is written.
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string skeleton = CalendarSkeleton();
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from done. EINTR retries, while
  // an error or a zero-length write stops the loop.
  while (done < skeleton.size()) {
    const ssize_t n = write(fd, skeleton.data() + done, skeleton.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void CalendarFile::Parse(std::string_view text) {
  // Only the first line is checked. Anything before BEGIN:VCALENDAR makes the text invalid. If
  // there is no LF, firstEnd is npos and the whole text is tested.
  const size_t firstEnd = text.find('\n');
  if (!Begins(text.substr(0, firstEnd), "BEGIN:VCALENDAR")) {
    valid_ = false;
    return;
  }
  valid_ = true;
  // Events are appended to any already held, so the zone pass below starts at this call's first
  // event.
  const size_t first = events_.size();
  Reader reader;
  reader.out = &events_;
  std::string joined;
  size_t pos = 0;
  // Using <= lets a final line without LF be read. The break after Line stops the loop once the
  // end is reached.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    size_t next = end + 1;
    // Continuation lines are appended without their leading blank. For example,
    // "DESCRIPTION:ab\r\n cd" becomes "DESCRIPTION:ab\rcd", and CleanText later drops the stray
    // CR.
    if (IsFold(text, next)) {
      joined.assign(line);
      while (IsFold(text, next)) {
        size_t e2 = text.find('\n', next);
        if (e2 == std::string_view::npos) e2 = text.size();
        // next + 1 skips the fold character, and e2 - next - 1 takes the rest up to the LF.
        joined.append(text.substr(next + 1, e2 - next - 1));
        next = e2 + 1;
      }
      line = joined;
    }
    reader.Line(line);
    if (end >= text.size()) break;
    pos = next;
  }
  // Each event carries the definitions of the zones its dates name.
  for (size_t i = first; i < events_.size(); ++i) {
    CalEvent& e = *events_[i];
    // Skips dates without a TZID and zones the event already carries. It then copies the first
    // block of this text whose TZID matches. A name with no block here stays a bare TZID.
    auto attach = [&](const CalDate& d) {
      if (d.tzid.empty()) return;
      for (const std::string& z : e.timezones) {
        if (ZoneBlockId(z) == d.tzid) return;
      }
      for (const std::string& z : reader.zones) {
        if (ZoneBlockId(z) == d.tzid) {
          e.timezones.push_back(z);
          return;
        }
      }
    };
    attach(e.dtStart);
    attach(e.dtEnd);
    attach(e.recurrenceId);
    for (const CalDate& d : e.exDates) attach(d);
  }
}

// The list gains the event even when the file cannot be read. text and zones are taken first
// because event is moved away.
void CalendarFile::AddEvent(std::unique_ptr<CalEvent> event) {
  if (!event) return;
  std::string text = ToText(*event);
  const std::vector<std::string> zones = event->timezones;
  events_.push_back(std::move(event));
  auto content = ReadFileLimited(path_, kMaxCalendarFileBytes);
  if (!content) return;  // a file that cannot be opened is not changed
  size_t pos = 0;
  // Both positions default to the end, so content without an END:VCALENDAR line gets the event and
  // a new END line appended.
  size_t at = content->size();
  size_t after = content->size();
  while (pos < content->size()) {
    size_t end = content->find('\n', pos);
    const size_t next = end == std::string::npos ? content->size() : end + 1;
    // The first line that starts with END:VCALENDAR is used, and only its start is compared.
    if (Begins(std::string_view(*content).substr(pos), "END:VCALENDAR")) {
      at = pos;
      after = next;
      break;
    }
    pos = next;
  }
  // The event's zone definitions go in first unless the file has them.
  std::string missingZones;
  for (const std::string& zone : zones) {
    const std::string zoneId = ZoneBlockId(zone);
    bool present = false;
    // Each existing VTIMEZONE is cut from its BEGIN to its END:VTIMEZONE and compared by TZID.
    // With no END, find gives npos and the cut runs to the end of the content.
    for (size_t z = content->find("BEGIN:VTIMEZONE"); z != std::string::npos && !present;
         z = content->find("BEGIN:VTIMEZONE", z + 1)) {
      present = ZoneBlockId(std::string_view(*content).substr(z, content->find("END:VTIMEZONE", z) - z)) == zoneId;
    }
    if (!present) missingZones += zone;
  }
  // Missing zones go just before the event, inside the calendar.
  text = missingZones + text;
  // Whatever followed the END:VCALENDAR line is kept after the new end.
  std::string out = content->substr(0, at);
  out += text;
  out += "END:VCALENDAR\r\n";
  out.append(*content, after, std::string::npos);
  // The file is rewritten whole, and WriteFileAtomic's result is not checked.
  WriteFileAtomic(path_, out);
}

namespace {

// Who a stored VEVENT is: its UID (at the event's own level, not inside an
// alarm) and its RECURRENCE-ID, read from its folded lines.
struct StoredIdentity {
  bool hasUid = false;
  std::string uid;
  CalDate recurrenceId;
};

// depth counts BEGIN and END lines from the VEVENT line itself, so depth 1 holds the event's own
// properties and a UID inside a VALARM is skipped. The ':' or ';' test stops longer names that
// merely begin with UID.
StoredIdentity IdentityOf(std::string_view eventText) {
  StoredIdentity id;
  int depth = 0;
  for (const std::string& line : UnfoldedLines(eventText)) {
    if (Begins(line, "BEGIN:")) {
      ++depth;
    } else if (Begins(line, "END:")) {
      --depth;
    } else if (depth == 1 && Begins(line, "UID") && line.size() > 3 && (line[3] == ':' || line[3] == ';')) {
      id.hasUid = true;
      id.uid = CleanUid(ValueOf(line));
    } else if (depth == 1 && Begins(line, "RECURRENCE-ID")) {
      // Only the date fields are read. The TZID is ignored, since SameInstant compares fields
      // alone.
      ReadCalDate(DateValueOf(line), id.recurrenceId);
    }
  }
  return id;
}

// Two empty dates match (master against master), while an empty date never matches a set one.
// Zones and isUtc are not compared, so 10:00 UTC and 10:00 in zone X compare equal.
bool SameInstant(const CalDate& a, const CalDate& b) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hasTime == b.hasTime &&
         (!a.hasTime || (a.hour == b.hour && a.minute == b.minute && a.second == b.second));
}

}  // namespace

// Lines outside events are copied. Each VEVENT is buffered up to its END line and then emitted
// either as the buffer or as ToText(event). Every kept line is made to end in CRLF.
std::string ReplaceEventText(std::string_view content, const CalEvent& event) {
  std::string out;
  out.reserve(content.size() + 256);
  std::string buffer;
  bool inEvent = false;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view raw = content.substr(pos, end - pos);
    pos = end + 1;
    // Lines under two bytes, such as an empty line or a lone CR, are dropped.
    if (raw.size() < 2) continue;
    std::string line(raw);
    if (line.back() != '\r') line += '\r';
    line += '\n';
    if (Begins(raw, "BEGIN:VEVENT")) {
      // An event left open keeps its lines rather than losing them.
      if (inEvent) out += buffer;
      buffer = line;
      inEvent = true;
      continue;
    }
    if (!inEvent) {
      out += line;
      continue;
    }
    buffer += line;
    if (!Begins(raw, "END:VEVENT")) continue;
    // Only the component with the same UID and the same RECURRENCE-ID (none
    // for the master) is replaced: a moved instance shares its master's UID.
    const StoredIdentity stored = IdentityOf(buffer);
    if (stored.hasUid && stored.uid == event.uid && SameInstant(stored.recurrenceId, event.recurrenceId)) {
      out += ToText(event);
    } else {
      out += buffer;
    }
    buffer.clear();
    inEvent = false;
  }
  // An event still open when the text ends keeps its buffered lines.
  if (inEvent) out += buffer;
  return out;
}

// A file that cannot be read is left alone. events_ is not touched, so the caller's event is what
// gets written.
void CalendarFile::ReplaceEvent(const CalEvent& event) const {
  auto content = ReadFileLimited(path_, kMaxCalendarFileBytes);
  if (!content) return;
  WriteFileAtomic(path_, ReplaceEventText(*content, event));
}

}  // namespace qv
