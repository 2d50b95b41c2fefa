// The iCalendar reader and writer: value rules, cleanings, rules, alarms,
// folding, and the round trip of what the writer produces.
#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"
#include "calendar/calendar_file.h"
#include "calendar/ical_model.h"

namespace qv {
namespace {

// A calendar with the given VEVENT body lines (CR LF line ends).
std::string Wrap(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u1\r\n" + body + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

CalEvent ReadOne(const std::string& body) {
  CalendarFile file;
  file.Parse(Wrap(body));
  EXPECT_TRUE(file.IsValid());
  EventCursor cursor(file);
  CalEvent* e = cursor.Next();
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(cursor.Next(), nullptr);
  return e ? *e : CalEvent{};
}

struct DateCase {
  const char* line;
  CalDate expected;
  const char* written;  // the DTSTART line the writer gives back
};

// A time keeps its form: UTC keeps its Z, a date its VALUE=DATE, a zoned time
// its TZID (here without its VTIMEZONE, so a zone the system knows is written
// as the same instant in UTC).
TEST(IcalReader, DatesWithAndWithoutTimeZoneAndSeparators) {
  const DateCase cases[] = {
      {"DTSTART;VALUE=DATE:20240105", {2024, 1, 5, 0, 0, 0, false, false}, "DTSTART;VALUE=DATE:20240105"},
      {"DTSTART;TZID=Asia/Shanghai:20240105T100000",
       {2024, 1, 5, 10, 0, 0, true, false, "Asia/Shanghai"},
       "DTSTART:20240105T020000Z"},
      {"DTSTART;TZID=America/New_York:20240705T100000",
       {2024, 7, 5, 10, 0, 0, true, false, "America/New_York"},
       "DTSTART:20240705T140000Z"},  // summer time
      {"DTSTART;TZID=\"America/New_York:x\":20240105T100000",
       {2024, 1, 5, 10, 0, 0, true, false, "America/New_York:x"},
       "DTSTART;TZID=\"America/New_York:x\":20240105T100000"},  // unknown zone: kept, quoted
      {"DTSTART;TZID=../../etc/passwd:20240105T100000",
       {2024, 1, 5, 10, 0, 0, true, false, "../../etc/passwd"},
       "DTSTART;TZID=../../etc/passwd:20240105T100000"},  // never a path
      {"DTSTART:2024-01-05T12:00:00Z", {2024, 1, 5, 12, 0, 0, true, true}, "DTSTART:20240105T120000Z"},
      {"DTSTART:20240105T020000Z", {2024, 1, 5, 2, 0, 0, true, true}, "DTSTART:20240105T020000Z"},
      {"DTSTART:20240105T100000", {2024, 1, 5, 10, 0, 0, true, false}, "DTSTART:20240105T100000"},  // floating
      {"DTSTART:20240105T240000", {2024, 1, 5, 24, 0, 0, true, false}, "DTSTART:20240105T240000"},
      {"DTSTART:2024", {0, 0, 0, 0, 0, 0, false, false}, "DTSTART;VALUE=DATE:00000000"},  // too short: empty
      {"DTSTART:2024AB05T1000xx", {2024, 0, 5, 10, 0, 0, true, false}, "DTSTART:20240005T100000"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.line);
    const CalEvent e = ReadOne(std::string(c.line) + "\r\n");
    EXPECT_EQ(e.dtStart, c.expected);
    EXPECT_NE(ToText(e).find(std::string("\r\n") + c.written + "\r\n"), std::string::npos) << ToText(e);
  }
}

TEST(IcalReader, DtStampKeepsSeparatorsAndExDatesAccumulate) {
  const CalEvent e = ReadOne(
      "DTSTAMP:20240105T100000Z\r\nDTEND:2024-01-05T12:00:00Z\r\nEXDATE:20240112,20240119T100000\r\n"
      "RECURRENCE-ID:20240126\r\n");
  EXPECT_EQ(e.dtStamp, (CalDate{2024, 1, 5, 10, 0, 0, true, true}));
  EXPECT_EQ(e.dtEnd, (CalDate{2024, 1, 5, 12, 0, 0, true, true}));
  ASSERT_EQ(e.exDates.size(), 2u);
  EXPECT_EQ(e.exDates[1], (CalDate{2024, 1, 19, 10, 0, 0, true, false}));
  EXPECT_EQ(e.recurrenceId, (CalDate{2024, 1, 26, 0, 0, 0, false, false}));
  // A date with separators in DTSTAMP is not readable.
  const CalEvent f = ReadOne("DTSTAMP:2024-01-05T10:00:00Z\r\n");
  EXPECT_EQ(f.dtStamp.year, 2024);
  EXPECT_EQ(f.dtStamp.month, 0);
}

struct TextCase {
  const char* lines;
  const char* field;
  const char* expected;
};

TEST(IcalReader, TextCleaningAndUnfolding) {
  const TextCase cases[] = {
      {"DESCRIPTION:abc\r\n def\r\n", "description", "abcdef"},
      {"DESCRIPTION:abc\r\n\tdef\r\n", "description", "abcdef"},
      {"DESCRIPTION:a\\nb\r\n", "description", "a\nb"},
      {"DESCRIPTION:a\\Nb\\;c\\\\nd\r\n", "description", "a\nb;c\\nd"},  // escaped backslash before n
      {"DESCRIPTION:x\\,y\r\n", "description", "x,y"},
      {"DESCRIPTION:\\n\r\n", "description", ""},
      {"DESCRIPTION;LANGUAGE=zh:  padded \r\n", "description", "padded"},
      {"SUMMARY:a\\nb\\,c\r\n", "summary", "ab,c"},
      {"SUMMARY:  \r\n", "summary", "  "},  // blanks only: not trimmed
      {"UID:\\,x\\ny\r\n", "uid", ",xy"},
      {"LOCATION:Room\\, 5\r\n", "location", "Room, 5"},
      {"SUMMARY:a\\;b\\\\c\r\n", "summary", "a;b\\c"},
      {"CATEGORIES:WORK,HOME\r\n", "categories", "WORK,HOME"},
      {"URL;VALUE=URI:https://a.example/x\r\n", "url", "https://a.example/x"},
      {"URL:https://a.example/x\r\n", "url", ""},  // no VALUE=URI: no address
      {"SUMMARY:\xE4\xBC\x9A\xE8\xAE\xAE\r\n", "summary", "\xE4\xBC\x9A\xE8\xAE\xAE"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.lines);
    const CalEvent e = ReadOne(c.lines);
    const std::string field = c.field;
    const std::string& got = field == "description" ? e.description
                             : field == "summary"   ? e.summary
                             : field == "uid"       ? e.uid
                             : field == "location"  ? e.location
                             : field == "url"       ? e.url
                                                    : e.categories;
    // The UID line of Wrap comes first; a later one replaces it.
    EXPECT_EQ(got, c.expected);
  }
}

struct RuleCase {
  const char* lines;
  CalUnit frequency;
  int interval, count;
  CalDate until;
  std::vector<std::string> byDay;
  const char* written;
};

TEST(IcalReader, Rules) {
  const RuleCase cases[] = {
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n", kCalWeek, 1, 0, {}, {"MO", "WE"}, "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,WE"},
      {"RRULE:INTERVAL=2\r\n", kCalYear, 2, 0, {}, {}, "FREQ=YEARLY;INTERVAL=2"},
      {"X-MICROSOFT-RRULE:FREQ=DAILY;COUNT=3\r\n", kCalDay, 1, 3, {}, {}, "FREQ=DAILY;INTERVAL=1;COUNT=3"},
      {"RRULE:FREQ=MONTHLY;COUNT=2;UNTIL=20241231T000000Z\r\n",
       kCalMonth,
       1,
       2,
       CalDate{2024, 12, 31, 0, 0, 0, true, true},
       {},
       "FREQ=MONTHLY;INTERVAL=1;COUNT=2"},
      {"RRULE:FREQ=DAILY;UNTIL=20241231\r\n",
       kCalDay,
       1,
       0,
       CalDate{2024, 12, 31},
       {},
       "FREQ=DAILY;INTERVAL=1;UNTIL=20241231"},
      {"RRULE:FREQ=HOURLY;INTERVAL=0\r\n", kCalHour, 1, 0, {}, {}, "FREQ=HOURLY;INTERVAL=1"},
      {"RRULE:FREQ=SOMETIMES;COUNT=x\r\n", kCalYear, 1, 0, {}, {}, "FREQ=YEARLY;INTERVAL=1"},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,,1TU,\r\n",
       kCalWeek,
       1,
       0,
       {},
       {"MO", "", "1TU"},
       "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,,1TU"},
      {"RRULE:FREQ=SECONDLY;INTERVAL=99999\r\n", kCalSecond, 65535, 0, {}, {}, "FREQ=SECONDLY;INTERVAL=65535"},
      // A later rule line overwrites, but keeps BYDAY when it has none.
      {"RRULE:FREQ=WEEKLY;BYDAY=FR\r\nRRULE:FREQ=WEEKLY;INTERVAL=2\r\n",
       kCalWeek,
       2,
       0,
       {},
       {"FR"},
       "FREQ=WEEKLY;INTERVAL=2;BYDAY=FR"},
      {"RRULE:FREQ\r\n", kCalYear, 1, 0, {}, {}, "FREQ=YEARLY;INTERVAL=1"},  // name at the end of the line
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.lines);
    const CalEvent e = ReadOne(c.lines);
    EXPECT_EQ(e.rule.frequency, c.frequency);
    EXPECT_EQ(e.rule.interval, c.interval);
    EXPECT_EQ(e.rule.count, c.count);
    EXPECT_EQ(e.rule.until, c.until);
    EXPECT_EQ(e.rule.byDay, c.byDay);
    EXPECT_EQ(ToText(e.rule), c.written);
    EXPECT_NE(ToText(e).find(std::string("\r\nRRULE:") + c.written + "\r\n"), std::string::npos);
  }
  EXPECT_EQ(ReadOne("").rule.interval, 0);
  EXPECT_EQ(ToText(ReadOne("")).find("RRULE"), std::string::npos);
}

struct TriggerCase {
  const char* value;
  CalTrigger expected;
  const char* written;
};

TEST(IcalReader, Triggers) {
  const TriggerCase cases[] = {
      {"-PT15M", {true, 15, kCalMinute}, "-PT15M"},
      {"PT15M", {true, 15, kCalMinute}, "-PT15M"},  // every trigger counts as before
      {"-PT1H30M", {true, 1, kCalHour}, "-PT1H"},
      {"-PT30S", {true, 30, kCalMinute}, "-PT30M"},
      {"-P1D", {true, 1, kCalDay}, "-P1D"},
      {"-P2W", {true, 2, kCalWeek}, "-P2W"},
      {"-PT", {true, 0, kCalMinute}, "-PT0M"},  // no digits: the trigger stays as it started
      {"-", {true, 0, kCalMinute}, "-PT0M"},
      {"-PT99999999M", {true, 65535, kCalMinute}, "-PT65535M"},
  };
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(c.value);
    CalTrigger t;
    ReadCalTrigger(c.value, t);
    EXPECT_EQ(t, c.expected);
    EXPECT_EQ(ToText(t), c.written);
  }
}

