/*
 * Serves the identity platform's token endpoint and the Graph calendar calls over plain HTTP on a
 * loopback port, so the sign-in and store code can run against it. The server thread hands every
 * GET and POST to Serve. Serve records the request, waits on a gate, and answers from the queue of
 * the request's route. Tests fill the queues with Queue before starting work, then inspect
 * Requests or use WaitRequests and the gate. One mutex and one condition variable guard the
 * record, the queues and the gate, which the server thread and the test share.
 */
#pragma once
// A loopback stand-in for the identity platform's token endpoint and the
// Graph calendar calls (plain HTTP, cpp-httplib). Every request is recorded
// with its raw target; answers are queued per route, the last one repeating.
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class FakeMicrosoft {
 public:
  struct Request {
    std::string method, target, body;
    httplib::Headers headers;
    // Returns the first value stored under the name, or an empty string when the request had no
    // such header.
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };
  struct Answer {
    int status = 200;
    std::string body;
  };
  enum Route { kToken, kCalendars, kEvents, kOther };

  FakeMicrosoft() {
    // Binds an ephemeral port on loopback only; a non-positive result means nothing could be
    // bound, and construction fails with an exception.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the fake identity platform");
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    // Listening runs on its own thread; the constructor then polls every 2 ms until the server
    // runs, so a request sent right after construction finds it listening.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeMicrosoft() {
    // Opens the gate first, because a handler blocked in Serve on a closed gate would keep stop
    // and join from finishing.
    OpenGate();
    server_.stop();
    thread_.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Queue(Route route, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[route].push_back({status, std::move(body)});
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Holds every answer until OpenGate.
  void CloseGate() {
    std::lock_guard lock(mutex_);
    gate_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mutex_);
      gate_ = true;
    }
    cv_.notify_all();
  }
  // Waits until n requests arrived.
  bool WaitRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

 private:
  static Route RouteOf(const std::string& target) {
    if (target == "/common/oauth2/v2.0/token") return kToken;
    if (target.rfind("/v1.0/me/calendars?", 0) == 0) return kCalendars;
    if (target.rfind("/v1.0//me/calendars/", 0) == 0) return kEvents;
    return kOther;
  }
  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    requests_.push_back({req.method, req.target, req.body, req.headers});
    cv_.notify_all();
    // The request is recorded and waiters are woken before the gate wait, so WaitRequests can
    // count requests whose answers are still held.
    cv_.wait(lock, [this] { return gate_; });
    auto& queue = answers_[RouteOf(req.target)];
    if (queue.empty()) {
      res.status = 404;
      return;
    }
    const Answer a = queue.front();
    // The front answer is removed only while others follow it, so the last one repeats: a queue of
    // 401 then 200 answers 401, 200, 200, and so on.
    if (queue.size() > 1) queue.erase(queue.begin());
    res.status = a.status;
    // A body starting with '<' is served as HTML, for pages shown in a browser; anything else is
    // labelled JSON.
    res.set_content(a.body, !a.body.empty() && a.body[0] == '<' ? "text/html" : "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Starts open, so answers flow at once unless a test calls CloseGate.
  bool gate_ = true;
  std::map<Route, std::vector<Answer>> answers_;
  std::vector<Request> requests_;
};

}  // namespace qv::test
