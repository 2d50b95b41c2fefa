#include "dav_fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "base/strings.h"

namespace qv::test {
namespace {

// Phrase for the status line; any code not listed gets the generic "Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    default: return "Status";
  }
}

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  ssize_t Read(char* buf, size_t n) {
    if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
    return recv(fd, buf, n, 0);
  }
  bool WriteAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
      const ssize_t n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                            : send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Conn is a local in Handle, so every return path there shuts down TLS and closes the socket.
  ~Conn() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  // Two hex digits plus the terminating NUL; a 16-byte MD5 digest yields 32 characters.
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

DavFakeServer::DavFakeServer(Handler handler, const std::string& certFile, const std::string& keyFile)
    : handler_(std::move(handler)) {
  if (!certFile.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
    tls_ = ctx;
  }
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back the chosen one.
  addr.sin_port = 0;
  bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listen_, 16);
  socklen_t len = sizeof addr;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // If no pipe exists, Serve still sees stop_ within its one-second poll timeout.
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  // The thread starts last, so every field it reads is already set.
  thread_ = std::thread([this] { Serve(); });
}

DavFakeServer::~DavFakeServer() {
  stop_ = true;
  // The byte makes the pipe readable, so a poll in Serve or in a hanging Handle returns at once.
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(listen_);
  close(wake_[0]);
  close(wake_[1]);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<FakeRequest> DavFakeServer::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void DavFakeServer::Serve() {
  while (!stop_) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The timeout rechecks stop_ each second; a wake without a pending connection skips accept.
    if (poll(fds, 2, 1000) <= 0 || !(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Handle(fd);
  }
}

void DavFakeServer::Handle(int fd) {
  Conn conn;
  conn.fd = fd;
  if (tls_) {
    // A receive timeout keeps a stalled TLS handshake from blocking the only server thread
    // indefinitely.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(conn.ssl, fd);
    if (SSL_accept(conn.ssl) != 1) return;  // for example a client that refused our certificate
  }
  std::string data;
  char buf[65536];
  size_t headerEnd = std::string::npos;
  size_t need = 0;
  FakeRequest req;
  for (;;) {
    // OpenSSL may already hold decrypted bytes that poll on the socket cannot see, so poll only
    // when none are buffered.
    if (!conn.ssl || SSL_pending(conn.ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
    }
    const ssize_t n = conn.Read(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      const std::vector<std::string> lines = Split(std::string_view(data).substr(0, headerEnd), '\n');
      const std::vector<std::string> first = Split(Trim(lines[0]), ' ');
      if (first.size() >= 2) {
        req.method = first[0];
        req.target = first[1];
      }
      for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        req.headers[ToLowerAscii(Trim(lines[i].substr(0, colon)))] = Trim(lines[i].substr(colon + 1));
      }
      // A missing header gives atoll("") = 0, so a request without a body finishes at the blank
      // line.
      need = static_cast<size_t>(std::atoll(req.Header("content-length").c_str()));
    }
    // Example: headerEnd 100 and Content-Length 20 stop reading once 124 bytes have arrived.
    if (data.size() >= headerEnd + 4 + need) break;
  }
  // A connection that never finished its header is neither recorded nor answered.
  if (headerEnd == std::string::npos) return;
  // substr clamps when fewer body bytes arrived before a timeout or close.
  req.body = data.substr(headerEnd + 4, need);
  {
    std::lock_guard lock(mutex_);
    // Requests are recorded before the handler runs, so tests also see requests that hang.
    requests_.push_back(req);
  }
  const FakeResponse res = handler_(req);
  if (res.hang) {
    // Hold the connection open without a word until the server stops.
    pollfd fds[1] = {{wake_[0], POLLIN, 0}};
    while (!stop_) poll(fds, 1, 200);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
  conn.WriteAll(out);
}

}  // namespace qv::test
