/*
 * Runs CalDAV requests with libcurl on one background thread. Post queues a request and wakes the
 * thread, which takes the whole queue and calls RunCalDavAttempt up to four times per request,
 * with a delay between tries. An attempt runs up to three passes of RunPass. A pass follows
 * redirects itself, hop by hop, and sends credentials only where CredentialsAllowed agrees. The
 * trusted host moves only on a well-known bootstrap redirect. The shared State carries the queue,
 * the wake flag and the stop flag; the stop flag is also polled by Progress to abort transfers.
 */
#include "calendar/caldav_thread.h"
#include "calendar/caldav_testing.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "base/curl_tls.h"
#include "base/diag.h"
#include "base/strings.h"
#include "base/url.h"
#include "calendar/multistatus.h"

#ifndef QUORVANE_CALDAV_DIGEST_HOST
#define QUORVANE_CALDAV_DIGEST_HOST "caldav.wps.cn"
#endif

namespace qv {
namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/75.0.3770.100 "
    "Safari/537.36";
// Limits are passes per attempt, redirects per pass and attempts per request. Hops 0 to 5 make six
// transfers per pass, so one request reaches at most 4 × 3 × 6 = 72 transfers.
constexpr int kMaxPasses = 3;
constexpr int kMaxRedirects = 5;
constexpr int kMaxAttempts = 4;
// Caps the headers of all responses in one pass together, because the header sink is shared across
// hops.
constexpr size_t kMaxHeaderBytes = 1u << 20;
// A silent server must not hold the single worker: give up on connecting
// after 30 s and on a transfer that moves less than 1 byte/s for 60 s.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedTimeSeconds = 60;

// Target of Collect: data grows to at most cap bytes, and truncated records that a write was
// refused.
struct Sink {
  std::string data;
  size_t cap = 0;
  bool truncated = false;
};

// Serves as both the write and the header callback. Returning fewer bytes than given makes libcurl
// fail the transfer. An answer above cap therefore ends the pass with ok false and truncated set,
// and the refused chunk is not kept.
size_t Collect(char* ptr, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink->data.size() + bytes > sink->cap) {
    sink->truncated = true;
    return 0;  // aborts the transfer
  }
  sink->data.append(ptr, bytes);
  return bytes;
}

// A non-zero return makes libcurl abort the transfer, so Stop interrupts a running request at the
// next progress tick. A null stop never aborts.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::atomic<bool>*>(user);
  return stop && stop->load() ? 1 : 0;
}

bool IsIpLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The public-suffix list is loaded once, on first use. IP literals and hosts without a registrable
// domain give an empty string, which CredentialsAllowed never treats as a match. For example,
// "a.mail.example.co.uk" gives "example.co.uk".
std::string RegistrableDomain(const std::string& host) {
  static const psl_ctx_t* psl = psl_latest(nullptr);
  if (!psl || host.empty() || IsIpLiteral(host)) return {};
  const char* d = psl_registrable_domain(psl, host.c_str());
  return d ? std::string(d) : std::string();
}

bool IsRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The value of the first header line named Location, trimmed.
std::string FindLocation(std::string_view headers) {
  // Header blocks of several responses lie back to back. Callers therefore pass only the last
  // response's headers, so an earlier hop's Location is not picked up.
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(pos, end - pos);
    if (line.size() >= 9 && EqualsIgnoreCaseAscii(line.substr(0, 9), "location:")) {
      return Trim(line.substr(9), " \t\r\n");
    }
    pos = end + 1;
  }
  return {};
}

// The digest host and test resolve entries are process-wide, can be set from any thread and are
// read at the start of every pass, hence the mutexes.
std::mutex g_digestMutex;
std::string g_digestHost;
std::mutex g_resolveMutex;
std::vector<std::string> g_resolve;

// status, body, finalUrl and truncated describe the last transfer of the pass only.
struct PassResult {
  bool ok = false;  // the last transfer succeeded
  long status = 0;
  std::string body;
  std::string headers;      // of every response of the pass
  std::string lastHeaders;  // of the last response only
  std::string finalUrl;
  bool truncated = false;
};

