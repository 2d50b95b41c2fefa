#pragma once
// The Outlook account's credentials and the network exchanges that use them:
// code exchange, token refresh, calendar list and event creation, each on a
// worker thread of its own. Results reach the main window (and the event
// sync window for event creation) only as posted messages; lParam is always
// the account id.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calendar/caldav_account.h"
#include "calendar/outlook/outlook_graph.h"
#include "platform/core/messages.h"
#include "service/http_client.h"

namespace qv {

struct OutlookAuth {
  int id = 0;
  std::string code;
  std::string accessToken;
  std::string refreshToken;
};

struct OutlookCalendarInfo {
  std::u16string name;
  std::string id;
  std::string changeKey;
  int64_t colour = -1;  // opaque ARGB, or -1
};

// The calendars as the account record keeps them (href = Graph id, ctag =
// change key), in the same order.
std::vector<CalDavCalendar> ToCalDavCalendars(const OutlookCalendarList& list);

// What the event sync window needs: one call per event. The outcome comes
// back to resultWindow as message 4031 (wParam 1 stored, 0 failed, lParam the
// account id), or as 6032 to the main window when the sign-in has expired.
class OutlookEventCreator {
 public:
  virtual ~OutlookEventCreator() = default;
  virtual void CreateOutlookEvent(int id, const std::string& calendarId, const std::string& jsonBody,
                                  WindowHandle resultWindow) = 0;
};

class OutlookAuthStore : public OutlookEventCreator {
 public:
  // mainWindow is asked on the thread that calls an operation below (the UI
  // thread), never on a worker.
  OutlookAuthStore(std::function<WindowHandle()> mainWindow, OutlookEndpoints endpoints, HttpOptions http = {});
  ~OutlookAuthStore() override;
  OutlookAuthStore(const OutlookAuthStore&) = delete;
  OutlookAuthStore& operator=(const OutlookAuthStore&) = delete;

  const OutlookEndpoints& Endpoints() const;

  void SetAuth(int id, const std::string& code, const std::string& accessToken, const std::string& refreshToken);
  bool GetAuth(int id, OutlookAuth& out) const;

  void ExchangeCode(int id);
  void RefreshTokens(int id);
  void FetchCalendars(int id);
  void CreateOutlookEvent(int id, const std::string& calendarId, const std::string& jsonBody,
                          WindowHandle resultWindow) override;
  // One refresh per stored account, in id order.
  void RefreshAllAuths();
  // Shutdown: running workers are told to stop and left to end on their own
  // (nothing waits for a transfer); they post nothing more and start no
  // further workers.
  void TerminateAllWorkers();

  // Workers started so far (in start order, kept until shutdown) and those
  // still running.
  size_t WorkersStarted() const;
  size_t WorkersRunning() const;
  // Waits until no worker runs; false on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

  struct Shared;

 private:
  std::function<WindowHandle()> mainWindow_;
  std::shared_ptr<Shared> shared_;
};

// The end of a sign-in: the code of the redirect address is stored for the
// account its state names and exchanged for tokens. An error redirect stores
// an empty code (the exchange then does nothing). False when the address
// cannot be read.
bool CompleteOutlookSignIn(OutlookAuthStore& store, const std::string& redirectUrl);

}  // namespace qv
