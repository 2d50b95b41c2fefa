#pragma once
// The single CalDAV worker: a queue of requests under one mutex, a wake
// event and a stop flag. Requests run strictly one after another.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calendar/caldav_request.h"

namespace qv {

class CalDavRequestThread {
 public:
  explicit CalDavRequestThread(std::chrono::milliseconds retryDelay = std::chrono::milliseconds(1000));
  // Stops the worker; waits briefly for it, then leaves it to end on its own.
  ~CalDavRequestThread();
  CalDavRequestThread(const CalDavRequestThread&) = delete;
  CalDavRequestThread& operator=(const CalDavRequestThread&) = delete;

  void Start();
  // Takes ownership; callable from any thread, the worker included.
  void Post(std::unique_ptr<CalDavRequest> request);
  // Sets the stop flag and wakes the worker; a request in progress is
  // abandoned at its next transfer step. Does not wait.
  void Stop();
  // After Stop: waits until the worker has ended (tests).
  bool WaitStopped(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::chrono::milliseconds retryDelay_;
};

// One attempt of a request: up to three passes, each following up to five
// redirections; calls the completion once. True when the attempt completed
// (the last transfer succeeded or brought a body), false to retry.
bool RunCalDavAttempt(CalDavRequest& request, const std::atomic<bool>* stop = nullptr);

// Whether the account's credentials may go to a redirection target: the same
// origin (scheme, host and port; http to https on the default ports counts as
// the same), or an https host of the same registrable domain (a provider's
// per-user host). Besides, a /.well-known/caldav request redirected from
// https to https hands the credentials to its target's host (RunCalDavAttempt).
bool CredentialsAllowed(std::string_view accountHost, std::string_view targetUrl);

// Host name whose addresses use Digest authentication (the office suite's
// CalDAV service): QUORVANE_CALDAV_DIGEST_HOST, then the value set here (a
// setting), then the build default.
std::string CalDavDigestHost();
void SetCalDavDigestHost(const std::string& host);

}  // namespace qv
