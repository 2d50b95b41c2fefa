// Extraction of the calendar from an answer, display texts, repairs and the
// whole ShowEvents road on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/utf.h"
#include "cal_test_util.h"
#include "calendar/cal_dates.h"
#include "calendar/calendar_file.h"
#include "calendar/event_display.h"

namespace qv {
namespace {

using test::ReadAll;
using test::WriteAll;

// Runs a block with the local time zone set to UTC+8.
class ChinaTime : public ::testing::Test {
 protected:
  // CST-8 in POSIX notation means eight hours ahead of UTC; tzset makes the C library reread TZ.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz, hadTz_ = true;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  // Restores the earlier TZ, or removes it, so later tests see the original local zone.
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

TEST(EventDates, Helpers) {
  EXPECT_EQ(DayDifference({2024, 1, 5}, {2024, 1, 8}), 3);
  // 2024 is a leap year, so Feb 28 to Mar 1 spans two days and reversing the order gives -2.
  EXPECT_EQ(DayDifference({2024, 3, 1}, {2024, 2, 28}), -2);  // leap year
  EXPECT_EQ(DayDifference({2023, 3, 1}, {2023, 2, 28}), -1);
  EXPECT_EQ(DayDifference({1900, 2, 28}, {1900, 3, 1}), 1);  // not a leap year
  EXPECT_EQ(DayDifference({2000, 2, 28}, {2000, 3, 1}), 2);  // leap year
  EXPECT_EQ(AddDays({2024, 12, 31}, 1), (DayDate{2025, 1, 1}));
  EXPECT_EQ(AddDays({2024, 3, 1}, -1), (DayDate{2024, 2, 29}));
  // Going back 3650 days from 2024-01-05 crosses the leap days of 2016 and 2020, so the result
  // lands two days past Jan 5, 2014.
  EXPECT_EQ(AddDays({2024, 1, 5}, -3650), (DayDate{2014, 1, 7}));
  EXPECT_EQ(AddDays({0, 0, 0}, 0), AddDays({0, 0, 0}, 0));  // garbage in: no crash, no loop
  EXPECT_EQ(DateKey(2024, 1, 5), "20240105");
  EXPECT_EQ(TimeText(9, 5), "09:05");
}

TEST_F(ChinaTime, UtcToLocal) {
  EXPECT_EQ(UtcToLocal(2024, 1, 5, 2, 0), (DayTime{2024, 1, 5, 10, 0}));
  // 20:30 UTC plus eight hours is 04:30 the next day, carried across the year end.
  EXPECT_EQ(UtcToLocal(2024, 12, 31, 20, 30), (DayTime{2025, 1, 1, 4, 30}));
  // Outside 1970 to 2037: eight hours, carried into the date.
  EXPECT_EQ(UtcToLocal(2050, 12, 31, 20, 0), (DayTime{2051, 1, 1, 4, 0}));
  // 1960 is a leap year, so 16:00 UTC on Feb 28 becomes midnight on Feb 29.
  EXPECT_EQ(UtcToLocal(1960, 2, 28, 16, 0), (DayTime{1960, 2, 29, 0, 0}));
}

TEST(Extraction, CutsCalendarOutOfTheAnswer) {
  struct Case {
    const char* answer;
    const char* expected;  // empty: no calendar
  } cases[] = {
      {"Here you go:\nBEGIN:VCALENDAR\nBEGIN:VTODO\nUID:t\nEND:VTODO\nEND:VCALENDAR\nBye",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:t\nEND:VEVENT\nEND:VCALENDAR"},
      {"END:VCALENDAR only", ""},
      {"BEGIN:VCALENDAR without end", ""},
      // An END that comes first is skipped, the one after BEGIN counts.
      {"END:VCALENDAR x BEGIN:VCALENDAR\nEND:VCALENDAR\nEND:VCALENDAR", "BEGIN:VCALENDAR\nEND:VCALENDAR"},
  };
  // The first case expects VTODO blocks to come back as VEVENT and the text around the calendar to
  // be cut away.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ExtractCalendarText(c.answer), c.expected);
  }

  test::ScratchDir dir;
  const std::string path = dir.File("out.ics");
  EXPECT_TRUE(ExtractCalendarToFile("x BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n y", path));
  // The leading text and the CRLF after END:VCALENDAR are not written to the file.
  EXPECT_EQ(ReadAll(path), "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
  EXPECT_FALSE(ExtractCalendarToFile("no calendar", path));
  // The parent folder does not exist, so writing fails even though a calendar was found.
  EXPECT_FALSE(ExtractCalendarToFile("BEGIN:VCALENDAR END:VCALENDAR", dir.File("missing/out.ics")));

  std::u16string output = u"说明 BEGIN:VCALENDAR\nEND:VCALENDAR";
  ASSERT_TRUE(ExtractCalendar(output));
  // On success ExtractCalendar replaces the answer text with the path of the calendar file.
  EXPECT_EQ(Utf16ToUtf8(output), CalendarFilePath());
}

// changed is the flag that PrepareEvent is expected to set when it rewrites the event.
struct DisplayCase {
  const char* lines;
  const char* date;
  const char* repeat;
  bool changed;
};

TEST_F(ChinaTime, DisplayTextsAndRepairs) {
  // The expectations cover several cases: a missing DTEND, or the hour 24 rolling over into the
  // next day, marks the event changed. Z times gain eight hours, and date-only ends are exclusive.
  // An RRULE without FREQ reads as yearly, while HOURLY reads as a single event.
  const DisplayCase cases[] = {
      {"DTSTART:20240105T100000\nDTEND:20240105T110000\n", "1月5日 10:00-11:00", "单次", false},
      {"DTSTART:20240105T100000\n", "1月5日 10:00", "单次", true},
      {"DTSTART;VALUE=DATE:20240105\nDTEND;VALUE=DATE:20240106\n", "1月5日 全天", "单次", false},
      {"DTSTART:20240105\nDTEND:20240108\n", "1月5日 - 1月7日", "单次", false},
      {"DTSTART:20240105T100000\nDTEND:20240106T090000\n", "1月5日 10:00 - 1月6日 09:00", "单次", false},
      {"DTSTART:20240105T240000\nDTEND:20240106T010000\n", "1月6日 00:00-01:00", "单次", true},
      {"DTSTART:20240105T020000Z\nDTEND:20240105T030000Z\n", "1月5日 10:00-11:00", "单次", false},
      {"DTSTART:20241231T200000Z\nDTEND:20241231T210000Z\n", "1月1日 04:00-05:00", "单次", false},
      {"DESCRIPTION:no start\n", "0月0日 全天", "单次", true},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE\n", "1月5日 全天", "每2周一三",
       false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=WEEKLY;BYDAY=1MO,SU,SA\n", "1月5日 全天", "每周日六", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=WEEKLY\n", "1月5日 全天", "每周", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=HOURLY\n", "1月5日 全天", "单次", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=DAILY;INTERVAL=3\n", "1月5日 全天", "每3天", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=DAILY\n", "1月5日 全天", "每天", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=MONTHLY;INTERVAL=6\n", "1月5日 全天", "每6月", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=MONTHLY\n", "1月5日 全天", "每月", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:FREQ=YEARLY\n", "1月5日 全天", "每年", false},
      {"DTSTART:20240105\nDTEND:20240106\nRRULE:INTERVAL=2\n", "1月5日 全天", "每2年", false},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.lines);
    CalendarFile file;
    file.Parse(std::string("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nSUMMARY:会议\n") + c.lines + "END:VEVENT\n");
    EventCursor cursor(file);
    CalEvent* e = cursor.Next();
    ASSERT_NE(e, nullptr);
    bool changed = false;
    const EventDisplayItem item = PrepareEvent(*e, changed);
    EXPECT_EQ(item.title, u"会议");
    EXPECT_EQ(Utf16ToUtf8(item.dateText), c.date);
    EXPECT_EQ(Utf16ToUtf8(item.repeatText), c.repeat);
    EXPECT_EQ(changed, c.changed);
  }
}

// Records every host call so the tests can inspect what ShowEvents asked for instead of showing a
// window.
class RecordingHost : public ScheduleHost {
 public:
  void SetBusy(bool b) override { busy.push_back(b); }
  void ShowError(int code, const std::u16string& message) override {
    errorCode = code;
    errorMessage = message;
  }
  // The seven-digit id appears in the expected upload object key.
  int64_t SignedInUserId() override { return 1234567; }
  void OpenSyncWindow(std::vector<EventDisplayItem> i, const std::string& path, const std::string& address) override {
    items = std::move(i);
    windowPath = path;
    publicAddress = address;
    opened = true;
  }
  void UploadCalendar(const std::string& path, const std::string& key) override {
    uploadPath = path;
    objectKey = key;
  }
  std::vector<bool> busy;
  int errorCode = 0;
  std::u16string errorMessage;
  bool opened = false;
  std::vector<EventDisplayItem> items;
  std::string windowPath, publicAddress, uploadPath, objectKey;
};

TEST_F(ChinaTime, ShowEventsRepairsTheFileAndStartsWindowAndUpload) {
  test::ScratchDir dir;
  const std::string path = dir.File("quorvane.ics");
  WriteAll(path,
           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
           "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Late\r\nDTSTART:20240105T240000\r\nDTEND:20240106T010000\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Utc\r\nDTSTART:20240105T020000Z\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Zoned\r\nDTSTART;TZID=Europe/Vienna:20240105T150000\r\n"
           "DURATION:PT1H30M\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Days\r\nDTSTART;VALUE=DATE:20240105\r\nDURATION:P3D\r\nEND:VEVENT\r\n"
           "END:VCALENDAR");
  SetPublicStorageBase("https://bucket.example/cal/");
  RecordingHost host;
  // A code of 0 with an empty message and a file path is the success case.
  ShowEvents(0, u"", Utf8ToUtf16(path), host);
  // Busy is reported exactly once, as false.
  EXPECT_EQ(host.busy, std::vector<bool>{false});
  ASSERT_TRUE(host.opened);
  ASSERT_EQ(host.items.size(), 4u);
  EXPECT_EQ(Utf16ToUtf8(host.items[0].dateText), "1月6日 00:00-01:00");
  EXPECT_EQ(Utf16ToUtf8(host.items[1].dateText), "1月5日 10:00");
  // A zoned time is shown as written; DURATION gives the end.
  EXPECT_EQ(Utf16ToUtf8(host.items[2].dateText), "1月5日 15:00-16:30");
  EXPECT_EQ(Utf16ToUtf8(host.items[3].dateText), "1月5日 - 1月7日");
  EXPECT_EQ(host.windowPath, path);
  EXPECT_EQ(host.uploadPath, path);
  // yyyymmddhhmmss-<user id>.ics
  ASSERT_EQ(host.objectKey.size(), 14u + 1 + 7 + 4);
  EXPECT_EQ(host.objectKey.substr(14), "-1234567.ics");
  // The public address is the configured base followed by the object key.
  EXPECT_EQ(host.publicAddress, "https://bucket.example/cal/" + host.objectKey);

  // The repaired start, and an end equal to the start (the stored UTC value
  // kept with its Z). Events with a DURATION are not rewritten.
  const std::string written = ReadAll(path);
  EXPECT_NE(written.find("UID:a\r\nSUMMARY:Late\r\nDTSTART:20240106T000000\r\nDTEND:20240106T010000\r\n"),
            std::string::npos);
  EXPECT_NE(written.find("UID:b\r\nSUMMARY:Utc\r\nDTSTART:20240105T020000Z\r\nDTEND:20240105T020000Z\r\n"),
            std::string::npos);
  EXPECT_NE(written.find("DTSTART;TZID=Europe/Vienna:20240105T150000\r\nDURATION:PT1H30M\r\n"), std::string::npos);
  EXPECT_NE(written.find("DTSTART;VALUE=DATE:20240105\r\nDURATION:P3D\r\n"), std::string::npos);
  // Resets the shared storage base so later tests do not see this one's value.
  SetPublicStorageBase("");
}

TEST(ShowEvents, ErrorsAndInvalidCalendars) {
  RecordingHost failed;
  // A nonzero code passes its message straight to ShowError; no window opens and no upload starts.
  ShowEvents(1, u"没有检测到日程信息", u"", failed);
  EXPECT_EQ(failed.errorCode, 1);
  EXPECT_EQ(failed.errorMessage, u"没有检测到日程信息");
  EXPECT_FALSE(failed.opened);
  EXPECT_TRUE(failed.uploadPath.empty());

  test::ScratchDir dir;
  const std::string path = dir.File("bad.ics");
  WriteAll(path, "not a calendar");
  RecordingHost invalid;
  ShowEvents(0, u"", Utf8ToUtf16(path), invalid);
  EXPECT_FALSE(invalid.opened);
  // Even an unreadable calendar is uploaded, although no window opens.
  EXPECT_EQ(invalid.uploadPath, path);  // the upload starts anyway
}

}  // namespace
}  // namespace qv
