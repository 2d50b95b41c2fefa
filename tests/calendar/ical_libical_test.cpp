// A second reader checks ours: every round trip (read, write, read again) is
// also parsed by libical, which must see the same times and texts in what we
// wrote as in what we read; real-world files from other programs are read by
// both and compared.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "calendar/calendar_file.h"
#include "calendar/ical_model.h"
#include "cal_test_util.h"

namespace qv {
namespace {

struct IcalDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using IcalPtr = std::unique_ptr<icalcomponent, IcalDeleter>;

// What libical sees in one VEVENT.
struct Seen {
  std::string uid, summary, description, location;
  std::string start, end, recurrenceId;  // see TimeKey
};

// A time as an absolute UTC instant when libical knows its zone, otherwise
// as written (floating, or a date).
std::string TimeKey(icaltimetype t) {
  if (icaltime_is_null_time(t)) return "none";
  if (t.is_date) return Format("date %04d%02d%02d", t.year, t.month, t.day);
  if (t.zone) {
    t = icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
    return Format("utc %04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  }
  return Format("floating %04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string Text(const char* s) { return s ? s : ""; }

std::vector<Seen> LibicalEvents(const std::string& text) {
  std::vector<Seen> out;
  IcalPtr root(icalparser_parse_string(text.c_str()));
  if (!root) return out;
  // Several calendars in one text come under an XROOT.
  std::vector<icalcomponent*> calendars;
  if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
    calendars.push_back(root.get());
  } else {
    for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
      calendars.push_back(c);
    }
  }
  for (icalcomponent* cal : calendars)
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
      Seen s;
      s.uid = Text(icalcomponent_get_uid(c));
      s.summary = Text(icalcomponent_get_summary(c));
      s.description = Text(icalcomponent_get_description(c));
      s.location = Text(icalcomponent_get_location(c));
      s.start = TimeKey(icalcomponent_get_dtstart(c));
      s.end = TimeKey(icalcomponent_get_dtend(c));
      s.recurrenceId = TimeKey(icalcomponent_get_recurrenceid(c));
      out.push_back(std::move(s));
    }
  return out;
}

// Our reading of a calendar text, and the calendar our writer makes of it.
std::vector<CalEvent> OurEvents(const std::string& text) {
  CalendarFile file;
  file.Parse(text);
  std::vector<CalEvent> out;
  EventCursor cursor(file);
  while (CalEvent* e = cursor.Next()) out.push_back(*e);
  return out;
}

std::string Written(const std::vector<CalEvent>& events) {
  std::string zones, body;
  for (const CalEvent& e : events) {
    for (const std::string& z : e.timezones) {
      if (zones.find(z) == std::string::npos) zones += z;
    }
    body += ToText(e);
  }
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n" + zones + body + "END:VCALENDAR\r\n";
}

void ExpectSameAsLibical(const std::vector<Seen>& a, const std::vector<Seen>& b, bool compareUid) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    if (compareUid) {
      EXPECT_EQ(a[i].uid, b[i].uid);
    }
    EXPECT_EQ(a[i].summary, b[i].summary);
    EXPECT_EQ(a[i].description, b[i].description);
    EXPECT_EQ(a[i].location, b[i].location);
    EXPECT_EQ(a[i].start, b[i].start);
    EXPECT_EQ(a[i].end, b[i].end);
    EXPECT_EQ(a[i].recurrenceId, b[i].recurrenceId);
  }
}

constexpr const char* kVienna =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Vienna\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

struct RoundTrip {
  const char* name;
  std::string calendar;            // the body between BEGIN:VCALENDAR and END:VCALENDAR
  const char* expectWritten = "";  // a line the writer must produce
};

std::string Event(const std::string& lines, const std::string& uid = "rt", const std::string& summary = "s") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + summary + "\r\n" + lines +
         "END:VEVENT\r\n";
}

