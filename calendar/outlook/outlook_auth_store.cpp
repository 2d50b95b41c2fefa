/*
 * Keeps Outlook account credentials and runs each network exchange as a detached worker thread.
 * All state the workers need sits in Shared, held through a shared_ptr that each worker captures,
 * so it lives on after the store is destroyed. Jobs chain into one another: a code exchange or
 * refresh stores tokens, posts WM_USER_OUTLOOK_TOKEN and starts a calendar fetch. A fetch answered
 * 401 starts a refresh. Results leave only as window messages, and none are posted once stopping
 * is set.
 */
#include "calendar/outlook/outlook_auth_store.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/diag.h"
#include "base/json.h"
#include "base/utf.h"

namespace qv {

// Outlives the store when workers still hold it.
struct OutlookAuthStore::Shared {
  OutlookEndpoints endpoints;
  HttpOptions http;

  // Guards records only; worker bookkeeping has its own mutex, so a token lookup never waits on a
  // worker start.
  mutable std::mutex mutex;  // records
  std::map<int, OutlookAuth> records;

  mutable std::mutex workerMutex;  // workers, running
  mutable std::condition_variable idle;
  std::vector<std::thread::id> workers;
  size_t running = 0;
  // Atomic because Post reads it without taking either mutex.
  std::atomic<bool> stopping{false};

  bool Get(int id, OutlookAuth& out) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = records.find(id);
    if (it == records.end()) return false;
    // Hands back a copy, so the job works on it after the lock is released.
    out = it->second;
    return true;
  }
  void Set(int id, const std::string& code, const std::string& access, const std::string& refresh) {
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces the whole record, so fields left empty by the caller are cleared.
    records[id] = OutlookAuth{id, code, access, refresh};
  }
  // Nothing is posted once shutdown began: the receivers are going away.
  void Post(WindowHandle to, uint32_t msg, WPARAM wParam, int id) {
    if (!stopping) PostMessage(to, msg, wParam, id);
  }
  template <class T>
  void Post(WindowHandle to, MessageOf<T> msg, T payload, WPARAM wParam, int id) {
    if (!stopping) PostPayload(to, msg, std::move(payload), wParam, id);
  }
};

