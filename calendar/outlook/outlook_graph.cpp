/*
 * Builds the texts the Outlook account sends and reads. It takes the identity platform and Graph
 * base addresses from build defaults and environment overrides, and assembles the percent-encoded
 * authorize address and token-request bodies. It also turns a CalEvent into a Graph event JSON
 * body. Event times pass through ToUtc and then StampText, and Pattern and Range build Graph's
 * recurrence object from that same shifted start. ParseOutlookRedirect reads the code and the
 * numeric state back from the address the sign-in page ends on.
 */
#include "calendar/outlook/outlook_graph.h"

#include <charconv>
#include <cstdlib>

#include "base/diag.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "calendar/cal_dates.h"

#ifndef QUORVANE_MS_CLIENT_ID
#define QUORVANE_MS_CLIENT_ID "00000000-0000-0000-0000-000000000000"
#endif
#ifndef QUORVANE_MS_LOGIN_HOST
#define QUORVANE_MS_LOGIN_HOST "login.microsoftonline.com"
#endif
#ifndef QUORVANE_MS_GRAPH_HOST
#define QUORVANE_MS_GRAPH_HOST "graph.microsoft.com"
#endif

namespace qv {
namespace {

// An unset variable and one set to the empty string are treated alike, so an empty override falls
// back to the build default.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Returns the value of one hex digit in either case, or -1, which callers use as the "not a hex
// digit" test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-encoded text: a '%' followed by two hex digits becomes that byte, '+' becomes a
// space, and any other '%' is copied as is. For example, "a%2Fb+c" gives "a/b c" and "50%" stays
// "50%".
std::string FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// A wall-clock time of the model, moved from UTC+8 to UTC.
struct Stamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// A date-only value counts as local midnight, so it lands at 16:00 UTC on the previous day.
Stamp ToUtc(const CalDate& d) {
  int hour = d.hasTime ? d.hour : 0;
  const int minute = d.hasTime ? d.minute : 0;
  // Times already marked UTC ("Z") are not shifted again.
  if (!(d.hasTime && d.isUtc)) hour -= 8;
  // Floors the shifted hour into 0..23 and carries whole days into the date. For example, 05:30
  // local gives hour -3, dayShift -((3+23)/24) = -1, hour 21, and AddDays moves the date back one
  // day.
  long long dayShift = hour >= 0 ? hour / 24 : -((-hour + 23) / 24);
  hour -= static_cast<int>(dayShift * 24);
  const DayDate day = AddDays({d.year, d.month, d.day}, dayShift);
  return {day.year, day.month, day.day, hour, minute};
}

// Only whole minutes are written; seconds are always 00 and the text ends in Z, so
// {2024,3,1,21,30} gives "2024-03-01T21:30:00Z".
std::string StampText(const Stamp& s) {
  return Format("%d%s%02d%s%02dT%02d%s%02d%s%02d%s", s.year, "-", s.month, "-", s.day, s.hour, ":", s.minute, ":", 0,
                "Z");
}

std::string DateText(int year, int month, int day) { return Format("%d-%02d-%02d", year, month, day); }

// Graph counts reminders in minutes; the model's trigger carries a unit.
int ReminderMinutes(const CalTrigger& t) {
  if (!t.before) return 0;  // a reminder after the start: Graph has no such thing
  const int amount = t.amount;
  switch (t.unit) {
    case kCalWeek: return amount * 7 * 24 * 60;
    case kCalDay: return amount * 24 * 60;
    case kCalHour: return amount * 60;
    // Seconds round up to whole minutes: 0 gives 0, 1 to 60 give 1, and 61 gives 2.
    case kCalSecond: return (amount + 59) / 60;
    // Any other unit, minutes included, is passed through as a count of minutes.
    default: return amount;
  }
}

// Maps a two-letter weekday code, in any case, to Graph's day name. Anything else gives nullptr
// and is dropped by Pattern.
const char* DayName(std::string_view item) {
  static const char* const kCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  static const char* const kNames[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  for (int i = 0; i < 7; ++i) {
    if (EqualsIgnoreCaseAscii(item, kCodes[i])) return kNames[i];
  }
  return nullptr;
}

// Yearly and monthly repeats take their month and day from start, the UTC stamp, not from the
// rule. Frequencies other than these four leave an empty object.
Json Pattern(const CalRule& rule, const Stamp& start) {
  Json p = Json::object();
  switch (rule.frequency) {
    case kCalYear:
      p = {{"type", "absoluteYearly"}, {"interval", rule.interval}, {"month", start.month}, {"dayOfMonth", start.day}};
      break;
    case kCalMonth: p = {{"type", "absoluteMonthly"}, {"interval", rule.interval}, {"dayOfMonth", start.day}}; break;
    case kCalWeek: {
      Json days = Json::array();
      for (const std::string& item : rule.byDay) {
        if (const char* name = DayName(item)) days.push_back(name);
      }
      // Only BYDAY items that DayName recognises are kept; with none, daysOfWeek goes out as an
      // empty array.
      p = {{"type", "weekly"}, {"interval", rule.interval}, {"daysOfWeek", days}, {"firstDayOfWeek", "sunday"}};
      break;
    }
    case kCalDay: p = {{"type", "daily"}, {"interval", rule.interval}}; break;
    default: break;
  }
  return p;
}

// The range starts on the UTC start's date and always says UTC. The end is chosen in order: UNTIL,
// then COUNT, then no end.
Json Range(const CalRule& rule, const Stamp& start) {
  Json r = {{"startDate", DateText(start.year, start.month, start.day)}, {"recurrenceTimeZone", "UTC"}};
  const CalDate& u = rule.until;
  // UNTIL counts only when year, month and day are all at least 1, and its date is used unshifted.
  // The field not in use is filled with 0001-01-01 or 0.
  if (u.year >= 1 && u.month >= 1 && u.day >= 1) {
    r["type"] = "endDate";
    r["endDate"] = DateText(u.year, u.month, u.day);
    r["numberOfOccurrences"] = 0;
  } else if (rule.count != 0) {
    r["type"] = "numbered";
    r["endDate"] = "0001-01-01";
    r["numberOfOccurrences"] = rule.count;
  } else {
    r["type"] = "noEnd";
    r["endDate"] = "0001-01-01";
    r["numberOfOccurrences"] = 0;
  }
  return r;
}

}  // namespace

std::string OutlookEndpoints::CreateEventUrl(std::string_view calendarId) const {
  // The id goes into the path as one segment: bytes that would end or
  // restructure it are escaped, everything else (ids are base64) as given.
  std::string id;
  for (unsigned char c : calendarId) {
    // For example, "a/b c" becomes "a%2Fb%20c", while '+' and '=' pass unchanged.
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '?' || c == '#' || c == '%' || c == '\\')
      id += Format("%%%02X", c);
    else
      id += static_cast<char>(c);
  }
  return graphBase + "/v1.0//me/calendars/" + id + "/events";
}

std::string OutlookHostBase(std::string_view setting, std::string_view fallback) {
  std::string s = Trim(setting);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) return std::string(fallback);
  if (s.find("://") == std::string::npos) s = "https://" + s;
  Url url;
  // Only a bare origin passes. A setting with a path or a query, no host, or a scheme
  // CredentialsAllowed refuses falls back whole instead of being trimmed.
  if (!ParseUrl(s, url) || url.host.empty() || url.path != "/" || !url.query.empty() || !CredentialsAllowed(url)) {
    // Tokens must not travel in the clear to a remote host.
    Diag("Quorvane Outlook host setting ignored (https, or http on loopback only)\n");
    return std::string(fallback);
  }
  return UrlOrigin(url);
}

