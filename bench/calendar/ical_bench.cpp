// Reading a 10,000-event calendar, side by side with libical parsing the
// same text; reading a 1,000-calendar multistatus answer, side by side with
// libxml2 building a tree of the same bytes.
#include <benchmark/benchmark.h>
#include <libical/ical.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "calendar/calendar_file.h"
#include "calendar/multistatus.h"

namespace {

const std::string& TenThousandEvents() {
  static const std::string text = [] {
    std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
    for (int i = 0; i < 10000; ++i) {
      // Worked example for i = 29: day 1 + 29 % 28 = 2, month 1 + 29 % 12 = 6, hour 29 % 23 = 6,
      // which gives DTSTART:20240602T060000Z and DTEND:20240602T063000Z; capping the day at 28
      // keeps every date valid in every month.
      const int day = 1 + i % 28, month = 1 + i % 12, hour = i % 23;
      s += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench.example\r\n";
      s += "DTSTAMP:20240101T000000Z\r\n";
      s += qv::Format("DTSTART:2024%02d%02dT%02d0000Z\r\nDTEND:2024%02d%02dT%02d3000Z\r\n", month, day, hour, month,
                      day, hour);
      // The backslash-comma is an escaped comma in a text value, so the parser has to unescape it.
      s += "SUMMARY:Project review number " + std::to_string(i) + "\\, with notes\r\n";
      s += "LOCATION:Meeting room " + std::to_string(i % 40) + "\r\n";
      // The description is folded: a CRLF followed by one space continues the line, so a reader
      // must join "st" and "eps". The \n is an escaped newline.
      s += "DESCRIPTION:Go through the open items of the week and agree on the next st\r\n eps\\nBring the "
           "figures of the last quarter and the plan for the next one.\r\n";
      // Every third event gets a weekly rule and every second one a nested alarm, so i = 0 has
      // both. The alarms are VALARM children, so the VEVENT count stays 10000.
      if (i % 3 == 0) s += "RRULE:FREQ=WEEKLY;INTERVAL=1;COUNT=10;BYDAY=MO,WE\r\n";
      if (i % 2 == 0) s += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
      s += "END:VEVENT\r\n";
    }
    s += "END:VCALENDAR\r\n";
    return s;
  }();
  return text;
}

// Built once, like the calendar: a multistatus body with 1000 responses, each describing one
// calendar collection by href, ctag, resource type, display name and component set.
const std::string& ThousandCalendars() {
  static const std::string text = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\" "
        "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\">";
    for (int i = 0; i < 1000; ++i) {
      const std::string n = std::to_string(i);
      s += "<d:response><d:href>/calendars/alice/cal-" + n + "/</d:href><d:propstat><d:prop><cs:getctag>\"ctag-" + n +
           "\"</cs:getctag><d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>Calendar " + n +
           "</d:displayname><c:supported-calendar-component-set><c:comp name=\"VEVENT\"/><c:comp name=\"VTODO\"/>"
           "</c:supported-calendar-component-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
           "</d:response>";
    }
    return s + "</d:multistatus>";
  }();
  return text;
}

void BM_ReadCalendar10k_Quorvane(benchmark::State& state) {
  const std::string& text = TenThousandEvents();
  for (auto _ : state) {
    // A fresh file is made each round, so its construction and teardown are timed along with the
    // parse.
    qv::CalendarFile file;
    file.Parse(text);
    if (file.EventCount() != 10000) state.SkipWithError("wrong event count");
    benchmark::DoNotOptimize(file.EventCount());
  }
  // Setting the byte count makes the report show throughput, which compares directly with the
  // libical run over the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadCalendar10k_Quorvane)->Unit(benchmark::kMillisecond);

void BM_ReadCalendar10k_Libical(benchmark::State& state) {
  const std::string& text = TenThousandEvents();
  for (auto _ : state) {
    // libical reads a NUL-terminated string, which c_str supplies.
    icalcomponent* c = icalparser_parse_string(text.c_str());
    // Only direct VEVENT children are counted, so the alarms nested in events do not change the
    // total.
    if (!c || icalcomponent_count_components(c, ICAL_VEVENT_COMPONENT) != 10000) state.SkipWithError("libical");
    icalcomponent_free(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadCalendar10k_Libical)->Unit(benchmark::kMillisecond);

// No byte count is set for the multistatus pair, so these two report time only.
void BM_Multistatus1000_Quorvane(benchmark::State& state) {
  const std::string& text = ThousandCalendars();
  for (auto _ : state) {
    std::vector<qv::CalDavCalendar> calendars;
    if (!qv::ReadCalendarsAnswer(text, calendars) || calendars.size() != 1000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(calendars.data());
  }
}
BENCHMARK(BM_Multistatus1000_Quorvane)->Unit(benchmark::kMillisecond);

void BM_Multistatus1000_Libxml2Tree(benchmark::State& state) {
  const std::string& text = ThousandCalendars();
  for (auto _ : state) {
    // XML_PARSE_NONET keeps libxml2 off the network. This peer only builds and frees the tree and
    // pulls no calendars out of it.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_Multistatus1000_Libxml2Tree)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies a main that reads the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
