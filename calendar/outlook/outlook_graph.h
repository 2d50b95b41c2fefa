#pragma once
// The Outlook account's wire formats: the identity platform's addresses and
// form bodies, and the Graph event body made from a calendar event. Pure
// functions, no I/O.
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/ical_model.h"

namespace qv {

inline constexpr const char* kOutlookScope =
    "offline_access User.Read Calendars.ReadWrite Calendars.Read Calendars.Read.Shared";

// Where the identity platform and Graph are, and who we are to them. The
// build defaults are the public hosts; QUORVANE_MS_CLIENT_ID,
// QUORVANE_MS_LOGIN_HOST and QUORVANE_MS_GRAPH_HOST override them.
struct OutlookEndpoints {
  std::string clientId;
  std::string loginBase;  // scheme://host[:port], no trailing slash
  std::string graphBase;

  std::string AuthorizeEndpoint() const { return loginBase + "/common/oauth2/v2.0/authorize"; }
  std::string TokenEndpoint() const { return loginBase + "/common/oauth2/v2.0/token"; }
  std::string RedirectUri() const { return loginBase + "/common/oauth2/nativeclient"; }
  std::string CalendarListUrl() const { return graphBase + "/v1.0/me/calendars?$select=id,name,changeKey,hexColor"; }
  std::string CreateEventUrl(std::string_view calendarId) const;
};

OutlookEndpoints DefaultOutlookEndpoints();
// A host setting as a base address: "host" means https://host; a full
// origin is taken as given when it is https, or http on a loopback address
// (test peers). Anything else gives the fallback.
std::string OutlookHostBase(std::string_view setting, std::string_view fallback);

// Every byte except ASCII letters and digits as %XX (upper-case hex).
std::string UrlEncode(std::string_view bytes);
std::string BuildAuthorizeUrl(const OutlookEndpoints& endpoints, int state, const std::string& redirectUri);
// The token request bodies (form fields, the redirect address as is).
std::string BuildCodeExchangeBody(const OutlookEndpoints& endpoints, const std::string& code);
std::string BuildRefreshBody(const OutlookEndpoints& endpoints, const std::string& refreshToken);

// "#RRGGBB" -> 0xFFRRGGBB; anything else -1.
int64_t ParseHexColor(std::string_view text);

// The Graph "create event" body (compact UTF-8 JSON). Wall-clock times are
// taken as UTC+8 and sent in UTC.
std::string BuildGraphEventJson(const CalEvent& event);

// The code and state of the address the sign-in page ended on: the code in
// its wire form (percent escapes kept), state 0
// when absent or not a number, code empty when absent.
struct OutlookRedirect {
  std::string code;
  int state = 0;
};
bool ParseOutlookRedirect(std::string_view address, OutlookRedirect& out);

}  // namespace qv
