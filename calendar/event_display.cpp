/*
 * Turns an AI answer into a calendar file, then turns that file into display rows. ExtractCalendar
 * cuts the VCALENDAR out of the reply and writes it to CalendarFilePath. On the UI thread,
 * ShowEvents loads that file and runs PrepareEvent on each event through an EventCursor, writing
 * back events whose dates were repaired. It then opens the sync window and uploads the file under
 * a time-stamped object key. The storage base is process-wide state guarded by g_baseMutex, and
 * the environment variable takes precedence over it.
 */
#include "calendar/event_display.h"

#include <cstdlib>
#include <mutex>

#include "base/strings.h"
#include "base/utf.h"
#include "calendar/cal_dates.h"
#include "calendar/calendar_file.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"

#ifndef QUORVANE_STORAGE_PUBLIC_BASE
// Build-time default used when neither the environment nor SetPublicStorageBase gives a base.
#define QUORVANE_STORAGE_PUBLIC_BASE "https://calendar.quorvane.app/"
#endif

namespace qv {
namespace {

// Guards g_publicBase, which SetPublicStorageBase writes and PublicStorageBase reads, possibly
// from different threads.
std::mutex g_baseMutex;
std::string g_publicBase;

// Display copy of a date, converted to local time. Changing it leaves the CalDate untouched.
struct Work {
  int year, month, day, hour, minute;
};

// Hour 24 becomes 00:mm:00 of the next day, in the event and the work value.
void RepairHour24(CalDate& date, Work& w, bool& changed) {
  // For example, day 5 at 24:30 becomes day 6 at 00:30. The minute is kept and the second is
  // zeroed.
  if (w.hour != 24) return;
  const DayDate next = AddDays({w.year, w.month, w.day}, 1);
  w = {next.year, next.month, next.day, 0, w.minute};
  date.year = static_cast<int16_t>(next.year);
  date.month = static_cast<int16_t>(next.month);
  date.day = static_cast<int16_t>(next.day);
  date.hour = 0;
  date.second = 0;
  date.hasTime = true;
  changed = true;
}

void ToLocal(const CalDate& date, Work& w) {
  // Only UTC times are converted. Floating and TZID-zoned times are shown as written.
  if (!date.isUtc) return;
  const DayTime t = UtcToLocal(w.year, w.month, w.day, w.hour, w.minute);
  w = {t.year, t.month, t.day, t.hour, t.minute};
}

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// An RFC 5545 duration ("PT1H30M", "P1D", "-P1W") in seconds.
bool ParseDuration(std::string_view text, long long& seconds) {
  // Trace of -PT1H30M: the sign is negative, T enters time mode, 1H adds 3600 and 30M adds 1800,
  // giving -5400. A D after T, or an H before it, fails.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i++] != 'P') return false;
  bool inTime = false, any = false;
  seconds = 0;
  while (i < text.size()) {
    if (text[i] == 'T') {
      inTime = true;
      ++i;
      continue;
    }
    long long n = 0;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000000) n = n * 10 + (text[i++] - '0');
    // Fails when there are no digits or when the number ends the text without a unit.
    if (i == digits || i >= text.size()) return false;
    const char unit = text[i++];
    if (unit == 'W' && !inTime)
      seconds += n * 604800;
    else if (unit == 'D' && !inTime)
      seconds += n * 86400;
    else if (unit == 'H' && inTime)
      seconds += n * 3600;
    else if (unit == 'M' && inTime)
      seconds += n * 60;
    else if (unit == 'S' && inTime)
      seconds += n;
    else
      return false;
    any = true;
  }
  if (negative) seconds = -seconds;
  // A bare P, with no component, is rejected.
  return any;
}

// Works in whole minutes, so leftover seconds are dropped. For example, 23:30 plus 3600 gives 1470
// minutes, which is day +1 at 00:30. For a negative total, 00:10 minus 1200 gives -10, which
// becomes 1430 of the previous day, so 23:50.
Work AddSeconds(const Work& w, long long seconds) {
  long long minutes = w.hour * 60LL + w.minute + seconds / 60;
  long long days = minutes / 1440;
  minutes %= 1440;
  if (minutes < 0) {
    minutes += 1440;
    --days;
  }
  const DayDate d = AddDays({w.year, w.month, w.day}, days);
  return {d.year, d.month, d.day, static_cast<int>(minutes / 60), static_cast<int>(minutes % 60)};
}

}  // namespace