bool IsWellKnownCalDav(const Url& url) {
  return url.path == "/.well-known/caldav" || url.path == "/.well-known/caldav/";
}

// RFC 6764 bootstrap: a provider's /.well-known/caldav may send clients to
// its DAV host on another domain. Only that one redirect, https to https,
// moves the host the credentials belong to.
bool IsBootstrapRedirect(std::string_view from, std::string_view to) {
  Url a, b;
  if (!ParseUrl(from, a) || !ParseUrl(to, b)) return false;
  return IsWellKnownCalDav(a) && a.scheme == "https" && b.scheme == "https" && UrlOrigin(a) != UrlOrigin(b);
}

// The list is freed when the pass returns, after every handle that used it has been cleaned up.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void Add(const std::string& h) { list = curl_slist_append(list, h.c_str()); }
};

// trustedHost: where the credentials belong (the request's host, or the host
// a bootstrap redirect led to); updated when this pass follows one.
PassResult RunPass(CalDavRequest& request, std::string url, const std::string& body, std::string& trustedHost,
                   const std::atomic<bool>* stop) {
  // Each hop uses a fresh easy handle and a fresh body sink, while headers accumulate across hops.
  // The loop stops on a failed transfer, on a status that is not a redirect, or on a redirect
  // libcurl gave no target for; ok then describes only that last transfer.
  PassResult result;
  Sink headers{{}, kMaxHeaderBytes, false};
  HeaderList list;
  // Kind 6 is the PUT of CalDavCreateEvent. The PROPFIND kinds send XML with the request's Depth
  // (1 only for the calendar listing) and ask for a minimal answer.
  list.Add(request.Kind() == 6 ? "Content-Type: text/calendar; charset=utf-8" : "Content-Type: text/xml");
  if (request.Kind() != 6) {
    list.Add("Depth: " + std::to_string(request.Depth()));
    list.Add("Prefer: return-minimal");
  }
  // Read once per pass, so the authentication scheme cannot change between hops of the same pass.
  const std::string digestHost = CalDavDigestHost();
  HeaderList resolve;
  {
    std::lock_guard lock(g_resolveMutex);
    for (const std::string& entry : g_resolve) resolve.Add(entry);
  }
  for (int hop = 0;; ++hop) {
    Sink sink{{}, kMaxDavAnswerBytes, false};
    // Marks where this hop's headers begin, so lastHeaders can be cut from the shared sink.
    const size_t headersBefore = headers.data.size();
    CURL* h = curl_easy_init();
    if (!h) return result;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    ApplyTlsPolicy(h);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.Method());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list);
    if (resolve.list) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.list);
    // The body goes through POSTFIELDS, and CUSTOMREQUEST replaces the verb with PROPFIND or PUT.
    if (!body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // Redirections are followed here, hop by hop, so that the credentials
    // go only where CredentialsAllowed says.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Checked per hop against the current url, so a redirect to an unrelated host is followed
    // without the username and password.
    const bool credentials = CredentialsAllowed(trustedHost, url);
    if (credentials) {
      curl_easy_setopt(h, CURLOPT_USERNAME, request.Username().c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, request.Password().c_str());
      // Digest is chosen when the digest host appears anywhere in the URL text; every other server
      // gets Basic.
      const bool digest = !digestHost.empty() && url.find(digestHost) != std::string::npos;
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    // libcurl calls the progress callback only while NOPROGRESS is off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    const CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    char* redirect = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
    // CURLINFO_REDIRECT_URL is the resolved Location target. It is copied before cleanup frees the
    // handle's string.
    const std::string next = redirect ? redirect : "";
    curl_easy_cleanup(h);

    result.ok = rc == CURLE_OK;
    result.status = code;
    result.body = std::move(sink.data);
    result.truncated = sink.truncated;
    result.finalUrl = url;
    // Example: with 800 header bytes before this hop and 1200 after, lastHeaders holds bytes 800
    // to 1199.
    result.lastHeaders = headers.data.substr(headersBefore);
    if (!result.ok || !IsRedirect(code) || next.empty()) break;
    // Hops 0 to 4 may redirect. A redirect on hop 5, the sixth transfer, fails the pass and leaves
    // status at that 3xx.
    if (hop == kMaxRedirects) {  // as libcurl's limit: the pass fails
      result.ok = false;
      break;
    }
    // Only a hop that carried credentials can move the trusted host, so a chain that already
    // dropped them cannot adopt a new host.
    if (credentials && IsBootstrapRedirect(url, next)) {
      Url target;
      if (ParseUrl(next, target)) trustedHost = UrlOrigin(target);
    }
    url = next;
  }
  result.headers = std::move(headers.data);
  return result;
}

}  // namespace

