#include "calendar/ical_model.h"

#include <cstdio>

#include "base/strings.h"
#include "base/utf.h"

namespace qv {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to width digits at pos. False (value untouched) when the first
// character there is not a digit.
template <class T>
bool ReadDigits(std::string_view text, size_t pos, size_t width, T& value) {
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  long n = 0;
  for (size_t i = pos; i < text.size() && i < pos + width && IsDigit(text[i]); ++i) n = n * 10 + (text[i] - '0');
  value = static_cast<T>(n);
  return true;
}

// The decimal number at the start of text, saturating at 65535; 0 when none.
uint16_t LeadingNumber(std::string_view text) {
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

void DeleteBreaks(std::string& s, bool escapedLf) {
  s = ReplaceAll(std::move(s), "\r", "");
  s = ReplaceAll(std::move(s), "\\r", "");
  s = ReplaceAll(std::move(s), "\n", "");
  if (escapedLf) s = ReplaceAll(std::move(s), "\\n", "");
}

// Rule part NAME: the text after the first "NAME" plus one character, up to
// the next ';'.
std::string_view RulePart(std::string_view line, std::string_view name) {
  const size_t hit = line.find(name);
  if (hit == std::string_view::npos) return {};
  const size_t start = hit + name.size() + 1;
  if (start > line.size()) return {};
  const size_t end = line.find(';', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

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

std::string CleanUid(std::string_view value) {
  std::string s(ReaderTrim(value));
  s = ReplaceAll(std::move(s), "\\,", ",");
  DeleteBreaks(s, true);
  return s;
}

std::string CleanSummary(std::string_view value) {
  std::string s(ReaderTrim(value));
  DeleteBreaks(s, true);
  return ReplaceAll(std::move(s), "\\,", ",");
}

std::string CleanText(std::string_view value) {
  std::string s(ReaderTrim(value));
  if (s == "\\n") return {};
  s = ReplaceAll(std::move(s), "\\,", ",");
  DeleteBreaks(s, false);
  return ReplaceAll(std::move(s), "\\n", "\r");
}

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
  if (text.back() == 'Z') date.isUtc = true;
}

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
  const std::string_view freq = ReaderTrim(RulePart(line, "FREQ"));
  if (freq == "SECONDLY") rule.frequency = kCalSecond;
  else if (freq == "MINUTELY") rule.frequency = kCalMinute;
  else if (freq == "HOURLY") rule.frequency = kCalHour;
  else if (freq == "DAILY") rule.frequency = kCalDay;
  else if (freq == "WEEKLY") rule.frequency = kCalWeek;
  else if (freq == "MONTHLY") rule.frequency = kCalMonth;
  else rule.frequency = kCalYear;
  rule.interval = LeadingNumber(RulePart(line, "INTERVAL"));
  if (rule.interval == 0) rule.interval = 1;
  rule.count = LeadingNumber(RulePart(line, "COUNT"));
  rule.until = CalDate{};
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
  std::string out = Format("%.4d%.2d%.2d", d.year, d.month, d.day);
  if (d.hasTime) out += Format("T%.2d%.2d%.2d", d.hour, d.minute, d.second);
  return out;
}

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
  std::string out = "\r\nBEGIN:VALARM\r\nTRIGGER:" + ToText(a.trigger) + "\r\nACTION:" + ActionWord(a.action);
  if (!a.description.empty()) out += "\r\nDESCRIPTION:" + a.description;
  out += "\r\nEND:VALARM";
  return out;
}

std::string ToText(const CalRule& r) {
  std::string out = std::string("FREQ=") + FrequencyWord(r.frequency) + ";INTERVAL=" + std::to_string(r.interval);
  if (r.count != 0) out += ";COUNT=" + std::to_string(r.count);
  else if (!r.until.IsEmpty()) out += ";UNTIL=" + ToText(r.until);
  if (!r.byDay.empty()) {
    out += ";BYDAY=";
    for (size_t i = 0; i < r.byDay.size(); ++i) {
      if (i) out += ',';
      out += r.byDay[i];
    }
  }
  return out;
}

std::string FoldDescription(std::string_view description) {
  const std::u16string text = Utf8ToUtf16(description);
  std::u16string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  size_t onLine = 0;
  size_t limit = 61;
  auto foldIfFull = [&] {
    if (onLine >= limit) {
      out += u"\r\n ";
      onLine = 0;
      limit = 72;
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\n') {
      out += u'\\';
      ++onLine;
      foldIfFull();
      out += u'n';
      ++onLine;
    } else {
      out += c;
      ++onLine;
      // A fold point inside a surrogate pair moves behind the pair, so the
      // character reaches the output whole.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        out += text[++i];
        ++onLine;
      }
    }
    foldIfFull();
  }
  return Utf16ToUtf8(out);
}

std::string ToText(const CalEvent& e) {
  std::string out;
  out.reserve(256 + e.description.size() + e.summary.size());
  out += "BEGIN:VEVENT\r\nUID:" + e.uid + "\r\nSUMMARY:" + e.summary;
  if (!e.dtStamp.IsEmpty()) out += "\r\nDTSTAMP:" + ToText(e.dtStamp);
  out += "\r\nDTSTART:" + ToText(e.dtStart);
  if (!e.dtEnd.IsEmpty()) out += "\r\nDTEND:" + ToText(e.dtEnd);
  if (!e.description.empty()) out += "\r\nDESCRIPTION:" + FoldDescription(e.description);
  if (!e.categories.empty()) out += "\r\nCATEGORIES:" + e.categories;
  if (!e.location.empty()) out += "\r\nLOCATION:" + e.location;
  if (e.rule.interval != 0) out += "\r\nRRULE:" + ToText(e.rule);
  if (!e.recurrenceId.IsEmpty()) out += "\r\nRECURRENCE-ID:" + ToText(e.recurrenceId);
  for (const CalDate& d : e.exDates) out += "\r\nEXDATE:" + ToText(d);
  for (const CalAlarm& a : e.alarms) out += ToText(a);
  out += "\r\nEND:VEVENT\r\n";
  return out;
}

}  // namespace qv
