// Addresses, form fields, colours and the Graph event body.
#include "calendar/outlook/outlook_graph.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace qv {
namespace {

// Only ASCII letters and digits pass through; every other byte, including unreserved punctuation
// and UTF-8 bytes, becomes '%' and two uppercase hex digits. The second case passes its length
// explicitly, so the zero byte is encoded too.
TEST(OutlookGraph, UrlEncodeKeepsOnlyLettersAndDigits) {
  EXPECT_EQ(UrlEncode("aZ09-._~:/ ?&=+%\xE4\xB8\xAD"), "aZ09%2D%2E%5F%7E%3A%2F%20%3F%26%3D%2B%25%E4%B8%AD");
  EXPECT_EQ(UrlEncode(std::string_view("\0\xFF", 2)), "%00%FF");
}

TEST(OutlookGraph, AuthorizeUrlEncodesTheRedirectAndTheScopeCompletely) {
  const OutlookEndpoints e{"5f8c2b1e-0d3a-4c7e-9b21-6a0f4e9d2c11", "https://login.example", "https://graph.example"};
  // Both the redirect address and the scope go through UrlEncode, so even the dots and the
  // underscore of the scope names appear escaped; the state is written as the decimal number
  // passed in.
  EXPECT_EQ(BuildAuthorizeUrl(e, 1, e.RedirectUri()),
            "https://login.example/common/oauth2/v2.0/authorize?client_id=5f8c2b1e-0d3a-4c7e-9b21-6a0f4e9d2c11"
            "&response_type=code&redirect_uri=https%3A%2F%2Flogin%2Eexample%2Fcommon%2Foauth2%2Fnativeclient"
            "&scope=offline%5Faccess%20User%2ERead%20Calendars%2EReadWrite%20Calendars%2ERead%20"
            "Calendars%2ERead%2EShared&state=1");
}

TEST(OutlookGraph, HostSettingsAcceptHttpsOrLoopbackHttpOnly) {
  const char* fb = "https://fallback.example";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"login.example", "https://login.example"},
      {"https://Login.Example:8443/", "https://login.example:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://login.example", fb},  // tokens in the clear to a remote host
      {"ftp://login.example", fb},
      {"https://login.example/tenant", fb},
      {"", fb},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(OutlookHostBase(in, fb), out) << in;
}

TEST(OutlookGraph, ParseHexColor) {
  // Valid input is '#' followed by exactly six hex digits in either case, with 0xFF placed above
  // the RGB value: '#E07B00' gives 0xFFE07B00. Another length, a missing or doubled '#', a sign,
  // or a trailing space gives -1.
  const std::vector<std::pair<const char*, int64_t>> cases = {
      {"#E07B00", 0xFFE07B00LL},
      {"#000000", 0xFF000000LL},
      {"#ffffff", 0xFFFFFFFFLL},
      {"", -1},
      {"#E07B0", -1},
      {"E07B00", -1},
      {"#E07B0G", -1},
      {"#E07B00 ", -1},
      {"#+07B00", -1},
      {"#-07B00", -1},
      {"##07B00", -1},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ParseHexColor(in), out) << in;
}