std::string CalendarFilePath() {
  std::string folder = GetRuntimeFolder();
  if (folder.empty()) folder = GetDataFolder();
  // A slash is added only when the folder does not already end in one.
  if (folder.back() != '/') folder += '/';
  return folder + "quorvane.ics";
}

std::string ExtractCalendarText(std::string_view answer) {
  constexpr std::string_view kBegin = "BEGIN:VCALENDAR";
  constexpr std::string_view kEnd = "END:VCALENDAR";
  const size_t begin = answer.find(kBegin);
  if (begin == std::string_view::npos) return {};
  // The end is looked for after the beginning, so an END:VCALENDAR that
  // comes first is ignored rather than giving a negative length.
  const size_t end = answer.find(kEnd, begin + kBegin.size());
  if (end == std::string_view::npos) return {};
  std::string text(answer.substr(begin, end + kEnd.size() - begin));
  // VTODO blocks are renamed because the reader only collects VEVENTs. The replacement covers the
  // whole text, descriptions included.
  text = ReplaceAll(std::move(text), "BEGIN:VTODO", "BEGIN:VEVENT");
  return ReplaceAll(std::move(text), "END:VTODO", "END:VEVENT");
}

bool ExtractCalendarToFile(std::string_view answerUtf8, const std::string& path) {
  const std::string text = ExtractCalendarText(answerUtf8);
  if (text.empty()) return false;
  // Written atomically over any earlier calendar at path.
  return WriteFileAtomic(path, text);
}

// On entry output holds the answer text. On success it holds the path, and on failure it is
// unchanged.
bool ExtractCalendar(std::u16string& output) {
  const std::string path = CalendarFilePath();
  if (!ExtractCalendarToFile(Utf16ToUtf8(output), path)) return false;
  output = Utf8ToUtf16(path);
  return true;
}

std::string PublicStorageBase() {
  if (const char* env = std::getenv("QUORVANE_STORAGE_PUBLIC_BASE"); env && *env) return env;
  std::lock_guard lock(g_baseMutex);
  return g_publicBase.empty() ? QUORVANE_STORAGE_PUBLIC_BASE : g_publicBase;
}

void SetPublicStorageBase(const std::string& base) {
  std::lock_guard lock(g_baseMutex);
  g_publicBase = base;
}

// The key is a four-digit year, then month, day, hour, minute and second as two digits each, then
// "-" and the user id. localtime_r gives local, not UTC, time.
std::string CalendarObjectKey(std::time_t now, int64_t userId) {
  struct tm t {};
  localtime_r(&now, &t);
  return Format("%d%02d%02d%02d%02d%02d-%lld.ics", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec, static_cast<long long>(userId));
}

// An interval of 0 or 1 uses the single-unit text, and hourly or finer frequencies fall to the
// default text. Week-day characters follow byDay order, and codes with a prefix such as 1MO match
// none and are skipped.
std::u16string RepeatText(const CalRule& rule) {
  const int n = rule.interval;
  switch (rule.frequency) {
    case kCalYear: return n <= 1 ? u"每年" : U(Format("每%d年", n));
    case kCalMonth: return n <= 1 ? u"每月" : U(Format("每%d月", n));
    case kCalDay: return n <= 1 ? u"每天" : U(Format("每%d天", n));
    case kCalWeek: {
      std::u16string days;
      for (const std::string& d : rule.byDay) {
        if (d == "MO")
          days += u"一";
        else if (d == "TU")
          days += u"二";
        else if (d == "WE")
          days += u"三";
        else if (d == "TH")
          days += u"四";
        else if (d == "FR")
          days += u"五";
        else if (d == "SA")
          days += u"六";
        else if (d == "SU")
          days += u"日";
      }
      return (n <= 1 ? u"每周" : U(Format("每%d周", n))) + days;
    }
    default: return u"单次";
  }
}

