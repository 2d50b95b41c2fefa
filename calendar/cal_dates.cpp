/*
 * Converts calendar dates to and from day counts since 1970-01-01 using only integer arithmetic,
 * and uses that to change wall times between zones. DaysFromCivil and CivilFromDays are inverses;
 * the exported day arithmetic and the UTC split are built on them. LoadZone reads a named zone's
 * TZif file into ZoneRules, and ZoneTimeToUtc queries those rules twice for each conversion.
 * UtcToLocal goes the other way through the C library's local zone for years 1970 to 2037, and
 * uses a fixed eight-hour shift outside that range.
 */
#include "calendar/cal_dates.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "platform/core/files.h"

namespace qv {
namespace {

// Rounds toward negative infinity, where plain division rounds toward zero. For example,
// FloorDiv(-1, 12) is 0 - 1 = -1, not 0.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of the first of the (normalised) month.
long long DaysFromCivil(long long y, long long m, long long d) {
  // Moves months outside 1..12 into the right year. For example, m = 13 gives y + 1 and m = 1, and
  // m = 0 gives y - 1 and m = 12.
  y += FloorDiv(m - 1, 12);
  m = (m - 1) - FloorDiv(m - 1, 12) * 12 + 1;
  // Years are counted from March, so a leap day falls at the end of a year. January and February
  // therefore belong to the previous year.
  y -= m <= 2;
  const long long era = FloorDiv(y, 400);
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked example for 1970-01-01: y becomes 1969, era = 4, yoe = 369, doy = 306 and doe = 135080.
  // Then 4 * 146097 + 135080 = 719468, which the subtraction brings to 0.
  return era * 146097 + doe - 719468 + (d - 1);
}

// Inverse of DaysFromCivil. For z = 0: era = 4, doe = 135080, yoe = 369, doy = 306 and mp = 10,
// which gives d = 1, m = 1 and y = 1970.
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

// The UTC offsets of one zone of the system's zone database (TZif file).
struct ZoneRules {
  std::vector<long long> transitions;  // UTC seconds, ascending
  std::vector<unsigned char> typeOf;   // per transition
  std::vector<long> offsets;           // per type, seconds east of UTC
  // Offset used for any instant before the first transition. LoadZone sets it to the offset of
  // type 0.
  long initial = 0;

  // Scans forward until the first transition later than utc, so each call costs time linear in the
  // number of transitions.
  long OffsetAt(long long utc) const {
    long offset = initial;
    for (size_t i = 0; i < transitions.size() && transitions[i] <= utc; ++i) offset = offsets[typeOf[i]];
    return offset;
  }
};

// Accepts only short relative names built from letters, digits and / _ - +, and rejects "..". The
// joined path therefore cannot start at the root or climb out of the zone directory.
bool SafeZoneName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.find("..") != std::string_view::npos)
    return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Width 4 is read as a signed 32-bit value, so the bytes FF FF FF FF give -1, not 4294967295.
long long BigEndian(const std::string& d, size_t pos, size_t width) {
  unsigned long long v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(d[pos + i]);
  if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<long long>(v);
}

// Reads the 64-bit section of a TZif file (version 2 and later), or the
// 32-bit one of a version 1 file. Past the last transition the last offset
// holds (Debian's files list transitions up to 2037).
std::optional<ZoneRules> LoadZone(std::string_view name) {
  if (!SafeZoneName(name)) return std::nullopt;
  const char* dir = std::getenv("TZDIR");
  const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
  const auto data = ReadFileLimited(path, 1u << 20);
  // 44 bytes is the size of one TZif header.
  if (!data || data->size() < 44 || data->compare(0, 4, "TZif") != 0) return std::nullopt;
  const std::string& d = *data;
  size_t header = 0;
  size_t width = 4;
  // The six 4-byte counts start 20 bytes into a header, after the magic, the version byte and the
  // reserved bytes.
  auto counts = [&](size_t at, long long c[6]) {
    for (int i = 0; i < 6; ++i) c[i] = BigEndian(d, at + 20 + 4 * i, 4);
  };
  long long c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  counts(0, c);
  if (d[4] >= '2') {
    // Size of the version 1 data block: 5 bytes for each transition (time and type index), 6 for
    // each type, the abbreviation characters, 8 for each leap record and 1 for each indicator. The
    // 64-bit header follows that block.
    const size_t v1 = static_cast<size_t>(c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0]);
    header = 44 + v1;
    if (d.size() < header + 44) return std::nullopt;
    counts(header, c);
    width = 8;
  }
  for (long long n : c) {
    // Bounding every count here keeps the size arithmetic below from overflowing.
    if (n < 0 || n > 100000) return std::nullopt;
  }
  const size_t timecnt = static_cast<size_t>(c[3]), typecnt = static_cast<size_t>(c[4]);
  // The data is laid out as transition times, then one type index per transition, then one 6-byte
  // record per type.
  const size_t times = header + 44, types = times + timecnt * width, infos = types + timecnt;
  if (typecnt == 0 || d.size() < infos + typecnt * 6) return std::nullopt;
  ZoneRules rules;
  // The first 4 bytes of each type record are its offset east of UTC.
  for (size_t i = 0; i < typecnt; ++i) rules.offsets.push_back(static_cast<long>(BigEndian(d, infos + 6 * i, 4)));
  for (size_t i = 0; i < timecnt; ++i) {
    const unsigned char type = static_cast<unsigned char>(d[types + i]);
    // Rejects any index past the type table, so OffsetAt can index offsets without a range check.
    if (type >= typecnt) return std::nullopt;
    rules.transitions.push_back(BigEndian(d, times + i * width, width));
    rules.typeOf.push_back(type);
  }
  // typecnt was checked to be non-zero, so offsets[0] exists.
  rules.initial = rules.offsets[0];
  return rules;
}

}  // namespace

