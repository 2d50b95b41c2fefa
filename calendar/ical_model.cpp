/*
 * Reads and writes the iCalendar pieces the calendar code uses: property values and parameters,
 * TEXT escaping, dates, alarm triggers, recurrence rules, folding and unfolding, and the VEVENT
 * writer. Readers fill caller-owned structs in place, and several leave fields as they were on
 * input they cannot read. Writers build CRLF-joined text that CalendarFile splices into files.
 * ToText(CalEvent) turns an event back into text, using ForWriting to decide per date whether to
 * keep a TZID or convert to UTC.
 */
#include "calendar/ical_model.h"

#include <cstdio>

#include "base/strings.h"
#include "base/utf.h"
#include "calendar/cal_dates.h"

namespace qv {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to width digits at pos. False (value untouched) when the first
// character there is not a digit.
template <class T>
bool ReadDigits(std::string_view text, size_t pos, size_t width, T& value) {
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  long n = 0;
  // Stops at width digits or the first non-digit. For example, "2a" read at width 2 gives 2.
  for (size_t i = pos; i < text.size() && i < pos + width && IsDigit(text[i]); ++i) n = n * 10 + (text[i] - '0');
  value = static_cast<T>(n);
  return true;
}

// The decimal number at the start of text, saturating at 65535; 0 when none.
uint16_t LeadingNumber(std::string_view text) {
  // For example, "12;X" gives 12, "99999" gives 65535, and "x1" gives 0.
  unsigned long n = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    n = n * 10 + static_cast<unsigned long>(c - '0');
    if (n > 65535) n = 65535;
  }
  return static_cast<uint16_t>(n);
}

// Trimmed as the reader does it: a text of only blanks stays as it is.
std::string_view ReaderTrim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r";
  const size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return s;
  const size_t e = s.find_last_not_of(kBlank);
  return s.substr(b, e - b + 1);
}

// Removes raw and escaped CR and LF, and with escapedLf also the escaped n, so a UID holds no line
// break.
void DeleteBreaks(std::string& s, bool escapedLf) {
  s = ReplaceAll(std::move(s), "\r", "");
  s = ReplaceAll(std::move(s), "\\r", "");
  s = ReplaceAll(std::move(s), "\n", "");
  if (escapedLf) s = ReplaceAll(std::move(s), "\\n", "");
}

// Undoes TEXT escaping in one pass, so "\\n" stays a backslash and an n.
// Raw CR and LF are fold remains and go first; an escaped line break becomes
// LF, or nothing when keepBreaks is false; an escaped "\r" is dropped.
std::string Unescape(std::string_view in, bool keepBreaks) {
  std::string s;
  s.reserve(in.size());
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  std::string out;
  out.reserve(s.size());
  // A backslash at the very end is kept as is. For example, a\,b\nc with keepBreaks gives "a,b", a
  // LF, then "c", while \x keeps both characters.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char next = s[++i];
    switch (next) {
      case '\\':
      case ';':
      case ',': out += next; break;
      case 'n':
      case 'N':
        if (keepBreaks) out += '\n';
        break;
      case 'r':
      case 'R': break;
      default: out += '\\'; out += next;
    }
  }
  return out;
}