TEST(IcalReader, AlarmsInheritActionAndTriggerWithinOneParse) {
  const CalEvent e = ReadOne(
      "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\nDESCRIPTION:first\r\nEND:VALARM\r\n"
      "BEGIN:VALARM\r\nEND:VALARM\r\n"
      "BEGIN:VALARM\r\nACTION:audio\r\nTRIGGER;RELATED=START:-P1D\r\nEND:VALARM\r\n");
  ASSERT_EQ(e.alarms.size(), 3u);
  EXPECT_EQ(e.alarms[0], (CalAlarm{kAlarmAudio, {true, 5, kCalMinute}, "first"}));
  EXPECT_EQ(e.alarms[1], (CalAlarm{kAlarmAudio, {true, 5, kCalMinute}, ""}));  // description cleared only
  EXPECT_EQ(e.alarms[2], (CalAlarm{kAlarmDisplay, {true, 1, kCalDay}, ""}));   // compared exactly
  const std::string text = ToText(e);
  EXPECT_NE(text.find("\r\nBEGIN:VALARM\r\nTRIGGER:-PT5M\r\nACTION:AUDIO\r\nDESCRIPTION:first\r\nEND:VALARM"),
            std::string::npos);
  // A copy owns its alarms: changing or dropping the original leaves it whole.
  auto original = std::make_unique<CalEvent>(e);
  CalEvent copy = *original;
  original->alarms.clear();
  original.reset();
  EXPECT_EQ(copy.alarms.size(), 3u);
}

