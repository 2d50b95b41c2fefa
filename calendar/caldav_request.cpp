/*
 * Implements the request objects the worker runs: a base that stores connection data and a
 * completion, three PROPFIND kinds, and one PUT. The PROPFIND kinds send the fixed queries below
 * and read multistatus answers in Parse. The PUT sends an event file as its body. Per attempt, the
 * worker calls Body, sets the status from successful transfers, calls Parse on the final answer
 * and then Complete.
 */
#include "calendar/caldav_request.h"

#include "base/url.h"
#include "calendar/multistatus.h"
#include "platform/core/files.h"

namespace qv {

const char kPrincipalQuery[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><d:propfind xmlns:d=\"DAV:\">  <d:prop>    "
    "<d:current-user-principal/>  </d:prop></d:propfind>";
const char kHomeSetQuery[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><d:propfind xmlns:d=\"DAV:\" "
    "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">  <d:prop>    <c:calendar-home-set/>  </d:prop></d:propfind>";
const char kCalendarQuery[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><d:propfind xmlns:d=\"DAV:\" "
    "xmlns:cs=\"http://calendarserver.org/ns/\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">  <d:prop>    "
    "<cs:getctag/>    <d:resourcetype />    <d:displayname />    <c:supported-calendar-component-set />  "
    "</d:prop></d:propfind>";

CalDavRequest::CalDavRequest(std::string host, std::string path, std::string username, std::string password,
                             Completion completion)
    : host_(std::move(host)),
      path_(std::move(path)),
      username_(std::move(username)),
      password_(std::move(password)),
      completion_(std::move(completion)) {}

CalDavRequest::~CalDavRequest() = default;

// A request without a completion still runs; its outcome is dropped.
void CalDavRequest::Complete(bool ok) {
  if (completion_) completion_(ok, this);
}

bool CalDavUserPrincipal::Parse(std::string_view body) {
  std::string principal;
  if (!ReadPrincipalAnswer(body, principal)) return false;
  // Some servers give the principal as a full address; the next request is
  // formed from the account's host and a path.
  Url url;
  // A full address is cut down to its path, so the next request can be formed from the account's
  // host. A value ParseUrl does not accept is kept unchanged.
  principal_ = ParseUrl(principal, url) ? url.path : principal;
  return true;
}

bool CalDavHomeSet::Parse(std::string_view body) { return ReadHomeSetAnswer(body, homeSet_); }

bool CalDavDisplayName::Parse(std::string_view body) {
  // Cleared first because Parse runs once per attempt, and a retried attempt must not append to
  // calendars from an earlier answer.
  calendars_.clear();
  return ReadCalendarsAnswer(body, calendars_);
}

CalDavCreateEvent::CalDavCreateEvent(std::string host, std::string resourcePath, std::string username,
                                     std::string password, std::string eventFile, Completion completion)
    : CalDavRequest(std::move(host), std::move(resourcePath), std::move(username), std::move(password),
                    std::move(completion)),
      eventFile_(std::move(eventFile)) {}

std::string CalDavCreateEvent::Body() {
  if (!read_) {
    read_ = true;
    // When ReadFileLimited yields nothing, body_ stays empty and RunPass sends no body. The file
    // is removed either way, so later attempts cannot reread it and reuse body_ instead.
    if (auto data = ReadFileLimited(eventFile_, kMaxDavAnswerBytes)) body_ = std::move(*data);
    RemoveFile(eventFile_);
  }
  return body_;
}

// The answer body is ignored and any 2xx status counts as success. Status is still 0 when no
// transfer succeeded, which fails.
bool CalDavCreateEvent::Parse(std::string_view) { return Status() >= 200 && Status() <= 299; }

}  // namespace qv