// The hour-24 repair runs on the stored dates before conversion to local time, so an event written
// back holds a valid time while the item shows local time.
EventDisplayItem PrepareEvent(CalEvent& event, bool& changed) {
  changed = false;
  EventDisplayItem item;
  item.title = Utf8ToUtf16(event.summary);
  CalDate& s = event.dtStart;
  CalDate& e = event.dtEnd;
  Work start{s.year, s.month, s.day, s.hour, s.minute};
  Work end{e.year, e.month, e.day, e.hour, e.minute};
  RepairHour24(s, start, changed);
  ToLocal(s, start);
  RepairHour24(e, end, changed);
  ToLocal(e, end);
  long long duration = 0;
  if (e.IsEmpty() && !s.IsEmpty() && ParseDuration(event.duration, duration)) {
    // DURATION gives the end; the event keeps it as it is.
    end = AddSeconds(start, duration);
  } else if (end.year == 0 || end.month == 0 || end.day == 0) {
    // With no usable end, DTEND becomes a full copy of DTSTART, zone included, so the item shows
    // one time and the file is rewritten.
    e = s;
    end = start;
    changed = true;
  }
  const bool allDay = !s.hasTime && !e.hasTime;
  // An all-day DTEND is exclusive in iCalendar, so the shown end steps back a day. For example,
  // start day 5 and end day 6 show as day 5 only.
  if (allDay && DayDifference({start.year, start.month, start.day}, {end.year, end.month, end.day}) > 0) {
    const DayDate back = AddDays({end.year, end.month, end.day}, -1);
    end.year = back.year;
    end.month = back.month;
    end.day = back.day;
  }
  const std::string startTime = TimeText(start.hour, start.minute);
  const std::string endTime = TimeText(end.hour, end.minute);
  std::string date;
  // Four formats: a span across days, a single all-day date, a point in time when start equals
  // end, or a same-day range.
  if (DateKey(start.year, start.month, start.day) != DateKey(end.year, end.month, end.day)) {
    date = allDay ? Format("%d月%d日 - %d月%d日", start.month, start.day, end.month, end.day)
                  : Format("%d月%d日 %s - %d月%d日 %s", start.month, start.day, startTime.c_str(), end.month, end.day,
                           endTime.c_str());
  } else if (allDay) {
    date = Format("%d月%d日 全天", start.month, start.day);
  } else if (startTime == endTime) {
    date = Format("%d月%d日 %s", start.month, start.day, startTime.c_str());
  } else {
    date = Format("%d月%d日 %s-%s", start.month, start.day, startTime.c_str(), endTime.c_str());
  }
  item.dateText = Utf8ToUtf16(date);
  item.repeatText = RepeatText(event.rule);
  return item;
}

// Busy is cleared on both paths, and on error nothing is uploaded. The key is computed once so the
// window's address and the upload name match. An invalid file opens no window but is still
// uploaded.
void ShowEvents(int errorCode, const std::u16string& errorMessage, const std::u16string& output, ScheduleHost& host) {
  host.SetBusy(false);
  if (errorCode != 0) {
    host.ShowError(errorCode, errorMessage);
    return;
  }
  const std::string key = CalendarObjectKey(std::time(nullptr), host.SignedInUserId());
  const std::string address = PublicStorageBase() + key;
  const std::string path = Utf16ToUtf8(output);
  CalendarFile file(path);
  if (file.IsValid()) {
    std::vector<EventDisplayItem> items;
    EventCursor cursor(file);
    while (CalEvent* event = cursor.Next()) {
      bool changed = false;
      items.push_back(PrepareEvent(*event, changed));
      // Only repaired events are written back, each through a full read and rewrite of the file.
      if (changed) file.ReplaceEvent(*event);
    }
    host.OpenSyncWindow(std::move(items), path, address);
  }
  host.UploadCalendar(path, key);
}

}  // namespace qv