// Returns false and leaves date untouched when it has no time or the zone cannot be read. On
// success date holds the same instant in UTC.
bool ZoneTimeToUtc(std::string_view tzid, CalDate& date) {
  if (!date.hasTime) return false;
  const auto rules = LoadZone(tzid);
  if (!rules) return false;
  const long long local =
      DaysFromCivil(date.year, date.month, date.day) * 86400LL + date.hour * 3600LL + date.minute * 60LL + date.second;
  // The offset in force at the instant: first guessed from the wall time
  // read as UTC, then taken at the instant that guess gives.
  const long long utc = local - rules->OffsetAt(local - rules->OffsetAt(local));
  // FloorDiv keeps rest within 0..86399 even for instants before 1970.
  const long long days = FloorDiv(utc, 86400);
  const long long rest = utc - days * 86400;
  const DayDate day = CivilFromDays(days);
  date.year = static_cast<int16_t>(day.year);
  date.month = static_cast<int16_t>(day.month);
  date.day = static_cast<int16_t>(day.day);
  date.hour = static_cast<int16_t>(rest / 3600);
  date.minute = static_cast<int16_t>(rest / 60 % 60);
  date.second = static_cast<int16_t>(rest % 60);
  // The zone name is cleared so that the date is not converted a second time.
  date.isUtc = true;
  date.tzid.clear();
  return true;
}

// The result is positive when b is later than a.
long long DayDifference(const DayDate& a, const DayDate& b) {
  return DaysFromCivil(b.year, b.month, b.day) - DaysFromCivil(a.year, a.month, a.day);
}

// Going through the day count handles carries over months and years, and negative days work the
// same way.
DayDate AddDays(const DayDate& date, long long days) {
  return CivilFromDays(DaysFromCivil(date.year, date.month, date.day) + days);
}

// For years 1970 to 2037 the result follows the system's local zone. For other years, or when the
// C calls fail, the code adds a fixed 8 hours.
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
  // Example: 1969-12-31 20:00 gives hour 28, which carries one day and results in 1970-01-01
  // 04:00. The minute never changes.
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

// Sorts as text in date order: (1970, 1, 1) gives "19700101".
std::string DateKey(int year, int month, int day) { return Format("%d%02d%02d", year, month, day); }

// Zero-pads both fields, so (7, 5) gives "07:05".
std::string TimeText(int hour, int minute) { return Format("%02d:%02d", hour, minute); }

}  // namespace qv