namespace {

using Shared = OutlookAuthStore::Shared;
using SharedPtr = std::shared_ptr<Shared>;

// Runs under workerMutex, so no worker can begin after TerminateAllWorkers set stopping. running
// is raised before the thread exists, so WaitIdle cannot see zero before the job has run. Each
// thread holds a copy of s and lowers running when its job returns. Threads are detached; only
// their ids are kept.
void Start(const SharedPtr& s, std::function<void()> job) {
  std::lock_guard<std::mutex> lock(s->workerMutex);
  if (s->stopping) return;
  ++s->running;
  std::thread t([s, job = std::move(job)] {
    job();
    std::lock_guard<std::mutex> done(s->workerMutex);
    --s->running;
    s->idle.notify_all();
  });
  s->workers.push_back(t.get_id());
  t.detach();
}

HeaderMap GraphHeaders(const OutlookAuth& auth) {
  return {{"Authorization", "Bearer " + auth.accessToken}, {"Content-Type", "application/json"}};
}

bool ParseObject(const std::string& body, Json& out) { return ParseJson(body, out) && out.is_object(); }

void FetchCalendarsJob(const SharedPtr& s, WindowHandle main, int id);

// A form body to the token endpoint. False when the transfer failed.
bool PostToken(const SharedPtr& s, const std::string& body, std::string& reply, long& status) {
  // A fresh client per exchange, built from the stored options.
  HttpClient http(s->http);
  return http.Post(s->endpoints.TokenEndpoint(), "", {}, body, 0, {}, reply, status);
}

// New tokens are in: say so, then list the account's calendars with them.
void TokensStored(const SharedPtr& s, WindowHandle main, int id) {
  s->Post(main, WM_USER_OUTLOOK_TOKEN, 0, id);
  Start(s, [s, main, id] { FetchCalendarsJob(s, main, id); });
}

void RefreshJob(const SharedPtr& s, WindowHandle main, int id) {
  OutlookAuth auth;
  // With no record or no refresh token nothing is posted at all.
  if (!s->Get(id, auth) || auth.refreshToken.empty()) return;
  std::string reply;
  long status = 0;
  // A failed transfer ends the job silently and keeps the record.
  if (!PostToken(s, BuildRefreshBody(s->endpoints, auth.refreshToken), reply, status)) return;
  // 400 and 401 mean the refresh token was refused: the window is told the sign-in expired and the
  // record stays as it was.
  if (status == 400 || status == 401) {
    Diag("Quorvane Outlook refresh refused (status %ld)\n", status);
    s->Post(main, WM_USER_OUTLOOK_EXPIRED, 0, id);
    return;
  }
  Json json;
  if (!ParseObject(reply, json)) return;
  const std::string access = JsonString(json, "access_token").value_or("");
  const std::string refresh = JsonString(json, "refresh_token").value_or("");
  // Both tokens must come back; otherwise the record is kept and the sign-in counts as expired.
  if (access.empty() || refresh.empty()) {
    s->Post(main, WM_USER_OUTLOOK_EXPIRED, 0, id);
    return;
  }
  // The authorisation code is carried over unchanged.
  s->Set(id, auth.code, access, refresh);
  TokensStored(s, main, id);
}

void ExchangeJob(const SharedPtr& s, WindowHandle main, int id) {
  OutlookAuth auth;
  // An empty code (an error redirect) ends the job with nothing posted.
  if (!s->Get(id, auth) || auth.code.empty()) return;
  std::string reply;
  long status = 0;
  if (!PostToken(s, BuildCodeExchangeBody(s->endpoints, auth.code), reply, status)) return;
  Json json;
  if (!ParseObject(reply, json)) return;
  // No status is checked: a reply without tokens stores empty ones. TokensStored then still posts
  // the token message, and the fetch it starts finds no access token and posts
  // WM_USER_OUTLOOK_EXPIRED.
  s->Set(id, auth.code, JsonString(json, "access_token").value_or(""), JsonString(json, "refresh_token").value_or(""));
  TokensStored(s, main, id);
}

void FetchCalendarsJob(const SharedPtr& s, WindowHandle main, int id) {
  OutlookAuth auth;
  if (!s->Get(id, auth) || auth.accessToken.empty()) {
    s->Post(main, WM_USER_OUTLOOK_EXPIRED, 0, id);
    return;
  }
  HttpClient http(s->http);
  std::string reply;
  long status = 0;
  if (!http.Get(s->endpoints.CalendarListUrl(), "", GraphHeaders(auth), reply, status)) return;
  // A 401 leads to a refresh when a refresh token exists; a successful refresh starts this fetch
  // again.
  if (status == 401) {
    if (auth.refreshToken.empty())
      s->Post(main, WM_USER_OUTLOOK_EXPIRED, 0, id);
    else
      Start(s, [s, main, id] { RefreshJob(s, main, id); });
    return;
  }
  Json json;
  if (!ParseObject(reply, json)) return;
  const Json* value = JsonMember(json, "value");
  if (!value || !value->is_array()) return;
  OutlookCalendarList list;
  for (const Json& item : *value) {
    if (!item.is_object()) continue;
    OutlookCalendarInfo info;
    info.name = Utf8ToUtf16(JsonString(item, "name").value_or(""));
    // Calendars without a name are skipped; the others keep the answer's order.
    if (info.name.empty()) continue;
    info.id = JsonString(item, "id").value_or("");
    info.changeKey = JsonString(item, "changeKey").value_or("");
    info.colour = ParseHexColor(JsonString(item, "hexColor").value_or(""));
    list.push_back(std::move(info));
  }
  // wParam 1 travels with the list, which is moved into the message payload.
  s->Post(main, MessageFor<WM_USER_OUTLOOK_CALENDARS>(), std::move(list), 1, id);
}

struct CreateRequest {
  int id = 0;
  std::string calendarId;
  std::string body;
  WindowHandle resultWindow = 0;
};

void CreateEventJob(const SharedPtr& s, WindowHandle main, const CreateRequest& req) {
  OutlookAuth auth;
  // Without a token nothing reaches resultWindow.
  if (!s->Get(req.id, auth) || auth.accessToken.empty()) return;
  HttpClient http(s->http);
  std::string reply;
  long status = 0;
  // A failed transfer reports wParam 0 to resultWindow.
  if (!http.Post(s->endpoints.CreateEventUrl(req.calendarId), "", GraphHeaders(auth), req.body, 0, {}, reply, status)) {
    s->Post(req.resultWindow, WM_USER_EVENT_SYNC_RESULT, 0, req.id);
    return;
  }
  // An expired sign-in goes to the main window, and resultWindow hears nothing.
  if (status == 401) {
    s->Post(main, WM_USER_OUTLOOK_EXPIRED, 0, req.id);
    return;
  }
  Json json;
  // An answer that is not a JSON object also posts nothing.
  if (!ParseObject(reply, json)) return;
  // Only 200 and 201 count as stored, for example a 403 object answer posts 0.
  s->Post(req.resultWindow, WM_USER_EVENT_SYNC_RESULT, status == 200 || status == 201 ? 1 : 0, req.id);
}

}  // namespace