// Rule part NAME: the text after the first "NAME" plus one character, up to
// the next ';'.
std::string_view RulePart(std::string_view line, std::string_view name) {
  // For example, in FREQ=WEEKLY;BYDAY=MO,WE, FREQ gives WEEKLY and BYDAY gives MO,WE. The first
  // occurrence of the name anywhere in the line is used.
  const size_t hit = line.find(name);
  if (hit == std::string_view::npos) return {};
  const size_t start = hit + name.size() + 1;
  if (start > line.size()) return {};
  const size_t end = line.find(';', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Inverse of ReadCalRule's names. Any other unit gives an empty word.
const char* FrequencyWord(CalUnit unit) {
  switch (unit) {
    case kCalYear: return "YEARLY";
    case kCalMonth: return "MONTHLY";
    case kCalDay: return "DAILY";
    case kCalHour: return "HOURLY";
    case kCalMinute: return "MINUTELY";
    case kCalSecond: return "SECONDLY";
    case kCalWeek: return "WEEKLY";
    default: return "";
  }
}

const char* ActionWord(CalAlarmAction action) {
  switch (action) {
    case kAlarmProcedure: return "PROCEDURE";
    case kAlarmAudio: return "AUDIO";
    case kAlarmEmail: return "EMAIL";
    default: return "DISPLAY";
  }
}

}  // namespace

// Only escaped commas are undone. Other escapes stay in the UID text.
std::string CleanUid(std::string_view value) {
  std::string s(ReaderTrim(value));
  s = ReplaceAll(std::move(s), "\\,", ",");
  DeleteBreaks(s, true);
  return s;
}

// Escaped breaks are removed, since a summary is shown on one line.
std::string CleanSummary(std::string_view value) { return Unescape(ReaderTrim(value), false); }

std::string CleanText(std::string_view value) {
  const std::string_view s = ReaderTrim(value);
  // A value that is only an escaped newline counts as empty.
  if (s == "\\n") return {};
  return Unescape(s, true);
}

// Colons inside double quotes are skipped, so in DTSTART;TZID="A:B":v the value starts at v.
// Returns 0 when there is no unquoted colon, which callers read as the whole line.
size_t PropertyValueStart(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else if (line[i] == ':' && !quoted)
      return i + 1;
  }
  return 0;
}

// Splits the part before the value at unquoted semicolons. The first segment is the property name,
// which has no '=' and so never matches. Names compare without ASCII case, and surrounding quotes
// are removed. Empty when the parameter is absent.
std::string PropertyParameter(std::string_view line, std::string_view name) {
  const size_t valueStart = PropertyValueStart(line);
  const std::string_view head = valueStart ? line.substr(0, valueStart - 1) : line;
  bool quoted = false;
  size_t start = std::string_view::npos;  // of the current parameter
  // i runs up to head.size() so the last parameter is checked at the end.
  for (size_t i = 0; i <= head.size(); ++i) {
    const bool end = i == head.size();
    if (!end && head[i] == '"') quoted = !quoted;
    if (!end && (quoted || head[i] != ';')) continue;
    if (start != std::string_view::npos) {
      const std::string_view param = head.substr(start, i - start);
      const size_t eq = param.find('=');
      if (eq != std::string_view::npos && EqualsIgnoreCaseAscii(param.substr(0, eq), name)) {
        std::string_view v = param.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return std::string(v);
      }
    }
    start = i + 1;
  }
  return {};
}

// Reads the basic form YYYYMMDDTHHMMSS, with T at index 8. Under 8 characters clears the date, and
// 8 to 14 give a date only. A 16-character value ending in Z sets hasTime and isUtc. The tzid
// field is not touched.
void ReadCalDate(std::string_view text, CalDate& date) {
  if (text.size() < 8) {
    date.year = date.month = date.day = 0;
    return;
  }
  ReadDigits(text, 0, 4, date.year);
  ReadDigits(text, 4, 2, date.month);
  ReadDigits(text, 6, 2, date.day);
  if (text.size() < 15) {
    date.hour = date.minute = date.second = 0;
    date.hasTime = false;
    return;
  }
  ReadDigits(text, 9, 2, date.hour);
  ReadDigits(text, 11, 2, date.minute);
  ReadDigits(text, 13, 2, date.second);
  date.hasTime = true;
  // isUtc is only ever set here, never cleared.
  if (text.back() == 'Z') date.isUtc = true;
}

// Index 1 skips the sign or the P. For example, -PT15M gives before, 15, minutes, and P1D gives 1
// day. An S or a missing unit counts as minutes. before is only ever set here, never cleared.
void ReadCalTrigger(std::string_view text, CalTrigger& trigger) {
  if (!text.empty() && text[0] == '-') trigger.before = true;
  size_t i = 1;
  while (i < text.size() && !IsDigit(text[i])) ++i;
  if (i >= text.size()) return;  // no number: the trigger stays as it was
  unsigned long n = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    n = n * 10 + static_cast<unsigned long>(text[i] - '0');
    if (n > 65535) n = 65535;
  }
  trigger.amount = static_cast<uint16_t>(n);
  const char unit = i < text.size() ? text[i] : '\0';
  trigger.unit = unit == 'D' ? kCalDay : unit == 'H' ? kCalHour : unit == 'W' ? kCalWeek : kCalMinute;
}

