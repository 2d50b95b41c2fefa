#pragma once
// A small HTTP/1.1 server on loopback for the CalDAV cases a real server
// cannot show (redirects to other paths and hosts, Digest, hostile answers).
// It speaks plain HTTP/1.1 with any method (PROPFIND, MKCALENDAR), one
// request per connection.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

struct FakeRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hang = false;  // accept the request and never answer
};

class DavFakeServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  // With a certificate and key (PEM files) the server speaks HTTPS.
  explicit DavFakeServer(Handler handler, const std::string& certFile = "", const std::string& keyFile = "");
  ~DavFakeServer();
  DavFakeServer(const DavFakeServer&) = delete;
  DavFakeServer& operator=(const DavFakeServer&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }
  std::vector<FakeRequest> Requests();

 private:
  void Serve();
  void Handle(int fd);

  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  std::thread thread_;
};

// MD5 in lower-case hex (for Digest checks).
std::string Md5Hex(const std::string& data);

}  // namespace qv::test
