// Load with the skeleton, AddEvent and ReplaceEvent on real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "cal_test_util.h"
#include "calendar/calendar_file.h"

namespace qv {
namespace {

using test::ReadAll;
using test::WriteAll;

// Opening a missing path writes a skeleton calendar yet reports it invalid; reopening reads the
// skeleton as a valid empty calendar, and AddEvent then writes the event text just before
// END:VCALENDAR.
TEST(CalendarFile, MissingFileGetsSkeletonAndAddEventGoesBeforeTheEnd) {
  test::ScratchDir dir;
  const std::string path = dir.File("one.ics");
  {
    CalendarFile file(path);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.EventCount(), 0u);
  }
  // Read once the first CalendarFile's scope has ended, so the text on disk is checked.
  const std::string skeleton = ReadAll(path);
  EXPECT_EQ(skeleton, std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:BVCalendar ") + CalendarProdIdHost() +
                          "\r\nEND:VCALENDAR\r\n");

  CalendarFile file(path);  // the skeleton reads as a valid, empty calendar
  EXPECT_TRUE(file.IsValid());
  auto event = std::make_unique<CalEvent>();
  event->uid = "E1";
  event->summary = "Lunch";
  event->dtStart = {2024, 1, 5, 12, 0, 0, true, false};
  const std::string text = ToText(*event);
  file.AddEvent(std::move(event));
  EXPECT_EQ(file.EventCount(), 1u);
  const std::string withEvent = ReadAll(path);
  // Expected text: everything before END:VCALENDAR, then the event as ToText renders it, then the
  // closing line.
  EXPECT_EQ(withEvent, skeleton.substr(0, skeleton.find("END:VCALENDAR")) + text + "END:VCALENDAR\r\n");

  CalendarFile reread(path);
  EventCursor cursor(reread);
  CalEvent* back = cursor.Next();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->summary, "Lunch");
}

