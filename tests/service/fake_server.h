#pragma once
// Loopback peers for the service tests. FakeServer is a cpp-httplib server on
// 127.0.0.1 that records every request it routes; RawServer accepts one
// connection and keeps the request bytes exactly as they came (request line
// and header order), then answers with a fixed response.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct Recorded {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  httplib::Params params;
  httplib::MultipartFormDataMap files;
  std::chrono::steady_clock::time_point when;

  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();
  // HTTPS with the given certificate and key files (PEM).
  FakeServer(const std::string& certFile, const std::string& keyFile);
  ~FakeServer();

  // Routes record the request before the handler runs.
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void Start();

  std::string Url(const std::string& path = "") const;
  int Port() const { return port_; }
  std::vector<Recorded> Requests();
  size_t Count();
  // Handlers that wait for the test poll this so the server can stop.
  bool Stopping() const { return stopping_; }
  // A one-shot gate a handler can wait on and a test can open.
  void OpenGate();
  bool WaitGate(std::chrono::milliseconds timeout);

 private:
  Handler Wrap(Handler handler);

  std::unique_ptr<httplib::Server> owned_;
  httplib::Server& server_;
  std::string scheme_ = "http";
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool gate_ = false;
  std::vector<Recorded> requests_;
};

class RawServer {
 public:
  explicit RawServer(std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  ~RawServer();
  int Port() const { return port_; }
  std::string Url(const std::string& path = "") const;
  // The request bytes (head and body), waiting until the peer sent them.
  std::string Request(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void Run();
  int listen_ = -1;
  int port_ = 0;
  std::string response_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::string request_;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort();
// Header lines of a raw request, in order, without the request line.
std::vector<std::string> HeaderLines(const std::string& request);
std::string RequestLine(const std::string& request);

}  // namespace qv::test
