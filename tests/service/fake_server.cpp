#include "tests/service/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qv::test {

std::string Recorded::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// owned_ is declared before server_, so it is built first and server_ can bind to it; a port of
// zero or less means binding failed.
FakeServer::FakeServer() : owned_(std::make_unique<httplib::Server>()), server_(*owned_) {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the fake server");
}

FakeServer::FakeServer(const std::string& certFile, const std::string& keyFile)
    : owned_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), server_(*owned_) {
  scheme_ = "https";
  // The certificate and key must load before binding; otherwise the constructor throws and no port
  // is taken.
  if (!server_.is_valid()) throw std::runtime_error("cannot load the test certificate");
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the fake server");
}

FakeServer::~FakeServer() {
  // Setting the stop flag and opening the gate first lets handlers that loop on Stopping() or
  // WaitGate return, so stop() and the join do not hang on a blocked handler.
  stopping_ = true;
  OpenGate();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

FakeServer::Handler FakeServer::Wrap(Handler handler) {
  // The request is stored before the handler runs, so Count and Requests see it even while the
  // handler blocks; notify happens after the lock is released.
  return [this, handler](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(
          {req.method, req.path, req.body, req.headers, req.params, req.files, std::chrono::steady_clock::now()});
    }
    cv_.notify_all();
    handler(req, res);
  };
}

void FakeServer::Get(const std::string& pattern, Handler handler) { server_.Get(pattern, Wrap(std::move(handler))); }
void FakeServer::Post(const std::string& pattern, Handler handler) { server_.Post(pattern, Wrap(std::move(handler))); }

void FakeServer::Start() {
  // listen_after_bind blocks on the server thread; polling every 2 ms until is_running means
  // requests sent right after Start find a listener.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string FakeServer::Url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Recorded> FakeServer::Requests() {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, a snapshot that later requests do not change.
  return requests_;
}

size_t FakeServer::Count() {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeServer::OpenGate() {
  {
    std::lock_guard lock(mutex_);
    gate_ = true;
  }
  cv_.notify_all();
}

bool FakeServer::WaitGate(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // True if the gate opened within the timeout; the gate never closes again, so later waits return
  // at once.
  return cv_.wait_for(lock, timeout, [this] { return gate_; });
}

RawServer::RawServer(std::string response) : response_(std::move(response)) {
  // The zeroed address has port 0, so the kernel picks a free port, and getsockname reads it back;
  // the thread starts only once port_ is known.
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 4) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot bind the raw server");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
  // shutdown wakes a Run still blocked in poll on the listening socket, so the join returns.
  shutdown(listen_, SHUT_RDWR);
  close(listen_);
  if (thread_.joinable()) thread_.join();
}

void RawServer::Run() {
  pollfd p{listen_, POLLIN, 0};
  // With no connection within 30 s, Run returns without setting done_, and Request then times out
  // with an empty string.
  if (poll(&p, 1, 30000) <= 0) return;
  const int fd = accept(listen_, nullptr, nullptr);
  if (fd < 0) return;
  std::string got;
  char buf[65536];
  for (;;) {
    const size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t length = 0;
      const size_t cl = got.find("Content-Length: ");
      // The 16 skips the text "Content-Length: "; only a header before the blank line counts.
      // Example: blank line at offset 40 and length 5 means reading stops once 49 bytes have
      // arrived.
      if (cl != std::string::npos && cl < head) length = std::stoul(got.substr(cl + 16));
      if (got.size() >= head + 4 + length) break;
    }
    pollfd q{fd, POLLIN, 0};
    // After 20 s of silence, reading stops with whatever has arrived.
    if (poll(&q, 1, 20000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  (void)!write(fd, response_.data(), response_.size());
  close(fd);
  {
    std::lock_guard lock(mutex_);
    request_ = got;
    done_ = true;
  }
  cv_.notify_all();
}

std::string RawServer::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::string RawServer::Request(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [this] { return done_; });
  return request_;
}

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // bound, never listened: connections are refused
  return ntohs(addr.sin_port);
}

// Without any CRLF, find gives npos and the whole string is returned.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

std::vector<std::string> HeaderLines(const std::string& request) {
  std::vector<std::string> lines;
  const size_t end = request.find("\r\n\r\n");
  // Starts at the CRLF that ends the request line and stops at the one before the blank line.
  // Example: "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n" gives {"A: 1", "B: 2"}; with no blank line,
  // lines run to the end.
  size_t pos = request.find("\r\n");
  while (pos != std::string::npos && pos < end) {
    const size_t next = request.find("\r\n", pos + 2);
    lines.push_back(request.substr(pos + 2, next - pos - 2));
    pos = next;
  }
  return lines;
}

}  // namespace qv::test
