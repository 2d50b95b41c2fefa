#include "service/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <thread>

#include "base/curl_tls.h"
#include "base/diag.h"
#include "base/strings.h"
#include "base/url.h"
#include "service/line_splitter.h"
#include "service/reply_cancel.h"

namespace qv {

const char* const HttpClient::kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/97.0.4692.99 Safari/537.36 Edg/97.0.1072.69 Quorvane";

namespace {

enum class Kind { kGet, kPost, kForm, kFile };

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

struct Transfer {
  const HttpOptions* options = nullptr;
  HttpDetail* detail = nullptr;
  std::string body;
  // Streaming
  WindowHandle target = 0;
  MessageOf<std::string> lines;
  StreamLineSplitter splitter;
  // Redirect guard: the handle (for the address of the current hop), whether
  // the request carries the user's text or a credential, and the status of
  // the response whose header lines are arriving.
  CURL* handle = nullptr;
  bool sensitive = false;
  long hopStatus = 0;

  explicit Transfer(const HttpOptions& o, HttpDetail& d) : options(&o), detail(&d), splitter(o.maxLine) {}
};

size_t CollectCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (len > t->options->maxBody - t->body.size()) {
    t->detail->tooLarge = true;
    return 0;  // not all handled: libcurl ends the transfer with a write error
  }
  t->body.append(data, len);
  return len;
}

bool Cancelled(const Transfer* t) { return t->options->reply && t->options->reply->Cancelled(); }

bool PostLine(Transfer* t, std::string_view line) {
  const auto payload = DataLinePayload(line);
  if (!payload) return true;
  if (t->options->linePacing.count() > 0) std::this_thread::sleep_for(t->options->linePacing);
  // Checked again after the pause so nothing is posted once the user closed
  // the reply, even from the block that was being cut.
  if (Cancelled(t)) {
    t->detail->cancelled = true;
    return false;
  }
  const std::shared_ptr<ReplyTicket>& reply = t->options->reply;
  PostPayload(t->target, t->lines, std::string(*payload), reply ? reply->Id() : 0, 0);
  ++t->detail->linesPosted;
  return true;
}

size_t StreamCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (Cancelled(t)) {
    t->detail->cancelled = true;
    return 0;
  }
  const bool fed =
      t->splitter.Feed(std::string_view(data, len), [t](std::string_view line) { return PostLine(t, line); });
  if (!fed) {
    if (!t->detail->cancelled) t->detail->tooLarge = true;
    return 0;
  }
  return len;
}

bool HeaderValueSafe(const std::string& v) { return v.find_first_of("\r\n") == std::string::npos; }

// Whether libcurl may follow a redirect from `from` to `to`: never from HTTPS
// down to HTTP, and a request that carries the user's text or a credential
// only within its own origin.
bool RedirectAllowed(const std::string& from, const std::string& to, bool sensitive) {
  Url a, b;
  if (!ParseUrl(from, a) || !ParseUrl(to, b)) return false;
  if (a.scheme == "https" && b.scheme != "https") return false;
  return !sensitive || SameOrigin(a, b);
}

// Sees each response's header lines before libcurl acts on them, so a
// redirect that breaks the rule above ends the transfer instead of being
// followed with the body and the Authorization line.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  if (StartsWith(line, "HTTP/")) {
    // "HTTP/1.1 307 Temporary Redirect": the code follows the first blank.
    const size_t sp = line.find(' ');
    t->hopStatus = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  if (t->hopStatus < 300 || t->hopStatus > 399) return len;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || ToLowerAscii(std::string(line.substr(0, colon))) != "location") return len;
  const std::string target(Trim(line.substr(colon + 1)));
  if (target.empty()) return len;
  char* current = nullptr;
  curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
  std::string resolved;
  if (current && ResolveUrl(current, target, resolved) && RedirectAllowed(current, resolved, t->sensitive)) return len;
  t->detail->redirectRefused = true;
  Diag("Quorvane HTTP redirect not followed: it leaves the request's origin or drops to plain HTTP\n");
  return 0;
}

// Runs one operation on a fresh handle: shared set-up, the kind's own
// options, the transfer, and the ok rule.
class Operation {
 public:
  Operation(const HttpOptions& options, HttpDetail& detail, Kind kind)
      : options_(options), detail_(detail), kind_(kind), transfer_(options, detail) {
    detail_ = HttpDetail{};
    EnsureCurlGlobalInit();
    handle_.reset(curl_easy_init());
  }

  bool Ready() const { return handle_ != nullptr; }

  // The common start of every operation: empty results, then the address,
  // Referer and header lines. False when no handle could be made.
  bool Begin(const std::string& url, const std::string& referer, const HeaderMap& headers, std::string& body,
             long& status) {
    body.clear();
    status = 0;
    if (!Ready()) return false;
    const auto auth = headers.find("Authorization");
    const bool credential = auth != headers.end() && !auth->second.empty();
    Url parsed;
    if (credential && (!ParseUrl(EscapeBlanks(url), parsed) || !CredentialsAllowed(parsed))) {
      // A token is never sent in the clear beyond this machine.
      detail_.insecureRefused = true;
      Diag("Quorvane HTTP request refused: it would send a credential over plain HTTP\n");
      return false;
    }
    transfer_.sensitive = kind_ != Kind::kGet || credential;
    Setup(url, referer);
    Headers(headers);
    return true;
  }
  CURL* Handle() { return handle_.get(); }