void ReadCalRule(std::string_view line, CalRule& rule) {
  // A missing or unknown FREQ becomes yearly.
  const std::string_view freq = ReaderTrim(RulePart(line, "FREQ"));
  if (freq == "SECONDLY")
    rule.frequency = kCalSecond;
  else if (freq == "MINUTELY")
    rule.frequency = kCalMinute;
  else if (freq == "HOURLY")
    rule.frequency = kCalHour;
  else if (freq == "DAILY")
    rule.frequency = kCalDay;
  else if (freq == "WEEKLY")
    rule.frequency = kCalWeek;
  else if (freq == "MONTHLY")
    rule.frequency = kCalMonth;
  else
    rule.frequency = kCalYear;
  rule.interval = LeadingNumber(RulePart(line, "INTERVAL"));
  // A missing or zero INTERVAL becomes 1, so a parsed rule never has interval 0.
  if (rule.interval == 0) rule.interval = 1;
  rule.count = LeadingNumber(RulePart(line, "COUNT"));
  rule.until = CalDate{};
  // UNTIL is reset first, so a rule without one ends up empty. byDay, by contrast, is replaced
  // only when BYDAY is present.
  if (const std::string_view until = RulePart(line, "UNTIL"); !until.empty()) ReadCalDate(until, rule.until);
  const std::string_view byDay = RulePart(line, "BYDAY");
  if (!byDay.empty()) {
    rule.byDay.clear();
    size_t start = 0;
    for (;;) {
      const size_t comma = byDay.find(',', start);
      if (comma == std::string_view::npos) {
        if (start < byDay.size()) rule.byDay.emplace_back(byDay.substr(start));
        break;
      }
      rule.byDay.emplace_back(byDay.substr(start, comma - start));
      start = comma + 1;
    }
  }
}

std::string ToText(const CalDate& d) {
  // The %.4d precision pads with zeros, so year 5 is written 0005.
  std::string out = Format("%.4d%.2d%.2d", d.year, d.month, d.day);
  if (d.hasTime) out += Format("T%.2d%.2d%.2d", d.hour, d.minute, d.second);
  return out;
}

std::string DateValueText(const CalDate& d) { return d.hasTime && d.isUtc ? ToText(d) + 'Z' : ToText(d); }

// Date-only values get VALUE=DATE and no zone. UTC times carry Z and no TZID. A TZID containing a
// colon, semicolon or comma is quoted so PropertyParameter reads it back whole.
std::string DatePropertyText(std::string_view name, const CalDate& d) {
  std::string out(name);
  if (!d.hasTime) {
    out += ";VALUE=DATE";
  } else if (!d.isUtc && !d.tzid.empty()) {
    const bool quote = d.tzid.find_first_of(":;,") != std::string::npos;
    out += quote ? ";TZID=\"" + d.tzid + '"' : ";TZID=" + d.tzid;
  }
  out += ':';
  out += DateValueText(d);
  return out;
}

// Inverse of Unescape: CR LF, a lone CR and a lone LF each become one escaped n.
std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // CR LF is one break
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// For example, 15 minutes before gives -PT15M, and 1 day gives P1D. kCalNone adds T but no unit
// letter.
std::string ToText(const CalTrigger& t) {
  std::string out = t.before ? "-P" : "P";
  if (t.unit != kCalWeek && t.unit != kCalDay) out += 'T';
  out += std::to_string(t.amount);
  switch (t.unit) {
    case kCalDay: out += 'D'; break;
    case kCalHour: out += 'H'; break;
    case kCalWeek: out += 'W'; break;
    case kCalNone: break;
    default: out += 'M'; break;
  }
  return out;
}

std::string ToText(const CalAlarm& a) {
  // Begins with CRLF because ToText(CalEvent) appends alarms right after the previous property.
  std::string out = "\r\nBEGIN:VALARM\r\nTRIGGER:" + ToText(a.trigger) + "\r\nACTION:" + ActionWord(a.action);
  if (!a.description.empty()) out += "\r\nDESCRIPTION:" + a.description;
  out += "\r\nEND:VALARM";
  return out;
}

std::string ToText(const CalRule& r) {
  std::string out = std::string("FREQ=") + FrequencyWord(r.frequency) + ";INTERVAL=" + std::to_string(r.interval);
  // COUNT takes precedence, so COUNT and UNTIL are never written together.
  if (r.count != 0)
    out += ";COUNT=" + std::to_string(r.count);
  else if (!r.until.IsEmpty())
    out += ";UNTIL=" + DateValueText(r.until);
  if (!r.byDay.empty()) {
    out += ";BYDAY=";
    for (size_t i = 0; i < r.byDay.size(); ++i) {
      if (i) out += ',';
      out += r.byDay[i];
    }
  }
  return out;
}

