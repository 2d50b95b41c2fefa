/*
 * Round-trips calendar data through a live CalDAV server. PutAndGetBack parses SyncSourceCalendar,
 * copies each event under an RT- prefixed uid, writes the copy to its own file and posts a
 * CalDavCreateEvent to the caller's worker. It then waits for the completion, fetches the resource
 * with DavCall and parses the body back. ExpectSameDate and the field checks compare the fetched
 * event with the copy that was sent. The worker must already be started and the collection must
 * exist on the server.
 */
#pragma once
// Events stored the way the sync window stores them (read from a calendar,
// copied under a new uid, written as a single-event file, PUT), then fetched
// back from the real server: the stored copy must carry the same times and
// texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cal_test_util.h"
#include "calendar/caldav_request.h"
#include "calendar/caldav_thread.h"
#include "calendar/calendar_file.h"
#include "caldav_test_util.h"
#include "dav_call.h"

namespace qv::test {

// Time zone definition for Europe/Vienna with its daylight and standard rules, so the zoned
// event's TZID refers to a zone defined in the same calendar.
inline constexpr const char* kViennaZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Vienna\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// One calendar with one event of each kind of time.
inline std::string SyncSourceCalendar() {
  // Each event gets a fixed DTSTAMP and a SUMMARY equal to its uid, followed by the given time or
  // text lines.
  auto event = [](const std::string& uid, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + uid + "\r\n" + lines +
           "END:VEVENT\r\n";
  };
  // Five events: UTC times, a zoned time, an all-day date range, a start with DURATION and no
  // DTEND, and escaped text with newline, comma, semicolon and backslash.
  return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n") + kViennaZone +
         event("utc", "DTSTART:20240105T020000Z\r\nDTEND:20240105T030000Z\r\n") +
         event("zoned", "DTSTART;TZID=Europe/Vienna:20240705T100000\r\nDTEND;TZID=Europe/Vienna:20240705T113000\r\n") +
         event("allday", "DTSTART;VALUE=DATE:20240105\r\nDTEND;VALUE=DATE:20240106\r\n") +
         event("duration", "DTSTART:20240105T100000Z\r\nDURATION:PT45M\r\n") +
         event("texts",
               "DTSTART:20240105T100000Z\r\nDTEND:20240105T110000Z\r\n"
               "DESCRIPTION:line one\\nline two\\, with a comma\\; and C:\\\\dir\r\n"
               "LOCATION:Room 5\\, floor 2\r\n") +
         "END:VCALENDAR\r\n";
}

inline void ExpectSameDate(const CalDate& got, const CalDate& sent) {
  // Besides the rendered value, the date kind, UTC flag and zone id must survive, so a zoned time
  // that comes back as UTC or floating fails.
  EXPECT_EQ(ToText(got), ToText(sent));
  EXPECT_EQ(got.hasTime, sent.hasTime);
  EXPECT_EQ(got.isUtc, sent.isUtc);
  EXPECT_EQ(got.tzid, sent.tzid);
}

// PUTs every event of SyncSourceCalendar into collection (a path ending in
// "/") and compares what a GET returns with what was sent.
inline void PutAndGetBack(CalDavRequestThread& worker, const std::string& base, const std::string& collection,
                          const std::string& user, const std::string& password) {
  ScratchDir dir;
  const std::string source = dir.File("source.ics");
  WriteAll(source, SyncSourceCalendar());
  CalendarFile calendar(source);
  // ASSERT ends the function at once if the source does not parse.
  ASSERT_TRUE(calendar.IsValid());
  EventCursor cursor(calendar);
  int count = 0;
  while (CalEvent* event = cursor.Next()) {
    SCOPED_TRACE(event->uid);
    auto copy = std::make_unique<CalEvent>(*event);
    // For example the event utc is stored as RT-utc at collection + RT-utc.ics.
    copy->uid = "RT-" + event->uid;
    // sent is taken before copy is moved into the single-event file and is the reference for every
    // comparison.
    const CalEvent sent = *copy;
    const std::string file = dir.File(copy->uid + ".ics");
    {
      CalendarFile single(file);
      single.AddEvent(std::move(copy));
    }
    Outcomes outcomes;
    worker.Post(std::make_unique<CalDavCreateEvent>(base, collection + sent.uid + ".ics", user, password, file,
                                                    [&](bool ok, CalDavRequest* r) { outcomes.Add(ok, r->Status()); }));
    // Up to 180 seconds per PUT; the status is printed when the PUT fails.
    ASSERT_TRUE(outcomes.WaitCount(1, std::chrono::seconds(180)));
    EXPECT_TRUE(outcomes.Items()[0].ok) << outcomes.Items()[0].status;
    const auto stored = DavCall("GET", base + collection + sent.uid + ".ics", user, password);
    ASSERT_EQ(stored.status, 200);
    CalendarFile back;
    // The fetched body is parsed from memory, without a file.
    back.Parse(stored.body);
    EventCursor backCursor(back);
    const CalEvent* got = backCursor.Next();
    ASSERT_NE(got, nullptr) << stored.body;
    EXPECT_EQ(got->uid, sent.uid);
    ExpectSameDate(got->dtStart, sent.dtStart);
    ExpectSameDate(got->dtEnd, sent.dtEnd);
    // duration matters for the event that has DURATION and no DTEND.
    EXPECT_EQ(got->duration, sent.duration);
    EXPECT_EQ(got->summary, sent.summary);
    EXPECT_EQ(got->description, sent.description);
    EXPECT_EQ(got->location, sent.location);
    ++count;
  }
  // Five matches the events of SyncSourceCalendar; fewer means the cursor stopped early.
  EXPECT_EQ(count, 5);
}

}  // namespace qv::test