TEST(IcalReader, DocumentStructure) {
  CalendarFile invalid;
  invalid.Parse(
      "\xEF\xBB\xBF"
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\n");
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_EQ(invalid.EventCount(), 0u);

  // VTODO is ignored; an event without END:VEVENT absorbs the next one; a
  // last line without line break still counts; empty uids get placeholders.
  CalendarFile file;
  file.Parse(
      "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:todo\nEND:VTODO\n"
      "BEGIN:VEVENT\nUID:a\nSUMMARY:first\nEXDATE:20240101\n"
      "BEGIN:VEVENT\nSUMMARY:second\nEXDATE:20240102\nEND:VEVENT\n"
      "BEGIN:VEVENT\nSUMMARY:no uid 1\nEND:VEVENT\n"
      "BEGIN:VEVENT\nSUMMARY:no uid 2\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:open\nSUMMARY:never ended\n"
      "END:VCALENDAR");
  ASSERT_TRUE(file.IsValid());
  EventCursor cursor(file);
  std::vector<CalEvent*> events;
  while (CalEvent* e = cursor.Next()) events.push_back(e);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]->uid, "a");
  EXPECT_EQ(events[0]->summary, "second");
  EXPECT_EQ(events[0]->exDates.size(), 2u);
  EXPECT_FALSE(events[1]->uid.empty());
  EXPECT_FALSE(events[2]->uid.empty());
  EXPECT_NE(events[1]->uid, events[2]->uid);
  // The cursor hands out the document's own events.
  events[0]->summary = "changed";
  EventCursor again(file);
  EXPECT_EQ(again.Next()->summary, "changed");
}