// Escapes first, then counts UTF-16 units, not bytes. The first segment is cut after 61 units and
// later ones after 72, each cut inserting CRLF and a space.
std::string FoldDescription(std::string_view description) {
  const std::u16string text = Utf8ToUtf16(EscapeText(description));
  std::u16string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  size_t onLine = 0;
  size_t limit = 61;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    out += c;
    ++onLine;
    // A fold point inside a surrogate pair moves behind the pair, so the
    // character reaches the output whole.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += text[++i];
      ++onLine;
    }
    if (onLine >= limit) {
      out += u"\r\n ";
      onLine = 0;
      limit = 72;
    }
  }
  return Utf16ToUtf8(out);
}

// A line starting with a space or tab drops that blank and joins the previous line. Such a line at
// the very start becomes its own line. Trailing CRs are removed.
std::vector<std::string> UnfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
      lines.back().append(line.substr(1));
    else
      lines.emplace_back(line);
    pos = end + 1;
  }
  return lines;
}

// TZID of the first TZID line, parameters skipped; empty when none. It is compared against
// CalDate::tzid.
std::string ZoneBlockId(std::string_view block) {
  for (const std::string& line : UnfoldedLines(block)) {
    if (line.starts_with("TZID:") || line.starts_with("TZID;")) return line.substr(PropertyValueStart(line));
  }
  return {};
}

namespace {

// A zoned time whose zone definition does not travel with the event is
// written in UTC (when the system knows the zone), so no reader has to guess
// the zone; a time that cannot be converted keeps its TZID.
CalDate ForWriting(const CalDate& d, const CalEvent& e) {
  if (d.tzid.empty() || !d.hasTime || d.isUtc) return d;
  for (const std::string& block : e.timezones) {
    if (ZoneBlockId(block) == d.tzid) return d;
  }
  CalDate utc = d;
  // ZoneTimeToUtc converts the copy. On failure d returns unchanged with its TZID.
  return ZoneTimeToUtc(d.tzid, utc) ? utc : d;
}

}  // namespace

std::string ToText(const CalEvent& e) {
  std::string out;
  out.reserve(256 + e.description.size() + e.summary.size());
  // The UID is written raw, while the summary and location are escaped.
  out += "BEGIN:VEVENT\r\nUID:" + e.uid + "\r\nSUMMARY:" + EscapeText(e.summary);
  if (!e.dtStamp.IsEmpty()) {
    // DTSTAMP is always UTC.
    CalDate stamp = e.dtStamp;
    stamp.hasTime = stamp.isUtc = true;
    out += "\r\nDTSTAMP:" + DateValueText(stamp);
  }
  out += "\r\n" + DatePropertyText("DTSTART", ForWriting(e.dtStart, e));
  if (!e.dtEnd.IsEmpty())
    out += "\r\n" + DatePropertyText("DTEND", ForWriting(e.dtEnd, e));
  else if (!e.duration.empty())
    out += "\r\nDURATION:" + e.duration;
  if (!e.description.empty()) out += "\r\nDESCRIPTION:" + FoldDescription(e.description);
  if (!e.categories.empty()) out += "\r\nCATEGORIES:" + e.categories;
  if (!e.location.empty()) out += "\r\nLOCATION:" + EscapeText(e.location);
  // An interval of 0 marks "no rule". ReadCalRule never leaves 0, so any parsed RRULE is written
  // back.
  if (e.rule.interval != 0) out += "\r\nRRULE:" + ToText(e.rule);
  if (!e.recurrenceId.IsEmpty()) out += "\r\n" + DatePropertyText("RECURRENCE-ID", ForWriting(e.recurrenceId, e));
  for (const CalDate& d : e.exDates) out += "\r\n" + DatePropertyText("EXDATE", ForWriting(d, e));
  for (const CalAlarm& a : e.alarms) out += ToText(a);
  // The final CRLF lets the caller append the next component or END:VCALENDAR directly.
  out += "\r\nEND:VEVENT\r\n";
  return out;
}

}  // namespace qv
