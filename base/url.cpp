/*
 * Parses and compares URLs by handing text to a libcurl URL handle and copying each part into a
 * plain Url, with scheme and host folded to lower case. Each handle is held by a unique_ptr that
 * frees it on every return path. Origin comparison and the credential rule work on the parsed Url,
 * with inet_pton for literal addresses.
 */
#include "base/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>

#include "base/strings.h"

namespace qv {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Any part libcurl cannot supply, such as an absent port or query, comes back as an empty string
// rather than an error.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return {};
  std::string s(value);
  curl_free(value);
  return s;
}

}  // namespace

bool ParseUrl(std::string_view text, Url& out) {
  // An embedded NUL is refused because c_str() below would cut the text short there and parse a
  // different URL.
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  UrlPtr u(curl_url());
  if (!u) return false;
  const std::string s(text);
  // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch still parse. With no default-scheme
  // flag, text without a scheme is refused.
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  Url r;
  r.scheme = ToLowerAscii(Part(u.get(), CURLUPART_SCHEME));
  // Host names compare without case; keeping them lower case makes the
  // same-host checks of redirects simple.
  r.host = ToLowerAscii(Part(u.get(), CURLUPART_HOST));
  r.port = Part(u.get(), CURLUPART_PORT);
  r.path = Part(u.get(), CURLUPART_PATH);
  r.query = Part(u.get(), CURLUPART_QUERY);
  r.fragment = Part(u.get(), CURLUPART_FRAGMENT);
  if (r.scheme.empty()) return false;
  if (r.path.empty()) r.path = "/";
  out = std::move(r);
  return true;
}

bool ResolveUrl(std::string_view base, std::string_view reference, std::string& out) {
  UrlPtr u(curl_url());
  if (!u) return false;
  const std::string b(base), ref(reference);
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  out = Part(u.get(), CURLUPART_URL);
  return !out.empty();
}

std::string UrlOrigin(const Url& url) {
  std::string o;
  o.reserve(url.scheme.size() + url.host.size() + url.port.size() + 4);
  o.append(url.scheme).append("://").append(url.host);
  if (!url.port.empty()) o.append(":").append(url.port);
  return o;
}

namespace {

std::string EffectivePort(const Url& url) {
  if (!url.port.empty()) return url.port;
  if (url.scheme == "https") return "443";
  if (url.scheme == "http") return "80";
  return {};
}

}  // namespace

bool SameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && EffectivePort(a) == EffectivePort(b);
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  // IPv6 literals arrive from the parser in brackets, as in [::1], and inet_pton needs them bare.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  return inet_pton(AF_INET6, h.c_str(), buf) == 1 && IN6_IS_ADDR_LOOPBACK(reinterpret_cast<const in6_addr*>(buf));
}

bool CredentialsAllowed(const Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && IsLoopbackHost(url.host));
}

}  // namespace qv