// A zoned event copied into a new file takes its zone definition along, once.
TEST(CalendarFile, AddEventBringsTheZoneDefinitionOnce) {
  const std::string zone =
      "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0900\r\n"
      "TZOFFSETTO:+0900\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  CalendarFile source;
  source.Parse("BEGIN:VCALENDAR\r\n" + zone +
               "BEGIN:VEVENT\r\nUID:z\r\nDTSTART;TZID=Asia/Tokyo:20240105T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  EventCursor cursor(source);
  const CalEvent* e = cursor.Next();
  ASSERT_NE(e, nullptr);
  // Parsing attaches the zone definition used by the event to its timezones list.
  ASSERT_EQ(e->timezones, std::vector<std::string>{zone});

  test::ScratchDir dir;
  CalendarFile single(dir.File("z.ics"));
  single.AddEvent(std::make_unique<CalEvent>(*e));
  single.AddEvent(std::make_unique<CalEvent>(*e));
  const std::string written = ReadAll(dir.File("z.ics"));
  // find equals rfind only when the zone text appears once, although the event was added twice.
  EXPECT_EQ(written.find(zone), written.rfind(zone));
  // The zone is written before the first event.
  EXPECT_LT(written.find(zone), written.find("BEGIN:VEVENT"));
  EXPECT_NE(written.find("DTSTART;TZID=Asia/Tokyo:20240105T100000\r\n"), std::string::npos);
}

TEST(CalendarFile, UnreadableOrHugeFileIsNotReplacedBySkeleton) {
  test::ScratchDir dir;
  const std::string asDir = dir.File("folder.ics");
  // A directory under the calendar name reads as invalid and stays a directory.
  std::filesystem::create_directory(asDir);
  CalendarFile a(asDir);
  EXPECT_FALSE(a.IsValid());
  EXPECT_TRUE(std::filesystem::is_directory(asDir));

  // A link planted under the name is not followed when the skeleton is made.
  const std::string target = dir.File("victim");
  const std::string link = dir.File("link.ics");
  // The link points to a file that does not exist; the skeleton must not create it through the
  // link.
  std::filesystem::create_symlink(target, link);
  CalendarFile b(link);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(CalendarFile, ReplaceEventKeepsOthersDropsEmptyLinesAndWritesCrLf) {
  test::ScratchDir dir;
  const std::string path = dir.File("cal.ics");
  // Input mixes LF and CRLF, holds an empty line, a DTSTART with hour 24 and no final line break;
  // UID 12 checks that UID 1 is matched whole, not as a prefix.
  WriteAll(path,
           "BEGIN:VCALENDAR\nVERSION:2.0\n\n"
           "BEGIN:VEVENT\nUID:1\nSUMMARY:one\nDTSTART:20240105T240000\nEND:VEVENT\n"
           "BEGIN:VEVENT\r\nUID:12\r\nSUMMARY:twelve\r\n\r\nEND:VEVENT\r\n"
           "END:VCALENDAR");
  CalendarFile file(path);
  ASSERT_EQ(file.EventCount(), 2u);
  EventCursor cursor(file);
  CalEvent* first = cursor.Next();
  first->dtStart = {2024, 1, 6, 0, 0, 0, true, false};
  file.ReplaceEvent(*first);
  // After the replace the whole file is rewritten with CRLF, without the empty line, and with the
  // new start 2024-01-06 00:00.
  EXPECT_EQ(ReadAll(path),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
            "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:one\r\nDTSTART:20240106T000000\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:12\r\nSUMMARY:twelve\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
}

// One ReplaceEventText case; a default recurrenceId selects the event without RECURRENCE-ID, as
// the master only case shows.
struct ReplaceCase {
  const char* name;
  const char* content;
  const char* uid;
  const char* expected;  // "@" stands for the new event text
  CalDate recurrenceId = {};
};

TEST(CalendarFile, ReplaceEventText) {
  // In lines before uid dropped the whole block from BEGIN:VEVENT to END:VEVENT goes, SUMMARY
  // included, while Z:9 after it stays; in short lines dropped the one-character line A and the
  // empty line go while BB stays.
  const ReplaceCase cases[] = {
      // An event with an empty uid matches no stored event (a prefix match
      // would replace them all).
      {"empty uid", "BEGIN:VEVENT\nUID:a\nEND:VEVENT\n", "", "BEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\n"},
      {"not found", "X:1\nBEGIN:VEVENT\nUID:b\nEND:VEVENT\n", "a", "X:1\r\nBEGIN:VEVENT\r\nUID:b\r\nEND:VEVENT\r\n"},
      {"lines before uid dropped", "BEGIN:VEVENT\nSUMMARY:s\nUID:a\nDTSTART:1\nEND:VEVENT\nZ:9\n", "a", "@Z:9\r\n"},
      {"open event kept", "BEGIN:VEVENT\nUID:b\nSUMMARY:x", "a", "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:x\r\n"},
      {"uid with trailing blank", "BEGIN:VEVENT\nUID:a \r\nEND:VEVENT\n", "a", "@"},
      {"short lines dropped", "A\n\r\nBB\n", "a", "BB\r\n"},
      // A recurring event and its moved instance share a UID.
      {"master only",
       "BEGIN:VEVENT\nUID:w\nEND:VEVENT\nBEGIN:VEVENT\nUID:w\nRECURRENCE-ID:20240112T100000\nEND:VEVENT\n", "w",
       "@BEGIN:VEVENT\r\nUID:w\r\nRECURRENCE-ID:20240112T100000\r\nEND:VEVENT\r\n"},
      {"instance only",
       "BEGIN:VEVENT\nUID:w\nEND:VEVENT\nBEGIN:VEVENT\nRECURRENCE-ID;TZID=\"A:b\":20240112T100000\nUID:w\nEND:VEVENT\n",
       "w",
       "BEGIN:VEVENT\r\nUID:w\r\nEND:VEVENT\r\n@",
       {2024, 1, 12, 10, 0, 0, true, false, "A:b"}},
      {"other instance kept",
       "BEGIN:VEVENT\nUID:w\nRECURRENCE-ID:20240119T100000\nEND:VEVENT\n",
       "w",
       "BEGIN:VEVENT\r\nUID:w\r\nRECURRENCE-ID:20240119T100000\r\nEND:VEVENT\r\n",
       {2024, 1, 12, 10, 0, 0, true, false}},
      // The UID of an alarm is not the event's; a folded UID is unfolded.
      {"alarm uid", "BEGIN:VEVENT\nUID:x\nBEGIN:VALARM\nUID:a\nEND:VALARM\nEND:VEVENT\n", "a",
       "BEGIN:VEVENT\r\nUID:x\r\nBEGIN:VALARM\r\nUID:a\r\nEND:VALARM\r\nEND:VEVENT\r\n"},
      {"folded uid", "BEGIN:VEVENT\nUID:lo\n ng\nEND:VEVENT\n", "long", "@"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    CalEvent e;
    e.uid = c.uid;
    e.summary = "new";
    // recurrenceId picks the instance to replace; in instance only its tzid A:b must match the
    // quoted TZID parameter, whose colon comes before the value.
    e.recurrenceId = c.recurrenceId;
    std::string expected = c.expected;
    // The @ is replaced by ToText of the new event, so @Z:9 becomes the event text followed by
    // Z:9; a case without @ expects no event to be replaced.
    if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, ToText(e));
    EXPECT_EQ(ReplaceEventText(c.content, e), expected);
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(CalendarFile, LongLinesReadAndOversizedFilesAreLeftAlone) {
  test::ScratchDir dir;
  // One 10 MB description line, folded every 72 bytes.
  std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:big\r\nDESCRIPTION:";
  std::string expected;
  // 140000 folds of 72 bytes give 10,080,000 bytes of description, which must unfold into one
  // string without the fold breaks.
  for (int i = 0; i < 140000; ++i) {
    text += std::string(72, 'x') + "\r\n ";
    expected += std::string(72, 'x');
  }
  text += "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string path = dir.File("long.ics");
  test::WriteAll(path, text);
  CalendarFile file(path);
  ASSERT_EQ(file.EventCount(), 1u);
  EventCursor cursor(file);
  EXPECT_EQ(cursor.Next()->description, expected);

  // Over the size cap: not read, and not replaced by the skeleton.
  const std::string huge = dir.File("huge.ics");
  test::WriteAll(huge, "BEGIN:VCALENDAR\r\n");
  // One byte over kMaxCalendarFileBytes; the unchanged size checked below shows no skeleton was
  // written over the file.
  std::filesystem::resize_file(huge, kMaxCalendarFileBytes + 1);
  CalendarFile big(huge);
  EXPECT_FALSE(big.IsValid());
  EXPECT_EQ(std::filesystem::file_size(huge), kMaxCalendarFileBytes + 1);
}

}  // namespace
}  // namespace qv