// The environment variable wins over SetCalDavDigestHost, which wins over the compiled default.
// Setting an empty host restores the default.
std::string CalDavDigestHost() {
  if (const char* env = std::getenv("QUORVANE_CALDAV_DIGEST_HOST")) return env;
  std::lock_guard lock(g_digestMutex);
  return g_digestHost.empty() ? QUORVANE_CALDAV_DIGEST_HOST : g_digestHost;
}

void SetCalDavDigestHost(const std::string& host) {
  std::lock_guard lock(g_digestMutex);
  g_digestHost = host;
}

void SetCalDavResolveForTests(std::vector<std::string> entries) {
  std::lock_guard lock(g_resolveMutex);
  g_resolve = std::move(entries);
}

bool CredentialsAllowed(std::string_view accountHost, std::string_view targetUrl) {
  Url account, target;
  if (!ParseUrl(accountHost, account) || !ParseUrl(targetUrl, target)) return false;
  if (target.scheme != "http" && target.scheme != "https") return false;
  // The port is part of the origin: another port on the same host may be
  // another program. Moving from http to https on the default ports is the
  // same server.
  if (SameOrigin(target, account)) return true;
  if (target.host == account.host && account.scheme == "http" && target.scheme == "https" && account.port.empty() &&
      target.port.empty())
    return true;
  // Beyond the same origin and the plain http-to-https upgrade, credentials only travel over
  // https.
  if (target.scheme != "https") return false;
  const std::string a = RegistrableDomain(account.host);
  return !a.empty() && a == RegistrableDomain(target.host);
}

// Each pass starts from host + path. A pass that ends on a redirect it did not follow, because of
// the hop limit or a missing target, leads to another pass toward its Location. Parse and Complete
// run exactly once per attempt, even on failure, so the completion sees every attempt.
bool RunCalDavAttempt(CalDavRequest& request, const std::atomic<bool>* stop) {
  EnsureCurlGlobalInit();
  std::string host = request.Host();
  std::string path = request.Path();
  std::string trustedHost = request.Host();
  const std::string body = request.Body();
  PassResult last;
  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    last = RunPass(request, host + path, body, trustedHost, stop);
    // Only a successful transfer updates the status. A failed last pass therefore keeps the status
    // of an earlier pass or attempt, or 0.
    if (last.ok) request.SetStatus(static_cast<int>(last.status));
    // After Stop, the last result is still parsed and completed below.
    if (stop && stop->load()) break;
    // Another pass only for a redirect the pass did not follow: a request
    // that completed (a PUT answered 201 after a followed 301) is never sent
    // again.
    if (!IsRedirect(last.status)) break;
    const std::string target = FindLocation(last.lastHeaders);
    if (target.empty() || pass == kMaxPasses) break;
    // An absolute Location replaces both host and path. One starting with "/" keeps the host and
    // replaces the path.
    if (target.find("http://") != std::string::npos || target.find("https://") != std::string::npos) {
      host = target;
      path.clear();
    } else if (target[0] == '/') {
      path = target;
    } else {
      // A relative reference resolves against the address it came from.
      std::string resolved;
      // Any other Location, such as "y", is resolved against finalUrl; the attempt stops passing
      // if that fails.
      if (!ResolveUrl(last.finalUrl, target, resolved)) break;
      host = resolved;
      path.clear();
    }
  }
  // Set only when a bootstrap redirect moved the trusted host. OnPrincipalFound relies on this to
  // switch hosts.
  request.SetRedirectedHost(trustedHost == request.Host() ? std::string() : trustedHost);
  // A truncated answer is never parsed, so a cut-off multistatus is reported as failure rather
  // than as a partial list.
  const bool parsed = last.truncated ? false : request.Parse(last.body);
  request.Complete(parsed);
  // Returning true ends the retries. That happens when the last transfer succeeded or any body
  // came back, so an attempt is retried only when it failed with nothing received.
  return last.ok || !last.body.empty();
}

