#pragma once
// The in-memory iCalendar subset: one VEVENT with its dates, rule and alarms.
// All text is UTF-8. ToText functions are the writer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Used both as recurrence frequency and as trigger unit.
enum CalUnit : int32_t {
  kCalYear = 0,
  kCalMonth = 1,
  kCalDay = 2,
  kCalHour = 3,
  kCalMinute = 4,
  kCalSecond = 5,
  kCalWeek = 6,
  kCalNone = 7,
};

struct CalDate {
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;
  int16_t minute = 0;
  int16_t second = 0;
  bool hasTime = false;
  bool isUtc = false;
  // The TZID parameter the value was read with (a time in that zone); empty
  // for floating and UTC times.
  std::string tzid = {};

  bool IsEmpty() const { return year == 0; }
  bool operator==(const CalDate&) const = default;
};

struct CalTrigger {
  bool before = true;
  uint16_t amount = 0;
  CalUnit unit = kCalMinute;
  bool operator==(const CalTrigger&) const = default;
};

enum CalAlarmAction : int32_t {
  kAlarmDisplay = 0,
  kAlarmProcedure = 1,
  kAlarmAudio = 2,
  kAlarmEmail = 3,
};

struct CalAlarm {
  CalAlarmAction action = kAlarmDisplay;
  CalTrigger trigger;
  std::string description;
  bool operator==(const CalAlarm&) const = default;
};

struct CalRule {
  CalUnit frequency = kCalNone;
  uint16_t interval = 0;  // 0: the event has no rule
  uint16_t count = 0;     // 0: unlimited
  CalDate until;
  std::vector<std::string> byDay;
  bool operator==(const CalRule&) const = default;
};

// A copy owns its own alarm list (plain value semantics), so no copy can
// outlive the list it reads.
struct CalEvent {
  std::string uid, summary, description, categories, location, url;
  CalDate dtStamp, dtStart, dtEnd, recurrenceId;
  std::vector<CalDate> exDates;
  CalRule rule;
  std::vector<CalAlarm> alarms;
  // DURATION as read (an event with no DTEND ends start + duration).
  std::string duration = {};
  // The VTIMEZONE components (whole text, CR LF lines) that define the TZIDs
  // of this event's dates, as they came in its document.
  std::vector<std::string> timezones = {};
};

// Writer.
// The digits of a date or date-time, without a UTC marker.
std::string ToText(const CalDate& date);
// The value as a property carries it: the digits, "Z" for a UTC time.
std::string DateValueText(const CalDate& date);
// A whole date property line without its line break: NAME, VALUE=DATE for a
// date, TZID for a zoned time, then the value.
std::string DatePropertyText(std::string_view name, const CalDate& date);
// TEXT escaping: backslash, ';' and ',' escaped, every line break as "\n".
std::string EscapeText(std::string_view text);
std::string ToText(const CalTrigger& trigger);
std::string ToText(const CalAlarm& alarm);
std::string ToText(const CalRule& rule);
std::string ToText(const CalEvent& event);

// The DESCRIPTION value as written: escaped (EscapeText), folded after 61 and then
// every 72 UTF-16 units, never inside a surrogate pair.
std::string FoldDescription(std::string_view description);

// The content lines of a text, unfolded, without their line ends.
std::vector<std::string> UnfoldedLines(std::string_view text);

// The TZID a VTIMEZONE component defines, empty if none.
std::string ZoneBlockId(std::string_view vtimezone);

// Reader helpers shared by the reader, the rule reader and the tests.
// Reads yyyymmdd[Thhmmss[Z]] into date; fields that cannot be read keep
// their value, isUtc is never cleared.
void ReadCalDate(std::string_view text, CalDate& date);
void ReadCalTrigger(std::string_view text, CalTrigger& trigger);
// Reads a cleaned RRULE line into rule (overwriting what a rule line sets).
void ReadCalRule(std::string_view line, CalRule& rule);

// Text cleanings of the reader. CleanSummary and CleanText undo TEXT
// escaping; CleanText keeps an escaped line break as LF, a summary drops it.
std::string CleanUid(std::string_view value);
std::string CleanSummary(std::string_view value);
std::string CleanText(std::string_view value);  // description, location, url, rule line

// The part of a content line after its first ':' outside double quotes (a
// quoted parameter value may hold a colon), the whole line when none.
size_t PropertyValueStart(std::string_view line);
// The value of parameter NAME (unquoted) in a content line, empty if absent.
std::string PropertyParameter(std::string_view line, std::string_view name);

}  // namespace qv
