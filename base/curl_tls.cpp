#include "base/curl_tls.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace qv {
namespace {
std::mutex g_mutex;
std::string g_extraCa;
}  // namespace

void SetExtraCaBundle(const std::string& path) {
  std::lock_guard lock(g_mutex);
  g_extraCa = path;
}

std::string ExtraCaBundle() {
  if (const char* env = std::getenv("QUORVANE_CA_BUNDLE"); env && *env) return env;
  std::lock_guard lock(g_mutex);
  return g_extraCa;
}

void ApplyTlsPolicy(CURL* h) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string extra = ExtraCaBundle();
  if (!extra.empty()) {
    // libcurl takes one CA file; an extra one replaces the default path, so
    // the system store is kept through CURLOPT_CAPATH.
    curl_easy_setopt(h, CURLOPT_CAINFO, extra.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

}  // namespace qv
