#pragma once
// The CalDAV requests the worker carries out: three PROPFIND queries of
// discovery and the PUT of one event.
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/caldav_account.h"

namespace qv {

extern const char kPrincipalQuery[];
extern const char kHomeSetQuery[];
extern const char kCalendarQuery[];

class CalDavRequest {
 public:
  // Called on the worker after every attempt; the request lives only during
  // the call.
  using Completion = std::function<void(bool ok, CalDavRequest* request)>;

  CalDavRequest(std::string host, std::string path, std::string username, std::string password, Completion completion);
  virtual ~CalDavRequest();
  CalDavRequest(const CalDavRequest&) = delete;
  CalDavRequest& operator=(const CalDavRequest&) = delete;

  virtual int Kind() const = 0;
  virtual const char* Method() const = 0;
  virtual std::string Body() = 0;
  virtual int Depth() const { return 0; }
  virtual bool Parse(std::string_view body) = 0;

  const std::string& Host() const { return host_; }
  const std::string& Path() const { return path_; }
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }
  int Status() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  // The server (scheme://host[:port]) the answer came from when a
  // /.well-known/caldav bootstrap redirect led to another host over https;
  // empty otherwise. Discovery goes on there.
  const std::string& RedirectedHost() const { return redirectedHost_; }
  void SetRedirectedHost(std::string host) { redirectedHost_ = std::move(host); }

  void Complete(bool ok);

 private:
  std::string host_, path_, username_, password_;
  int status_ = 0;
  std::string redirectedHost_;
  Completion completion_;
};

class CalDavUserPrincipal final : public CalDavRequest {
 public:
  using CalDavRequest::CalDavRequest;
  int Kind() const override { return 1; }
  const char* Method() const override { return "PROPFIND"; }
  std::string Body() override { return kPrincipalQuery; }
  bool Parse(std::string_view body) override;
  const std::string& Principal() const { return principal_; }

 private:
  std::string principal_;
};

class CalDavHomeSet final : public CalDavRequest {
 public:
  using CalDavRequest::CalDavRequest;
  int Kind() const override { return 2; }
  const char* Method() const override { return "PROPFIND"; }
  std::string Body() override { return kHomeSetQuery; }
  bool Parse(std::string_view body) override;
  const std::string& HomeSet() const { return homeSet_; }

 private:
  std::string homeSet_;
};

class CalDavDisplayName final : public CalDavRequest {
 public:
  using CalDavRequest::CalDavRequest;
  int Kind() const override { return 3; }
  const char* Method() const override { return "PROPFIND"; }
  std::string Body() override { return kCalendarQuery; }
  int Depth() const override { return 1; }
  bool Parse(std::string_view body) override;
  const std::vector<CalDavCalendar>& Calendars() const { return calendars_; }

 private:
  std::vector<CalDavCalendar> calendars_;
};

// PUT of a single-event file. The file is read once, on first use, and
// deleted right after; every later pass and attempt sends the same bytes.
class CalDavCreateEvent final : public CalDavRequest {
 public:
  CalDavCreateEvent(std::string host, std::string resourcePath, std::string username, std::string password,
                    std::string eventFile, Completion completion);
  int Kind() const override { return 6; }
  const char* Method() const override { return "PUT"; }
  std::string Body() override;
  bool Parse(std::string_view body) override;
  const std::string& EventFile() const { return eventFile_; }

 private:
  std::string eventFile_;
  std::string body_;
  bool read_ = false;
};

}  // namespace qv
