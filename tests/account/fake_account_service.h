/*
 * Serves the account routes on an ephemeral loopback port from a background thread, wrapping each
 * answer in an envelope of errcode, errmsg and an out string that itself holds JSON text. Every
 * handler first calls Record, which appends the request to seen_ under mutex_ and wakes cv_, so a
 * test can read Requests afterwards or block in WaitFor until a path is hit. All routes, including
 * moreRoutes, are added before the port is bound, and the destructor stops the server before
 * joining its thread. Tokens passed to Revoke make the user info route answer 401.
 */
#pragma once
// The service's account endpoints (companions/account/PROTOCOL.md) on
// loopback, recording what it was asked.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace qv {

class FakeAccountService {
 public:
  // query is rebuilt from req.params as k=v pairs joined by '&', in the map's iteration order
  // rather than the order sent.
  struct Seen {
    std::string method, path, query, auth, body;
  };
  static constexpr const char* kPicture = "\xFF\xD8\xFF\xE0 fake jpeg";

  // moreRoutes adds the routes of other parts of the service (the AI
  // endpoints) before the server starts listening.
  explicit FakeAccountService(const std::function<void(httplib::Server&)>& moreRoutes = {}) {
    server_.Post("/1.0/user/login/email", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      auto body = ParseJson(req.body).value_or(Json());
      // Only this exact email and password pair succeeds; a body that is not JSON or lacks a field
      // reads as empty strings and gets code 1001.
      if (JsonString(body, "email").value_or("") == "a@b.example" &&
          JsonString(body, "password").value_or("") == "secret1") {
        Answer(res, 0, "", UserPayload("LOGIN-T"));
      } else {
        Answer(res, 1001, "密码错误", "");
      }
    });
    server_.Get("/1.0/user/info", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      const std::string auth = req.get_header_value("Authorization");
      bool ok;
      {
        std::lock_guard lock(mutex_);
        // An empty header, a revoked token or the literal EXPIRED all fail; the lock is needed
        // because Revoke runs on the test thread while this runs on the server thread.
        ok = !auth.empty() && !revoked_.count(auth) && auth != "EXPIRED";
      }
      if (!ok) {
        res.status = 401;
        return;
      }
      // Only refresh_token=1 puts NEWTOKEN in the payload; any other value leaves the token field
      // out.
      Answer(res, 0, "", UserPayload(req.get_param_value("refresh_token") == "1" ? "NEWTOKEN" : ""));
    });
    server_.Get("/face/42.jpg", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(kPicture, "image/jpeg");
    });
    server_.Post("/1.0/stat/report", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Answer(res, 0, "", "");
    });
    server_.Post("/1.0/update/check", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      Answer(res, 0, "", "{\"version\":\"1.2.0.0\"}");
    });
    if (moreRoutes) moreRoutes(server_);
    // port_ is set here, before the thread starts, so Origin and UserPayload read it later without
    // the mutex.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeAccountService() {
    // stop makes listen_after_bind return, which the join below waits for.
    server_.stop();
    thread_.join();
  }

  std::string Base() const { return Origin() + "/1.0"; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Revoke(const std::string& token) {
    std::lock_guard lock(mutex_);
    revoked_.insert(token);
  }
  // Returns copies, so the result stays valid while later requests keep arriving.
  std::vector<Seen> Requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (s.path == path) out.push_back(s);
    }
    return out;
  }
  // The first request to the path, waiting up to the timeout.
  std::optional<Seen> WaitFor(const std::string& path, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    std::optional<Seen> found;
    // The predicate is checked at once and after each notify, so a request recorded before this
    // call is found too; the earliest match wins, and on timeout found stays empty.
    cv_.wait_for(lock, timeout, [&] {
      for (const Seen& s : seen_) {
        if (s.path == path) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  // head_url points back at this server's /face/42.jpg route, so a client fetching the avatar gets
  // kPicture.
  std::string UserPayload(const std::string& token) const {
    Json data = {{"user_info",
                  {{"id", 42},
                   {"nick_name", "小明"},
                   {"email", "a@b.example"},
                   {"phone", ""},
                   {"head_url", "http://127.0.0.1:" + std::to_string(port_) + "/face/42.jpg"}}}};
    if (!token.empty()) data["token"] = token;
    return WriteJson(data);
  }
  static void Answer(httplib::Response& res, int code, const std::string& msg, const std::string& out) {
    // out goes in as a string, so clients parse the envelope and then parse out again.
    res.set_content(WriteJson(Json{{"errcode", code}, {"errmsg", msg}, {"out", out}}), "application/json");
  }
  void Record(const httplib::Request& req) {
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, query, req.get_header_value("Authorization"), req.body});
    }
    // Notifying after the lock is released lets a woken WaitFor take the mutex at once.
    cv_.notify_all();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::set<std::string> revoked_;
};

}  // namespace qv
