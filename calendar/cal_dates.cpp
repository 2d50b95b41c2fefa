#include "calendar/cal_dates.h"

#include <ctime>

#include "base/strings.h"

namespace qv {
namespace {

long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of the first of the (normalised) month.
long long DaysFromCivil(long long y, long long m, long long d) {
  y += FloorDiv(m - 1, 12);
  m = (m - 1) - FloorDiv(m - 1, 12) * 12 + 1;
  y -= m <= 2;
  const long long era = FloorDiv(y, 400);
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (d - 1);
}

DayDate CivilFromDays(long long z) {
  z += 719468;
  const long long era = FloorDiv(z, 146097);
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace

long long DayDifference(const DayDate& a, const DayDate& b) {
  return DaysFromCivil(b.year, b.month, b.day) - DaysFromCivil(a.year, a.month, a.day);
}

DayDate AddDays(const DayDate& date, long long days) {
  return CivilFromDays(DaysFromCivil(date.year, date.month, date.day) + days);
}

DayTime UtcToLocal(int year, int month, int day, int hour, int minute) {
  if (year >= 1970 && year <= 2037) {
    struct tm utc {};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    const time_t t = timegm(&utc);
    struct tm local {};
    if (t != static_cast<time_t>(-1) && localtime_r(&t, &local)) {
      return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
    }
  }
  DayTime out{year, month, day, hour + 8, minute};
  if (out.hour >= 24) {
    const long long carry = out.hour / 24;
    out.hour %= 24;
    const DayDate d = AddDays({year, month, day}, carry);
    out.year = d.year;
    out.month = d.month;
    out.day = d.day;
  }
  return out;
}

std::string DateKey(int year, int month, int day) { return Format("%d%02d%02d", year, month, day); }

std::string TimeText(int hour, int minute) { return Format("%02d:%02d", hour, minute); }

}  // namespace qv