OutlookEndpoints DefaultOutlookEndpoints() {
  OutlookEndpoints e;
  // The client id from the environment is used as given, with no check.
  const char* id = Env("QUORVANE_MS_CLIENT_ID");
  e.clientId = id ? id : QUORVANE_MS_CLIENT_ID;
  // The build setting is validated against the public host, and its result then becomes the
  // fallback for the environment value. A bad environment value therefore gives the build setting,
  // and a bad build setting gives the public host.
  const std::string login = OutlookHostBase(QUORVANE_MS_LOGIN_HOST, "https://login.microsoftonline.com");
  const std::string graph = OutlookHostBase(QUORVANE_MS_GRAPH_HOST, "https://graph.microsoft.com");
  const char* loginEnv = Env("QUORVANE_MS_LOGIN_HOST");
  const char* graphEnv = Env("QUORVANE_MS_GRAPH_HOST");
  e.loginBase = loginEnv ? OutlookHostBase(loginEnv, login) : login;
  e.graphBase = graphEnv ? OutlookHostBase(graphEnv, graph) : graph;
  return e;
}

std::string UrlEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves the worst case of three output bytes per input byte.
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Only redirect_uri and scope are encoded. client_id goes in raw, and state goes in as decimal, so
// the int passed here comes back as an int through ParseOutlookRedirect.
std::string BuildAuthorizeUrl(const OutlookEndpoints& endpoints, int state, const std::string& redirectUri) {
  return endpoints.AuthorizeEndpoint() + "?client_id=" + endpoints.clientId +
         "&response_type=code&redirect_uri=" + UrlEncode(redirectUri) + "&scope=" + UrlEncode(kOutlookScope) +
         "&state=" + std::to_string(state);
}

