/*
 * Runs a store on a free loopback port with a listening thread; the constructor spins until the
 * server runs and the destructor stops and joins it. A PUT to /bucket/key goes through Verify,
 * which rebuilds the Signature Version 4 canonical request from the incoming request, derives the
 * signing key from the secret and compares the result with the signature sent. A match stores the
 * body under the full path; a mismatch answers 403 and keeps the reason for LastError. A GET
 * returns a stored body or 404. mutex_ guards objects_ and lastError_, which the handler threads
 * and the test's accessors share.
 */
#pragma once
// A small S3-compatible store for the upload tests: path-style PUT of an
// object, signed with AWS Signature Version 4 and checked the way a store
// checks it (403 on a wrong key, secret, scope or payload hash), and
// anonymous GET of what was stored (a public-read bucket).
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace qv::test {

// Lowercase hex, two characters per byte, high nibble first: byte 0xa3 becomes "a3".
inline std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Lowercase hex of the SHA-256, always 64 characters.
inline std::string Sha256Hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return Hex(md, sizeof md);
}

// Returns the raw binary MAC, not hex, so it can serve as the key of the next HMAC in the chain.
inline std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

class S3TestServer {
 public:
  // With a certificate and key it speaks HTTPS.
  S3TestServer(std::string keyId, std::string secret, const std::string& certFile = "", const std::string& keyFile = "",
               std::string region = "us-east-1")
      : keyId_(std::move(keyId)),
        secret_(std::move(secret)),
        region_(std::move(region)),
        tls_(!certFile.empty()),
        owned_(tls_ ? std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())
                    : std::make_unique<httplib::Server>()),
        server_(*owned_) {
    // The pattern needs a bucket segment and a non-empty object key after it.
    server_.Put(R"(/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string why;
      if (!Verify(req, why)) {
        res.status = 403;
        res.set_content("<Error><Code>SignatureDoesNotMatch</Code><Message>" + why + "</Message></Error>",
                        "application/xml");
        std::lock_guard lock(mutex_);
        lastError_ = why;
        return;
      }
      std::lock_guard lock(mutex_);
      // A second PUT to the same path replaces the body; the key includes the bucket.
      objects_[req.path] = req.body;
      res.status = 200;
    });
    server_.Get(R"(/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = objects_.find(req.path);
      if (it == objects_.end()) {
        res.status = 404;
        return;
      }
      // Every object is served as text/calendar, whatever was stored.
      res.set_content(it->second, "text/calendar");
    });
    // Binding here fixes port_ before the listening thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~S3TestServer() {
    server_.stop();
    thread_.join();
  }
  std::string Endpoint() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }
  size_t ObjectCount() {
    std::lock_guard lock(mutex_);
    return objects_.size();
  }
  std::string LastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
  }

 private:
  static std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }
  static std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t");
    // All-blank input gives an empty string; "  a b\t" gives "a b".
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
  }

  // Checks run in order, and the first failure sets why and returns false.
  bool Verify(const httplib::Request& req, std::string& why) const {
    const std::string auth = req.get_header_value("Authorization");
    std::smatch m;
    const std::regex re(
        R"(AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64}))");
    // The comma operator stores the reason and then yields false; the pattern allows only the s3
    // service and a 64-character lowercase hex signature.
    if (!std::regex_match(auth, m, re)) return why = "bad authorization header: " + auth, false;
    const std::string key = m[1], date = m[2], region = m[3], signedHeaders = m[4], signature = m[5];
    if (key != keyId_) return why = "unknown key", false;
    if (region != region_) return why = "wrong region", false;
    const std::string payloadHash = req.get_header_value("x-amz-content-sha256");
    if (payloadHash.empty()) return why = "missing x-amz-content-sha256", false;
    // UNSIGNED-PAYLOAD is accepted as is; any other value must equal the body's SHA-256 in hex.
    if (payloadHash != "UNSIGNED-PAYLOAD" && payloadHash != Sha256Hex(req.body))
      return why = "payload hash mismatch", false;
    const std::string amzDate = req.get_header_value("x-amz-date");
    // The first eight characters of x-amz-date must equal the date in the credential scope.
    if (amzDate.substr(0, 8) != date) return why = "date mismatch", false;
    std::ostringstream canonical;
    // Method, then the path with any query cut off, then an empty query line.
    canonical << req.method << "\n"
              << req.target.substr(0, req.target.find('?')) << "\n"
              << "\n";
    std::stringstream names(signedHeaders);
    std::string name;
    bool hashSigned = false;
    while (std::getline(names, name, ';')) {
      if (name == "x-amz-content-sha256") hashSigned = true;
      // Names are used as listed in SignedHeaders, and each value is trimmed of spaces and tabs.
      canonical << name << ":" << Trim(req.get_header_value(name.c_str())) << "\n";
    }
    // The payload hash has to be among the signed headers, or a body change would go unnoticed.
    if (!hashSigned) return why = "x-amz-content-sha256 not signed", false;
    canonical << "\n" << signedHeaders << "\n" << payloadHash;
    const std::string scope = date + "/" + region + "/s3/aws4_request";
    const std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + Sha256Hex(canonical.str());
    // The signing key chains HMACs over the date, region, service and terminator, starting from
    // "AWS4" plus the secret.
    const std::string k = Hmac(Hmac(Hmac(Hmac("AWS4" + secret_, date), region), "s3"), "aws4_request");
    const std::string mac = Hmac(k, toSign);
    if (Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size()) != signature)
      return why = "signature mismatch", false;
    return true;
  }

  std::string keyId_, secret_, region_;
  bool tls_;
  // Declared before server_, so it is built first and server_ can refer to it; tls_ is declared
  // before owned_, so it is already set when owned_ reads it.
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::string lastError_;
};

}  // namespace qv::test
