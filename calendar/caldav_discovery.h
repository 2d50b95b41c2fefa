#pragma once
// Discovery of an account's calendars: principal, then home set, then the
// calendar list, each step posted from the completion of the one before.
// Outcomes go to the main window as WM_USER_CALDAV_* messages.
#include <cstdint>

#include "calendar/caldav_account.h"
#include "calendar/caldav_request.h"
#include "platform/core/messages.h"

namespace qv {

class CalDavRequestThread;

// Completions bound to an account id, the window that receives the outcome
// and the worker the next step is posted to.
CalDavRequest::Completion OnPrincipalFound(int32_t accountId, WindowHandle mainWindow, CalDavRequestThread* worker);
CalDavRequest::Completion OnHomeSetFound(int32_t accountId, WindowHandle mainWindow, CalDavRequestThread* worker);
CalDavRequest::Completion OnCalendarsListed(int32_t accountId, WindowHandle mainWindow);

// Posts the first request of discovery for the account (its host, path,
// username and password) to the worker.
void StartCalDavDiscovery(const CalDavAccount& account, WindowHandle mainWindow, CalDavRequestThread& worker);

}  // namespace qv