// The code goes in without encoding because ParseOutlookRedirect keeps it in its escaped wire
// form, so the server's form decoding restores the issued code.
std::string BuildCodeExchangeBody(const OutlookEndpoints& endpoints, const std::string& code) {
  return "grant_type=authorization_code&code=" + code + "&redirect_uri=" + endpoints.RedirectUri() +
         "&client_id=" + endpoints.clientId + "&scope=" + UrlEncode(kOutlookScope);
}

std::string BuildRefreshBody(const OutlookEndpoints& endpoints, const std::string& refreshToken) {
  // The token is the identity platform's opaque text, so it is form-encoded
  // like any other field value (a "+" in it would otherwise arrive as a blank).
  return "grant_type=refresh_token&refresh_token=" + UrlEncode(refreshToken) +
         "&redirect_uri=" + endpoints.RedirectUri() + "&client_id=" + endpoints.clientId +
         "&scope=" + UrlEncode(kOutlookScope);
}

// For example, "#3A7BD5" gives 0xFF3A7BD5: the six digits fill the low 24 bits and the alpha byte
// is set to FF.
int64_t ParseHexColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return -1;
  int64_t value = 0;
  for (char c : text.substr(1)) {
    const int d = HexDigit(c);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return 0xFF000000LL | value;
}

std::string BuildGraphEventJson(const CalEvent& event) {
  const Stamp start = ToUtc(event.dtStart);
  // An event without an end lasts no time: Graph needs an end, and the start
  // is the only time the event gives.
  const Stamp end = event.dtEnd.IsEmpty() ? start : ToUtc(event.dtEnd);
  // Only the first alarm sets the reminder. The description fills both bodyPreview and the
  // plain-text body, and a date-only event goes out as timed.
  Json body = {
      {"subject", event.summary},
      {"bodyPreview", event.description},
      {"body", {{"contentType", "text"}, {"content", event.description}}},
      {"location", {{"displayName", event.location}}},
      {"isAllDay", false},
      {"start", {{"dateTime", StampText(start)}, {"timeZone", "UTC"}}},
      {"end", {{"dateTime", StampText(end)}, {"timeZone", "UTC"}}},
      {"isReminderOn", !event.alarms.empty()},
      {"reminderMinutesBeforeStart", event.alarms.empty() ? 0 : ReminderMinutes(event.alarms.front().trigger)},
  };
  // Recurrence uses the same UTC start as the event, so the pattern's day and the range's start
  // date match the start that is sent.
  if (event.rule.frequency != kCalNone) {
    body["recurrence"] = {{"pattern", Pattern(event.rule, start)}, {"range", Range(event.rule, start)}};
  }
  return WriteJson(body);
}

// Returns false only when the address does not parse; a missing code or state still succeeds with
// the defaults. Names are form-decoded before comparing, and a later duplicate replaces the
// earlier value.
bool ParseOutlookRedirect(std::string_view address, OutlookRedirect& out) {
  Url url;
  if (!ParseUrl(address, url)) return false;
  OutlookRedirect r;
  for (const std::string& pair : Split(url.query, '&')) {
    const size_t eq = pair.find('=');
    const std::string name = FormDecode(std::string_view(pair).substr(0, eq));
    const std::string raw = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    if (name == "code") {
      // Kept in its wire form: the token request is a form body, where the
      // identity platform decodes it back to the code it issued.
      r.code = raw;
    } else if (name == "state") {
      const std::string value = FormDecode(raw);
      int state = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), state);
      // The whole value must be a number: "42" gives 42, while "42a" or an out-of-range value
      // gives 0.
      r.state = ec == std::errc() && end == value.data() + value.size() ? state : 0;
    }
  }
  // out is written only on success, so a failed parse leaves the caller's struct untouched.
  out = std::move(r);
  return true;
}

}  // namespace qv
