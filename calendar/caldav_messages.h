#pragma once
// Messages the CalDAV worker posts to the main window. lParam carries the
// account id. 6024 carries a CalDavCalendarList payload (owned by the
// receiver, freed with the message) and wParam 1, or no payload and wParam 0
// on failure.
#include <cstdint>
#include <vector>

#include "calendar/caldav_account.h"

namespace qv {

enum : uint32_t {
  WM_USER_CALDAV_CALENDARS = 6024,
  WM_USER_CALDAV_PRINCIPAL = 6029,
  WM_USER_CALDAV_HOME_SET = 6030,
};

using CalDavCalendarList = std::vector<CalDavCalendar>;

}  // namespace qv
