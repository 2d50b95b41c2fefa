#pragma once
// Date helpers on the proleptic Gregorian calendar.
#include <string>
#include <string_view>

#include "calendar/ical_model.h"

namespace qv {

struct DayDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const DayDate&) const = default;
};

struct DayTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  bool operator==(const DayTime&) const = default;
};

// Signed number of days from a to b. Out-of-range months and days are
// carried (month 13 is January of the next year), never rejected.
long long DayDifference(const DayDate& a, const DayDate& b);
DayDate AddDays(const DayDate& date, long long days);
// The UTC time as local time (seconds taken as 0): the system's rules for
// 1970 to 2037, eight hours added for other years.
DayTime UtcToLocal(int year, int month, int day, int hour, int minute);
// Turns a wall-clock time in the named zone of the system's zone database
// (an IANA name such as "Europe/Vienna") into UTC: isUtc set, tzid cleared.
// False (date untouched) for an unknown zone or a date without time.
bool ZoneTimeToUtc(std::string_view tzid, CalDate& date);
std::string DateKey(int year, int month, int day);  // "%d%02d%02d"
std::string TimeText(int hour, int minute);         // "%02d:%02d"

}  // namespace qv
