#pragma once
// RFC 3986 URL parsing through libcurl's URL API.
#include <string>
#include <string_view>

namespace qv {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // empty when the URL names none
  std::string path;    // "/" at least
  std::string query;   // without "?"
  std::string fragment;
};

// Parses an absolute URL. Returns false for anything libcurl rejects.
bool ParseUrl(std::string_view text, Url& out);
// Resolves a reference (absolute, or a path) against a base URL.
bool ResolveUrl(std::string_view base, std::string_view reference, std::string& out);
// scheme://host[:port] of a parsed URL.
std::string UrlOrigin(const Url& url);
// True when both name the same scheme, host and port (a default port written
// out or left away counts the same).
bool SameOrigin(const Url& a, const Url& b);
// 127.0.0.0/8, ::1 or "localhost": traffic that never leaves the machine.
bool IsLoopbackHost(std::string_view host);
// A token or password may go to this address: HTTPS, or plain HTTP to loopback.
bool CredentialsAllowed(const Url& url);

}  // namespace qv
