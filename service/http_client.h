#pragma once
// The synchronous HTTP transport on libcurl: GET, POST (collected or streamed
// line by line to a window), a one-field form POST and a one-file upload.
// Always called on a worker thread. One easy handle per operation, so no
// connection is reused between operations; one client per attempt, never
// shared between threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/messages.h"
#include "service/reply_cancel.h"

namespace qv {

// Header name -> value, sent in ascending byte order of the name after the
// operation's default lines. An entry with an empty value is not sent.
using HeaderMap = std::map<std::string, std::string>;

// Largest non-streamed body we keep; a bigger one fails the operation.
constexpr size_t kMaxHttpBody = 16u * 1024 * 1024;

struct HttpOptions {
  // Whole-transfer limit of Get.
  std::chrono::milliseconds getTimeout{3000};
  // Guard against a silent peer on the POST kinds: a connect timeout, and a
  // cut when fewer than lowSpeedLimit bytes a second move for lowSpeedTime.
  // A reply that is still delivering (even slowly) is never cut.
  std::chrono::milliseconds connectTimeout{15000};
  long lowSpeedLimit = 1;
  std::chrono::seconds lowSpeedTime{120};
  size_t maxBody = kMaxHttpBody;
  size_t maxLine = kMaxHttpBody;
  // Delay before each forwarded stream line, which paces the reply window.
  std::chrono::milliseconds linePacing{50};
  // The request a stream belongs to: its lines carry the request's id as
  // wParam, and the stream stops once the request is cancelled.
  std::shared_ptr<ReplyTicket> reply;
};

// What the last operation did beyond ok/body/status.
struct HttpDetail {
  int curlCode = 0;              // CURLcode of the transfer
  bool tooLarge = false;         // body or a stream line passed the cap
  bool cancelled = false;        // the request was cancelled while it streamed
  size_t linesPosted = 0;        // stream lines posted to the window
  bool redirectRefused = false;  // a redirect to http or to another origin was not followed
  bool insecureRefused = false;  // a credential would have gone over plain HTTP
};

class HttpClient {
 public:
  static const char* const kUserAgent;

  explicit HttpClient(HttpOptions options = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool Get(const std::string& url, const std::string& referer, const HeaderMap& headers, std::string& body,
           long& status);
  // A lines message streams each "data: " line to target as one of its
  // pieces (wParam the request's id, lParam 0); body then holds only the
  // unfinished tail. No message: the whole body is collected.
  bool Post(const std::string& url, const std::string& referer, const HeaderMap& headers, std::string_view data,
            WindowHandle target, MessageOf<std::string> lines, std::string& body, long& status);
  // One field, sent application/x-www-form-urlencoded.
  bool PostForm(const std::string& url, const std::string& referer, const HeaderMap& headers, const std::string& name,
                const std::string& value, std::string& body, long& status);
  // A multipart upload with one part "file" read from path.
  bool PostFile(const std::string& url, const std::string& referer, const HeaderMap& headers, const std::string& path,
                std::string& body, long& status);

  const HttpDetail& Last() const { return last_; }

 private:
  HttpOptions options_;
  HttpDetail last_;
};

// The URL with every blank turned into "%20"; nothing else is touched.
std::string EscapeBlanks(std::string_view url);

}  // namespace qv
