#pragma once
// What the event sync window and the accounts window need from the rest of
// the program. main() fills these with the controller, the CalDAV worker and
// the Outlook store; tests fill them with recorders. An empty function does
// nothing (the piece is not part of this build).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/caldav_account.h"
#include "calendar/caldav_request.h"
#include "calendar/ical_model.h"
#include "platform/core/messages.h"

namespace qv::kit {
class WindowImplBase;
}

namespace qv::cal {

struct CalendarWindowLinks {
  // The accounts window for an account id (the controller's opener).
  std::function<void(int id)> openCalendarAccount;
  // Microsoft sign-in for the Outlook account.
  std::function<void(int id)> openOutlookSignIn;
  // Queues a request on the CalDAV worker.
  std::function<void(std::unique_ptr<CalDavRequest> request)> postCalDav;
  // Starts discovery of an account; the outcome reaches the accounts window
  // as 4030 through the controller.
  std::function<void(const CalDavAccount& account)> startDiscovery;
  // Creates one event in an Outlook calendar; the outcome is posted to
  // `notify` as 4031 (wParam success, lParam id).
  std::function<void(int id, const std::string& calendarId, const CalEvent& event, WindowHandle notify)>
      createOutlookEvent;
  // The controller's current notice text (message 4032).
  std::function<std::u16string()> noticeText;
  // The open sync window (0 when none): the accounts window tells it about
  // an unbinding.
  std::function<WindowHandle()> syncWindow;
  // Whether passwords outlive this run (a secret service is running).
  std::function<bool()> secretsPersistent;
  // Opens a file or address with the desktop's handler.
  std::function<bool(const std::string& target)> shellOpen;
  // Starts a program with its arguments (no shell).
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> startProgram;
  // The install path of the maker's calendar program, when one is recorded.
  std::function<std::optional<std::string>()> calendarProgramPath;
};

}  // namespace qv::cal
