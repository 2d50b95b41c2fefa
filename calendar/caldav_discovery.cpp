/*
 * Chains the three discovery requests on one worker. StartCalDavDiscovery posts the principal
 * query, and its completion posts the home-set query. That completion posts the calendar listing,
 * whose completion posts the list to the main window. Each completion captures the account id and
 * windows by value and the worker by raw pointer, so the worker must outlive the requests queued
 * on it. A failed step posts its WM_USER_CALDAV_* message with wParam 0 and ends the chain.
 */
#include "calendar/caldav_discovery.h"

#include <memory>

#include "calendar/caldav_messages.h"
#include "calendar/caldav_thread.h"

namespace qv {

CalDavRequest::Completion OnPrincipalFound(int32_t accountId, WindowHandle mainWindow, CalDavRequestThread* worker,
                                           WindowHandle serverWindow) {
  return [accountId, mainWindow, worker, serverWindow](bool ok, CalDavRequest* request) {
    if (!ok) {
      Post<WM_USER_CALDAV_PRINCIPAL>(mainWindow, 0, accountId);
      return;
    }
    // StartCalDavDiscovery attaches this completion to a CalDavUserPrincipal, which the cast
    // relies on.
    auto* found = static_cast<CalDavUserPrincipal*>(request);
    // The principal path belongs to the server that answered; after a
    // bootstrap redirect that is not the account's host.
    const std::string& host = request->RedirectedHost().empty() ? request->Host() : request->RedirectedHost();
    if (!request->RedirectedHost().empty()) {
      // wParam 1 marks success. The server window gets its own copy unless it is the main window,
      // so no window receives the message twice.
      PostPayload<WM_USER_CALDAV_SERVER>(mainWindow, CalDavServer{host}, 1, accountId);
      if (serverWindow && serverWindow != mainWindow)
        PostPayload<WM_USER_CALDAV_SERVER>(serverWindow, CalDavServer{host}, 1, accountId);
    }
    worker->Post(std::make_unique<CalDavHomeSet>(host, found->Principal(), request->Username(), request->Password(),
                                                 OnHomeSetFound(accountId, mainWindow, worker)));
  };
}

CalDavRequest::Completion OnHomeSetFound(int32_t accountId, WindowHandle mainWindow, CalDavRequestThread* worker) {
  return [accountId, mainWindow, worker](bool ok, CalDavRequest* request) {
    if (!ok) {
      Post<WM_USER_CALDAV_HOME_SET>(mainWindow, 0, accountId);
      return;
    }
    auto* found = static_cast<CalDavHomeSet*>(request);
    // request->Host() is already the redirected host when OnPrincipalFound posted this step, so
    // the listing goes to the server discovery ended at.
    worker->Post(std::make_unique<CalDavDisplayName>(request->Host(), found->HomeSet(), request->Username(),
                                                     request->Password(), OnCalendarsListed(accountId, mainWindow)));
  };
}

CalDavRequest::Completion OnCalendarsListed(int32_t accountId, WindowHandle mainWindow) {
  return [accountId, mainWindow](bool ok, CalDavRequest* request) {
    if (!ok) {
      PostMessage(mainWindow, WM_USER_CALDAV_CALENDARS, 0, accountId);
      return;
    }
    const auto* listed = static_cast<CalDavDisplayName*>(request);
    // The calendar vector travels as the payload; the receiver owns it and frees it with the
    // message.
    PostPayload<WM_USER_CALDAV_CALENDARS>(mainWindow, listed->Calendars(), 1, accountId);
  };
}

void StartCalDavDiscovery(const CalDavAccount& account, WindowHandle mainWindow, CalDavRequestThread& worker,
                          WindowHandle serverWindow) {
  worker.Post(std::make_unique<CalDavUserPrincipal>(account.host, account.path, account.username, account.password,
                                                    OnPrincipalFound(account.id, mainWindow, &worker, serverWindow)));
}

}  // namespace qv