std::vector<CalDavCalendar> ToCalDavCalendars(const OutlookCalendarList& list) {
  std::vector<CalDavCalendar> out;
  out.reserve(list.size());
  for (const OutlookCalendarInfo& c : list) out.push_back({c.name, c.id, c.changeKey});
  return out;
}

OutlookAuthStore::OutlookAuthStore(std::function<WindowHandle()> mainWindow, OutlookEndpoints endpoints,
                                   HttpOptions http)
    : mainWindow_(std::move(mainWindow)), shared_(std::make_shared<Shared>()) {
  shared_->endpoints = std::move(endpoints);
  shared_->http = std::move(http);
}

// Only sets stopping and clears the id list; running workers keep Shared alive until they return.
OutlookAuthStore::~OutlookAuthStore() { TerminateAllWorkers(); }

const OutlookEndpoints& OutlookAuthStore::Endpoints() const { return shared_->endpoints; }

void OutlookAuthStore::SetAuth(int id, const std::string& code, const std::string& access, const std::string& refresh) {
  shared_->Set(id, code, access, refresh);
}

bool OutlookAuthStore::GetAuth(int id, OutlookAuth& out) const { return shared_->Get(id, out); }

void OutlookAuthStore::ExchangeCode(int id) {
  // Resolved here and captured by value, 0 when no callback was given; the job posts to this
  // handle.
  const WindowHandle main = mainWindow_ ? mainWindow_() : 0;
  Start(shared_, [s = shared_, main, id] { ExchangeJob(s, main, id); });
}

void OutlookAuthStore::RefreshTokens(int id) {
  const WindowHandle main = mainWindow_ ? mainWindow_() : 0;
  Start(shared_, [s = shared_, main, id] { RefreshJob(s, main, id); });
}

void OutlookAuthStore::FetchCalendars(int id) {
  const WindowHandle main = mainWindow_ ? mainWindow_() : 0;
  Start(shared_, [s = shared_, main, id] { FetchCalendarsJob(s, main, id); });
}

void OutlookAuthStore::CreateOutlookEvent(int id, const std::string& calendarId, const std::string& jsonBody,
                                          WindowHandle resultWindow) {
  const WindowHandle main = mainWindow_ ? mainWindow_() : 0;
  // The job reads its request through this one shared copy.
  auto req = std::make_shared<CreateRequest>(CreateRequest{id, calendarId, jsonBody, resultWindow});
  Start(shared_, [s = shared_, main, req] { CreateEventJob(s, main, *req); });
}

void OutlookAuthStore::RefreshAllAuths() {
  std::vector<int> ids;
  {
    // Ids are copied under the lock and refreshes are started after it is released, so no worker
    // waits on it meanwhile; map order gives ascending ids.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (const auto& [id, auth] : shared_->records) ids.push_back(id);
  }
  for (int id : ids) RefreshTokens(id);
}

void OutlookAuthStore::TerminateAllWorkers() {
  std::lock_guard<std::mutex> lock(shared_->workerMutex);
  // Set under workerMutex, so Start either ran before this or sees stopping. running is left
  // alone, so WaitIdle still tracks workers that are ending.
  shared_->stopping = true;
  shared_->workers.clear();
}

size_t OutlookAuthStore::WorkersStarted() const {
  std::lock_guard<std::mutex> lock(shared_->workerMutex);
  return shared_->workers.size();
}

size_t OutlookAuthStore::WorkersRunning() const {
  std::lock_guard<std::mutex> lock(shared_->workerMutex);
  return shared_->running;
}

bool OutlookAuthStore::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(shared_->workerMutex);
  // The predicate is checked under the lock, which also covers spurious wake-ups.
  return shared_->idle.wait_for(lock, timeout, [this] { return shared_->running == 0; });
}

bool CompleteOutlookSignIn(OutlookAuthStore& store, const std::string& redirectUrl) {
  OutlookRedirect redirect;
  if (!ParseOutlookRedirect(redirectUrl, redirect)) return false;
  Diag("Quorvane Outlook sign-in finished for account %d\n", redirect.state);
  // The redirect's state is used as the account id; the stored tokens are emptied until the
  // exchange replaces them.
  store.SetAuth(redirect.state, redirect.code, "", "");
  store.ExchangeCode(redirect.state);
  return true;
}

}  // namespace qv