TEST(IcalWriter, WholeEventLayout) {
  CalEvent e;
  e.uid = "id-1";
  e.summary = "Meet";
  e.dtStart = {2024, 1, 5, 10, 0, 0, true, false};
  e.categories = "WORK";
  e.location = "Room 1";
  e.url = "https://not.written/";
  e.exDates = {{2024, 1, 12}};
  e.rule = {kCalWeek, 1, 0, {}, {"FR"}};
  e.alarms = {{kAlarmDisplay, {true, 15, kCalMinute}, ""}};
  EXPECT_EQ(ToText(e),
            "BEGIN:VEVENT\r\nUID:id-1\r\nSUMMARY:Meet\r\nDTSTART:20240105T100000\r\nCATEGORIES:WORK\r\n"
            "LOCATION:Room 1\r\nRRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=FR\r\nEXDATE;VALUE=DATE:20240112\r\n"
            "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nEND:VALARM\r\nEND:VEVENT\r\n");
}

TEST(IcalWriter, DescriptionFoldCountsUtf16Units) {
  // Exactly 61 units: the fold follows even at the very end.
  EXPECT_EQ(FoldDescription(std::string(61, 'a')), std::string(61, 'a') + "\r\n ");
  EXPECT_EQ(FoldDescription(std::string(60, 'a')), std::string(60, 'a'));
  // 61 + 72 + 3 units: two folds.
  EXPECT_EQ(FoldDescription(std::string(136, 'b')),
            std::string(61, 'b') + "\r\n " + std::string(72, 'b') + "\r\n " + std::string(3, 'b'));
  // Chinese characters are one unit each, three bytes each.
  std::u16string han(62, u'\x4F1A');
  const std::string folded = FoldDescription(Utf16ToUtf8(han));
  EXPECT_EQ(folded, Utf16ToUtf8(han.substr(0, 61)) + "\r\n " + Utf16ToUtf8(han.substr(61)));
  // Every line break (LF, CR, CR LF) becomes the two characters \n, each
  // counted; backslash, ';' and ',' are escaped.
  EXPECT_EQ(FoldDescription("a\nb\rc\r\nd"), "a\\nb\\nc\\nd");
  EXPECT_EQ(FoldDescription("x;y,z\\n"), "x\\;y\\,z\\\\n");
  EXPECT_EQ(FoldDescription(std::string(60, 'x') + "\n"), std::string(60, 'x') + "\\\r\n n");
  // A fold point inside a surrogate pair moves behind the pair.
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two units
  const std::string text = std::string(60, 'x') + emoji + "y";
  EXPECT_EQ(FoldDescription(text), std::string(60, 'x') + emoji + "\r\n y");

  // What the writer folds, the reader reads back, line break included.
  CalEvent e;
  e.uid = "r";
  e.description = std::string(70, 'q') + "\n" + emoji + std::string(150, 'z');
  CalendarFile file;
  file.Parse("BEGIN:VCALENDAR\r\n" + ToText(e) + "END:VCALENDAR\r\n");
  EventCursor cursor(file);
  CalEvent* back = cursor.Next();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->description, std::string(70, 'q') + "\n" + emoji + std::string(150, 'z'));
}

TEST(IcalWriter, SixtyOneUnitDescriptionBeforeNextProperty) {
  CalEvent e;
  e.uid = "f";
  e.dtStart = {2024, 1, 5};
  e.description = std::string(61, 'd');
  e.location = "L";
  EXPECT_NE(ToText(e).find("DESCRIPTION:" + std::string(61, 'd') + "\r\n \r\nLOCATION:L\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