// Both the object and the thread lambda hold State through shared_ptr, so a detached thread still
// has it. wake works as an auto-reset flag: the thread clears it after each wait.
struct CalDavRequestThread::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool wake = false;  // the auto-reset wake event
  std::deque<std::unique_ptr<CalDavRequest>> queue;
  std::atomic<bool> stop{false};
  bool exited = false;
  std::condition_variable exitedCv;
};

CalDavRequestThread::CalDavRequestThread(std::chrono::milliseconds retryDelay)
    : state_(std::make_shared<State>()), retryDelay_(retryDelay) {}

// Waits up to 5 s for the thread to leave its loop. A thread still inside a transfer after that is
// detached and finishes with its own State reference.
CalDavRequestThread::~CalDavRequestThread() {
  Stop();
  if (!thread_.joinable()) return;
  if (WaitStopped(std::chrono::seconds(5)))
    thread_.join();
  else
    thread_.detach();  // the state outlives us through the worker's reference
}

// A second Start while the thread exists does nothing. Requests posted before Start stay queued,
// because wake stays set until the thread first waits.
void CalDavRequestThread::Start() {
  if (thread_.joinable()) return;
  std::shared_ptr<State> state = state_;
  const auto delay = retryDelay_;
  thread_ = std::thread([state, delay] {
    DiagWrite("BVCalendar Start CalDavRequestThread\n");
    for (;;) {
      std::deque<std::unique_ptr<CalDavRequest>> taken;
      {
        std::unique_lock lock(state->mutex);
        // Returns at once if wake was set before waiting, so requests posted while earlier ones
        // ran are picked up on the next loop.
        state->cv.wait(lock, [&] { return state->wake; });
        state->wake = false;
        // After Stop the queue is left untouched, and its requests are destroyed with State
        // without running.
        if (!state->stop) taken.swap(state->queue);
      }
      if (state->stop) {
        DiagWrite("BVCalendar Exit CalDavRequestThread\n");
        break;
      }
      DiagWrite("BVCalendar CalDavRequestThread Handle Task\n");
      for (auto& request : taken) {
        // After each failed attempt, including the fourth, the thread waits retryDelay on
        // exitedCv. Stop notifies that variable, so it cuts the delay short.
        for (int attempt = 1; attempt <= kMaxAttempts && !state->stop; ++attempt) {
          if (RunCalDavAttempt(*request, &state->stop)) break;
          std::unique_lock lock(state->mutex);
          state->exitedCv.wait_for(lock, delay, [&] { return state->stop.load(); });
        }
        // Destroyed on the worker right after its last attempt; later requests in the batch are
        // dropped unrun if stopping.
        request.reset();
        if (state->stop) break;
      }
    }
    // exited is set under the mutex so the predicate in WaitStopped cannot miss it.
    std::lock_guard lock(state->mutex);
    state->exited = true;
    state->exitedCv.notify_all();
  });
}

// Null requests are ignored. Requests run in posting order on the worker thread.
void CalDavRequestThread::Post(std::unique_ptr<CalDavRequest> request) {
  if (!request) return;
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(request));
  state_->wake = true;
  state_->cv.notify_one();
}

void CalDavRequestThread::Stop() {
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->wake = true;
  state_->cv.notify_all();
  // Also wakes a thread sleeping between attempts.
  state_->exitedCv.notify_all();
}

// True once the thread has left its loop. A thread that was never started leaves exited false, so
// this waits the full timeout and returns false.
bool CalDavRequestThread::WaitStopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->exitedCv.wait_for(lock, timeout, [&] { return state_->exited; });
}

}  // namespace qv
