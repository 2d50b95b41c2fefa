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
// and the worker the next step is posted to. When the principal was found on
// another host through the /.well-known/caldav bootstrap, the next steps go
// to that host and WM_USER_CALDAV_SERVER (a CalDavServer payload, lParam the
// account id) goes to mainWindow and, when given, to serverWindow (the
// accounts window that shows it).
CalDavRequest::Completion OnPrincipalFound(int32_t accountId, WindowHandle mainWindow, CalDavRequestThread* worker,
                                           WindowHandle serverWindow = 0);
CalDavRequest::Completion OnHomeSetFound(int32_t accountId, WindowHandle mainWindow, CalDavRequestThread* worker);
CalDavRequest::Completion OnCalendarsListed(int32_t accountId, WindowHandle mainWindow);

// Posts the first request of discovery for the account (its host, path,
// username and password) to the worker.
void StartCalDavDiscovery(const CalDavAccount& account, WindowHandle mainWindow, CalDavRequestThread& worker,
                          WindowHandle serverWindow = 0);

}  // namespace qv
