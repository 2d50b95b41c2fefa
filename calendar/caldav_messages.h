#pragma once
// Messages the CalDAV worker posts to the main window. lParam carries the
// account id. 6024 carries a CalDavCalendarList payload (owned by the
// receiver, freed with the message) and wParam 1, or no payload and wParam 0
// on failure. 6031 (WM_USER_CALDAV_SERVER) carries a CalDavServer payload,
// wParam 1: discovery was sent by the account's /.well-known/caldav to
// another host over https and goes on there.
#include <cstdint>
#include <string>
#include <vector>

#include "calendar/caldav_account.h"
#include "platform/core/messages.h"

namespace qv {

// The server discovery ended up at, scheme://host[:port] (no path): the
// host the account's calendars live on, to show to the user and to address
// the calendars with.
struct CalDavServer {
  std::string host;
  bool operator==(const CalDavServer&) const = default;
};

}  // namespace qv