  void Setup(const std::string& url, const std::string& referer) {
    CURL* h = handle_.get();
    url_ = EscapeBlanks(url);
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    if (!referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (kind_ == Kind::kGet) {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.getTimeout.count()));
    } else {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedLimit);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.lowSpeedTime.count()));
    }
    ApplyTlsPolicy(h);
    // Only the web protocols, also after a redirect: addresses come from the
    // service at run time and must not reach files or other schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, HttpClient::kUserAgent);
    if (kind_ == Kind::kGet || kind_ == Kind::kPost) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer_);
    transfer_.handle = h;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer_);
  }

  void Headers(const HeaderMap& headers) {
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
      if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    };
    if (kind_ == Kind::kGet || kind_ == Kind::kPost) {
      add("Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6");
      add("Connection: keep-alive");
    } else if (kind_ == Kind::kForm) {
      add("Content-Type: application/x-www-form-urlencoded");
    }
    for (const auto& [name, value] : headers) {
      // A line break in a value would smuggle in header lines of its own.
      if (value.empty() || !HeaderValueSafe(name) || !HeaderValueSafe(value)) continue;
      add(name + ": " + value);
    }
    headers_.reset(list);
    if (kind_ != Kind::kFile || !headers.empty()) curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers_.get());
  }

  void Stream(WindowHandle target, MessageOf<std::string> lines) {
    transfer_.target = target;
    transfer_.lines = lines;
    curl_easy_setopt(handle_.get(), CURLOPT_WRITEFUNCTION, StreamCallback);
  }

  void KeepMime(curl_mime* mime) { mime_.reset(mime); }

  bool Perform(std::string& body, long& status) {
    CURL* h = handle_.get();
    const CURLcode rc = curl_easy_perform(h);
    detail_.curlCode = rc;
    status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    std::string got = transfer_.lines ? transfer_.splitter.TakeRest() : std::move(transfer_.body);
    bool ok = rc == CURLE_OK || !got.empty();
    if (detail_.tooLarge) {
      // A body cut at the cap is not an answer.
      ok = false;
      got.clear();
    }
    if (rc != CURLE_OK) Diag("Quorvane HTTP transfer failed: %s (status %ld)\n", curl_easy_strerror(rc), status);
    body = std::move(got);
    return ok;
  }

 private:
  const HttpOptions& options_;
  HttpDetail& detail_;
  Kind kind_;
  Transfer transfer_;
  std::string url_;
  CurlPtr handle_;
  SlistPtr headers_;
  MimePtr mime_;
};

}  // namespace

std::string EscapeBlanks(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

bool HttpClient::Get(const std::string& url, const std::string& referer, const HeaderMap& headers, std::string& body,
                     long& status) {
  Operation op(options_, last_, Kind::kGet);
  if (!op.Begin(url, referer, headers, body, status)) return false;
  return op.Perform(body, status);
}

bool HttpClient::Post(const std::string& url, const std::string& referer, const HeaderMap& headers,
                      std::string_view data, WindowHandle target, MessageOf<std::string> lines, std::string& body,
                      long& status) {
  Operation op(options_, last_, Kind::kPost);
  if (!op.Begin(url, referer, headers, body, status)) return false;
  CURL* h = op.Handle();
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
  // Never a null pointer: libcurl would then read the body from stdin.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, data.empty() ? "" : data.data());
  if (lines) op.Stream(target, lines);
  return op.Perform(body, status);
}

bool HttpClient::PostForm(const std::string& url, const std::string& referer, const HeaderMap& headers,
                          const std::string& name, const std::string& value, std::string& body, long& status) {
  Operation op(options_, last_, Kind::kForm);
  if (!op.Begin(url, referer, headers, body, status)) return false;
  CURL* h = op.Handle();
  // The body matches the declared form type: name=value, both escaped.
  std::string form;
  char* n = curl_easy_escape(h, name.data(), static_cast<int>(name.size()));
  char* v = curl_easy_escape(h, value.data(), static_cast<int>(value.size()));
  if (!n || !v) {
    curl_free(n);
    curl_free(v);
    return false;
  }
  form.append(n).append("=").append(v);
  curl_free(n);
  curl_free(v);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.data());
  return op.Perform(body, status);
}

bool HttpClient::PostFile(const std::string& url, const std::string& referer, const HeaderMap& headers,
                          const std::string& path, std::string& body, long& status) {
  Operation op(options_, last_, Kind::kFile);
  if (!op.Begin(url, referer, headers, body, status)) return false;
  CURL* h = op.Handle();
  curl_mime* mime = curl_mime_init(h);
  if (!mime) return false;
  op.KeepMime(mime);
  curl_mimepart* part = curl_mime_addpart(mime);
  if (!part || curl_mime_name(part, "file") != CURLE_OK || curl_mime_filedata(part, path.c_str()) != CURLE_OK)
    return false;
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  return op.Perform(body, status);
}

}  // namespace qv