TEST(OutlookGraph, RedirectGivesCodeInWireFormAndANumericState) {
  struct Case {
    const char* url;
    bool ok;
    const char* code;
    int state;
  };
  // The code comes back exactly as it appears in the address, still percent-encoded. The state
  // must be all digits after decoding: '%32' gives 2, while '1x' or a missing state gives 0. An
  // error redirect still parses with an empty code; only an address that cannot be parsed fails.
  const Case cases[] = {
      {"https://login.example/common/oauth2/nativeclient?code=M.C5_B%2Ba.1%21x&state=1", true, "M.C5_B%2Ba.1%21x", 1},
      {"https://login.example/common/oauth2/nativeclient?state=1&error=access_denied", true, "", 1},
      {"https://login.example/common/oauth2/nativeclient?code=abc", true, "abc", 0},
      {"https://login.example/common/oauth2/nativeclient?code=abc&state=1x", true, "abc", 0},
      {"https://login.example/common/oauth2/nativeclient?code=abc&state=%32", true, "abc", 2},
      {"not a url", false, "", 0},
  };
  for (const Case& c : cases) {
    OutlookRedirect r;
    EXPECT_EQ(ParseOutlookRedirect(c.url, r), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(r.code, c.code) << c.url;
    EXPECT_EQ(r.state, c.state) << c.url;
  }
}

// An hour of -1, the default, leaves a date without a time; any other hour sets both the hour and
// the minute.
CalDate At(int y, int mo, int d, int h = -1, int mi = 0) {
  CalDate c;
  c.year = static_cast<int16_t>(y);
  c.month = static_cast<int16_t>(mo);
  c.day = static_cast<int16_t>(d);
  if (h >= 0) {
    c.hasTime = true;
    c.hour = static_cast<int16_t>(h);
    c.minute = static_cast<int16_t>(mi);
  }
  return c;
}

// Runs the real builder and parses its output, failing the test when the JSON does not parse.
Json Body(const CalEvent& e) {
  Json j;
  EXPECT_TRUE(ParseJson(BuildGraphEventJson(e), j));
  return j;
}

TEST(OutlookGraph, EventTimesMoveFromUtcPlus8ToUtc) {
  struct Case {
    const char* name;
    CalDate start, end;
    const char* startText;
    const char* endText;
  };
  CalDate utc = At(2024, 5, 1, 9);
  utc.isUtc = true;
  // Local times are read as UTC+8 and moved back eight hours: 03:30 on 1 May becomes 19:30 on 30
  // April, and 02:00 on 1 March 2024 lands on the leap day. A date without a time counts as local
  // midnight, an empty end copies the start, and a date flagged UTC keeps its clock time.
  const Case cases[] = {
      {"morning", At(2024, 5, 1, 9), At(2024, 5, 1, 10), "2024-05-01T01:00:00Z", "2024-05-01T02:00:00Z"},
      {"early hours borrow a day", At(2024, 5, 1, 3, 30), At(2024, 5, 1, 4), "2024-04-30T19:30:00Z",
       "2024-04-30T20:00:00Z"},
      {"date without time", At(2024, 5, 1), At(2024, 5, 2), "2024-04-30T16:00:00Z", "2024-05-01T16:00:00Z"},
      {"hour 24 is the next midnight", At(2024, 5, 1, 24), At(2024, 5, 1, 24), "2024-05-01T16:00:00Z",
       "2024-05-01T16:00:00Z"},
      {"year borrow", At(2024, 1, 1, 5), At(2024, 1, 1, 6), "2023-12-31T21:00:00Z", "2023-12-31T22:00:00Z"},
      {"leap day", At(2024, 3, 1, 2), At(2024, 3, 1, 7, 59), "2024-02-29T18:00:00Z", "2024-02-29T23:59:00Z"},
      {"no end lasts no time", At(2024, 5, 1, 9), CalDate{}, "2024-05-01T01:00:00Z", "2024-05-01T01:00:00Z"},
      {"a time marked UTC stays", utc, utc, "2024-05-01T09:00:00Z", "2024-05-01T09:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalEvent e;
    e.dtStart = c.start;
    e.dtEnd = c.end;
    const Json j = Body(e);
    EXPECT_EQ(j["start"], (Json{{"dateTime", c.startText}, {"timeZone", "UTC"}}));
    EXPECT_EQ(j["end"], (Json{{"dateTime", c.endText}, {"timeZone", "UTC"}}));
    // Even the date-only case goes out as a timed event, and an event with no rule has no
    // recurrence key.
    EXPECT_EQ(j["isAllDay"], false);
    EXPECT_FALSE(j.contains("recurrence"));
  }
}

TEST(OutlookGraph, EventTextsAndReminderInMinutes) {
  CalEvent e;
  e.summary = "周会 \"Q3\"";
  e.description = "line 1\nline 2";
  e.location = "3F <Room>";
  e.dtStart = At(2024, 5, 1, 9);
  e.dtEnd = At(2024, 5, 1, 10);
  Json j = Body(e);
  EXPECT_EQ(j["subject"], "周会 \"Q3\"");
  EXPECT_EQ(j["bodyPreview"], "line 1\nline 2");
  EXPECT_EQ(j["body"], (Json{{"contentType", "text"}, {"content", "line 1\nline 2"}}));
  EXPECT_EQ(j["location"], (Json{{"displayName", "3F <Room>"}}));
  // Without alarms the reminder is off and the lead time is zero.
  EXPECT_EQ(j["isReminderOn"], false);
  EXPECT_EQ(j["reminderMinutesBeforeStart"], 0);

  // Each amount is converted to minutes: 2 hours gives 120, 1 week gives 10080, and 90 seconds
  // comes out as 2. A trigger whose first flag is false gives 0 while the reminder stays on.
  const std::vector<std::pair<CalTrigger, int>> triggers = {
      {{true, 15, kCalMinute}, 15}, {{true, 2, kCalHour}, 120},  {{true, 1, kCalDay}, 1440},
      {{true, 1, kCalWeek}, 10080}, {{true, 90, kCalSecond}, 2}, {{false, 10, kCalMinute}, 0},
  };
  for (const auto& [trigger, minutes] : triggers) {
    // Only the first alarm sets the lead time; the second alarm's 5 minutes never appears in any
    // case.
    e.alarms = {CalAlarm{kAlarmDisplay, trigger, ""}, CalAlarm{kAlarmDisplay, {true, 5, kCalMinute}, ""}};
    j = Body(e);
    EXPECT_EQ(j["isReminderOn"], true);
    EXPECT_EQ(j["reminderMinutesBeforeStart"], minutes) << trigger.amount << " unit " << trigger.unit;
  }
}

TEST(OutlookGraph, RecurrencePatternAndRange) {
  struct Case {
    const char* name;
    CalRule rule;
    Json pattern;
    Json range;
  };
  // Starts 1 May 03:00 at UTC+8, so the pattern and range see 30 April.
  const Json noEnd = {{"type", "noEnd"},
                      {"startDate", "2024-04-30"},
                      {"endDate", "0001-01-01"},
                      {"numberOfOccurrences", 0},
                      {"recurrenceTimeZone", "UTC"}};
  // Lowercase day codes are accepted, while codes with an ordinal and unknown names are dropped,
  // and the week starts on Sunday. An until date wins over a count, giving an endDate range with
  // zero occurrences. Monthly and yearly patterns take their day and month from the shifted start,
  // 30 April. An hourly rule still gets a range, but its pattern is an empty object.
  const Case cases[] = {
      {"weekly days, ordinals skipped",
       {kCalWeek, 2, 0, {}, {"MO", "we", "1MO", "FR", "XX"}},
       {{"type", "weekly"},
        {"interval", 2},
        {"daysOfWeek", {"monday", "wednesday", "friday"}},
        {"firstDayOfWeek", "sunday"}},
       noEnd},
      {"numbered",
       {kCalDay, 1, 5, {}, {}},
       {{"type", "daily"}, {"interval", 1}},
       {{"type", "numbered"},
        {"startDate", "2024-04-30"},
        {"endDate", "0001-01-01"},
        {"numberOfOccurrences", 5},
        {"recurrenceTimeZone", "UTC"}}},
      {"until wins over count",
       {kCalMonth, 1, 5, At(2024, 6, 30), {}},
       {{"type", "absoluteMonthly"}, {"interval", 1}, {"dayOfMonth", 30}},
       {{"type", "endDate"},
        {"startDate", "2024-04-30"},
        {"endDate", "2024-06-30"},
        {"numberOfOccurrences", 0},
        {"recurrenceTimeZone", "UTC"}}},
      {"yearly from the shifted start",
       {kCalYear, 1, 0, {}, {}},
       {{"type", "absoluteYearly"}, {"interval", 1}, {"month", 4}, {"dayOfMonth", 30}},
       noEnd},
      {"hourly has an empty pattern", {kCalHour, 3, 0, {}, {}}, Json::object(), noEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalEvent e;
    e.dtStart = At(2024, 5, 1, 3);
    e.dtEnd = At(2024, 5, 1, 4);
    e.rule = c.rule;
    const Json j = Body(e);
    ASSERT_TRUE(j.contains("recurrence"));
    EXPECT_EQ(j["recurrence"]["pattern"], c.pattern);
    EXPECT_EQ(j["recurrence"]["range"], c.range);
  }
}

}  // namespace
}  // namespace qv