TEST(IcalRoundTrip, SecondReaderSeesTheSameTimesAndTexts) {
  const RoundTrip cases[] = {
      {"utc", Event("DTSTART:20240105T020000Z\r\nDTEND:20240105T030000Z\r\n"), "DTSTART:20240105T020000Z"},
      {"tzid with its zone",
       kVienna + Event("DTSTART;TZID=Europe/Vienna:20240705T100000\r\n"
                       "DTEND;TZID=Europe/Vienna:20240705T110000\r\n"),
       "DTSTART;TZID=Europe/Vienna:20240705T100000"},
      {"tzid without its zone", Event("DTSTART;TZID=Asia/Shanghai:20240105T100000\r\n"), "DTSTART:20240105T020000Z"},
      {"quoted tzid", kVienna + Event("DTSTART;TZID=\"Europe/Vienna\":20240105T100000\r\n")},
      {"all-day", Event("DTSTART;VALUE=DATE:20240105\r\nDTEND;VALUE=DATE:20240108\r\n"), "DTEND;VALUE=DATE:20240108"},
      {"floating", Event("DTSTART:20240105T100000\r\nDTEND:20240105T113000\r\n"), "DTSTART:20240105T100000"},
      {"duration", Event("DTSTART:20240105T100000Z\r\nDURATION:PT1H30M\r\n"), "DURATION:PT1H30M"},
      {"multi-line description", Event("DTSTART:20240105T100000Z\r\nDESCRIPTION:line one\\nline two\\n\\nend\r\n"),
       "DESCRIPTION:line one\\nline two\\n\\nend"},
      {"escaped texts",
       Event("DTSTART:20240105T100000Z\r\n"
             "DESCRIPTION:C:\\\\new\\\\path\\, \\;x\r\nLOCATION:Room 5\\, floor 2\r\n",
             "rt", "a\\;b\\,c\\\\d"),
       "LOCATION:Room 5\\, floor 2"},
      {"long folded description", Event("DTSTART:20240105T100000Z\r\nDESCRIPTION:" + std::string(70, 'a') +
                                        "\\n\xE4\xBC\x9A\xE8\xAE\xAE" + std::string(100, 'b') + "\r\n")},
      {"master and overrides",
       kVienna +
           Event("DTSTART;TZID=Europe/Vienna:20240105T100000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;BYDAY=FR\r\n"
                 "EXDATE;TZID=Europe/Vienna:20240119T100000\r\n",
                 "weekly") +
           Event("RECURRENCE-ID;TZID=Europe/Vienna:20240112T100000\r\n"
                 "DTSTART;TZID=Europe/Vienna:20240112T140000\r\nDTEND;TZID=Europe/Vienna:20240112T150000\r\n",
                 "weekly") +
           Event("RECURRENCE-ID:20240126T090000Z\r\nDTSTART:20240126T100000Z\r\nDTEND:20240126T110000Z\r\n", "weekly"),
       "RECURRENCE-ID;TZID=Europe/Vienna:20240112T100000"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n" + c.calendar + "END:VCALENDAR\r\n";
    const std::vector<CalEvent> first = OurEvents(input);
    const std::string written = Written(first);
    if (*c.expectWritten) {
      EXPECT_NE(written.find(std::string("\r\n") + c.expectWritten + "\r\n"), std::string::npos) << written;
    }
    // Ours, read again.
    const std::vector<CalEvent> second = OurEvents(written);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(second[i].summary, first[i].summary);
      EXPECT_EQ(second[i].description, first[i].description);
      EXPECT_EQ(second[i].location, first[i].location);
      EXPECT_EQ(second[i].duration, first[i].duration);
      EXPECT_EQ(ToText(second[i]), ToText(first[i]));  // stable from the first write on
    }
    // libical: what we wrote means what we read.
    const std::vector<Seen> before = LibicalEvents(input);
    ASSERT_FALSE(before.empty());
    ExpectSameAsLibical(before, LibicalEvents(written), true);
  }
}

TEST(IcalRoundTrip, ALineBreakSurvivesOurOwnRoundTrip) {
  CalEvent e;
  e.uid = "lb";
  e.dtStart = {2024, 1, 5, 10, 0, 0, true, true};
  e.description = "line one\nline two";
  const std::vector<CalEvent> back = OurEvents(Written({e}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].description, "line one\nline two");
  const std::vector<Seen> seen = LibicalEvents(Written({e}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].description, "line one\nline two");
}

// Files that are not well-formed, where two readers may rightly differ; they
// are still read without harm.
bool Malformed(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  return name == "america_new_york.ics" ||  // DTSTART twice: we keep the last, libical the first
         name == "pacific_fiji.ics" ||      // the same
         name == "timezone_rdate.ics" ||    // "SUMMARY=testevent" is no property line
         name == "multiple.ics";            // empty lines inside folded properties
}

// Real files written by other programs (tests/fixtures/ics): read without a
// crash, the same events and start times as libical, and what we write back
// starts at the same instant for libical.
TEST(IcalCorpus, AgreesWithLibical) {
  const std::filesystem::path root = std::filesystem::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/ics";
  int files = 0, events = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".ics") continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    const std::string text = test::ReadAll(entry.path().string());
    const std::vector<CalEvent> ours = OurEvents(text);
    const std::vector<Seen> theirs = LibicalEvents(text);
    if (text.rfind("BEGIN:VCALENDAR", 0) != 0 || Malformed(entry.path())) continue;
    ASSERT_EQ(ours.size(), theirs.size());
    const std::vector<Seen> rewritten = LibicalEvents(Written(ours));
    ASSERT_EQ(rewritten.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(theirs[i].uid);
      ++events;
      if (!theirs[i].uid.empty()) {
        EXPECT_EQ(ours[i].uid, theirs[i].uid);
      }
      if (theirs[i].summary.find('\n') == std::string::npos) {
        EXPECT_EQ(ours[i].summary, theirs[i].summary);
      }
      EXPECT_EQ(ours[i].description, theirs[i].description);
      EXPECT_EQ(rewritten[i].start, theirs[i].start);
      EXPECT_EQ(rewritten[i].recurrenceId, theirs[i].recurrenceId);
    }
  }
  EXPECT_GE(files, 40);
  EXPECT_GE(events, 15);
}

}  // namespace
}  // namespace qv
