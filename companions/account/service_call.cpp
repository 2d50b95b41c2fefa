/*
 * RunHttp checks the address, then runs one blocking libcurl transfer that collects the body into
 * the result up to maxBytes; StartHttp runs it on a detached thread and posts the result tagged
 * with its id. A refused address, a failed handle, a transport error or an oversized body all
 * yield status 0 with an empty body.
 */
#include "companions/account/service_call.h"

#include <curl/curl.h>

#include <thread>

#include "base/curl_tls.h"
#include "base/url.h"

namespace qv::account {
namespace {

struct Sink {
  std::string* out;
  size_t max;
  bool tooBig = false;
};

// Returning 0 instead of the chunk size makes libcurl abort. With the default limit of 1,048,576,
// a 1,000-byte chunk arriving after 1,048,000 bytes gives 1,049,000, so the transfer fails.
size_t OnData(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->out->size() + size * n > s->max) {
    s->tooBig = true;
    return 0;
  }
  s->out->append(p, size * n);
  return size * n;
}

}  // namespace

bool AllowedAddress(const std::string& url, bool carriesSecret) {
  Url u;
  if (!ParseUrl(url, u)) return false;
  // Without a secret, any http or https address passes; with one, CredentialsAllowed decides.
  if (!carriesSecret) return u.scheme == "https" || u.scheme == "http";
  return CredentialsAllowed(u);
}

HttpResult RunHttp(const HttpRequest& request) {
  HttpResult r;
  if (!AllowedAddress(request.url, request.carriesSecret)) return r;
  EnsureCurlGlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return r;
  curl_slist* headers = nullptr;
  // The token goes out as given, with no scheme word added.
  if (!request.token.empty()) headers = curl_slist_append(headers, ("Authorization: " + request.token).c_str());
  if (request.method == "POST") headers = curl_slist_append(headers, "Content-Type: application/json");
  Sink sink{&r.body, request.maxBytes};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // Keeps libcurl from using signals for its timeouts, which it needs on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Ten seconds to connect and sixty for the whole transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty string accepts every encoding libcurl supports; the limit then applies to the decoded
  // body.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  ApplyTlsPolicy(curl);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  } else {
    // Any failure, the size abort included, discards partial data.
    r.status = 0;
    r.body.clear();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return r;
}

void StartHttp(WindowHandle window, MessageOf<HttpResult> msg, uint64_t id, HttpRequest request) {
  // The request is moved into the thread; the id travels both in the payload and as wParam.
  std::thread([window, msg, id, request = std::move(request)] {
    HttpResult r = RunHttp(request);
    r.id = id;
    PostPayload(window, msg, std::move(r), static_cast<WPARAM>(id));
  }).detach();
}

}  // namespace qv::account
