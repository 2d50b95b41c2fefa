#pragma once
// The account program's calls to the service: one libcurl transfer on a
// worker thread per call, the outcome posted back to a window of ours so the
// UI never waits on the network.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/messages.h"

namespace qv::account {

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::string token;          // sent as Authorization when not empty
  std::string body;           // JSON for POST
  size_t maxBytes = 1 << 20;  // larger answers fail
  bool carriesSecret = true;  // false: plain http to any host is fine
};

struct HttpResult {
  uint64_t id = 0;
  long status = 0;  // 0: not sent or no answer
  std::string body;
};

// Only https, or plain http to this machine (self-hosted tests), may carry a
// password or token; without one any http(s) address will do.
bool AllowedAddress(const std::string& url, bool carriesSecret = true);

// Runs the request on a thread of its own and posts msg with a HttpResult
// payload (wParam = id) to the window when done. Never blocks.
void StartHttp(WindowHandle window, MessageOf<HttpResult> msg, uint64_t id, HttpRequest request);
// The same, on the calling thread.
HttpResult RunHttp(const HttpRequest& request);

}  // namespace qv::account
