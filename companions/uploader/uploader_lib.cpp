// The upload library: stores one file in an S3-compatible object store with
// a PUT signed by AWS Signature Version 4 (libcurl's signer). Loaded at run
// time by the program; three C entry points with narrow strings, and an
// optional fourth for the extra CA file.
//
// libcurl is opened on the first upload (base/curl_loader.cpp), so loading
// this library at start-up costs neither libcurl nor its TLS stack.
#include <curl/curl.h>
#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "base/curl_tls.h"
#include "base/diag.h"

namespace {

std::mutex g_mutex;
std::string g_keyId;
std::string g_secret;

// Stores far bigger than a calendar file are refused rather than read.
constexpr std::streamsize kMaxUploadBytes = 64 << 20;

std::string Region() {
  const char* env = std::getenv("QUORVANE_UPLOAD_REGION");
  return env && *env ? env : "us-east-1";
}

std::string Sha256Hex(const std::string& data) {
  gchar* hex =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out = hex ? hex : "";
  g_free(hex);
  return out;
}

bool ReadFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamsize size = in.tellg();
  if (size < 0 || size > kMaxUploadBytes) return false;
  in.seekg(0);
  out.assign(static_cast<size_t>(size), '\0');
  return static_cast<bool>(in.read(out.data(), size));
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Init(const char* keyId, const char* secret) {
  std::lock_guard lock(g_mutex);
  g_keyId = keyId ? keyId : "";
  g_secret = secret ? secret : "";
  return g_keyId.empty() || g_secret.empty() ? -1 : 0;
}

__attribute__((visibility("default"))) void UnInit() {
  std::lock_guard lock(g_mutex);
  g_keyId.clear();
  g_secret.clear();
}

// The extra CA file of a self-hosted store ("" for none). The library has its
// own copy of the TLS settings, so the program hands its choice over.
__attribute__((visibility("default"))) void SetCaBundle(const char* path) { qv::SetExtraCaBundle(path ? path : ""); }

// 0 when the store took the file; otherwise the HTTP status, or -1 before
// any answer.
__attribute__((visibility("default"))) int Upload(const char* endpoint, const char* bucket, const char* key,
                                                  const char* path) {
  if (!endpoint || !*endpoint || !bucket || !*bucket || !key || !*key || !path) return -1;
  std::string keyId, secret;
  {
    std::lock_guard lock(g_mutex);
    keyId = g_keyId;
    secret = g_secret;
  }
  if (keyId.empty() || secret.empty()) return -1;
  std::string body;
  if (!ReadFile(path, body)) return -1;

  std::string url = endpoint;
  if (url.find("://") == std::string::npos) url = "https://" + url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  qv::EnsureCurlGlobalInit();
  CURL* h = curl_easy_init();
  if (!h) return -1;
  char* escapedKey = curl_easy_escape(h, key, 0);
  url += "/" + std::string(bucket) + "/" + (escapedKey ? escapedKey : "");
  if (escapedKey) curl_free(escapedKey);

  // Stores require the payload hash as a header; this libcurl's signer does
  // not add it, but signs it along with the other x-amz headers.
  const std::string hash = "x-amz-content-sha256: " + Sha256Hex(body);
  curl_slist* headers = curl_slist_append(nullptr, hash.c_str());
  headers = curl_slist_append(headers, "Content-Type: text/calendar; charset=utf-8");
  const std::string sigv4 = "aws:amz:" + Region() + ":s3";
  const std::string credentials = keyId + ":" + secret;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(h, CURLOPT_USERPWD, credentials.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  qv::ApplyTlsPolicy(h);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    qv::Diag("Quorvane upload failed: %s\n", curl_easy_strerror(rc));
    return -1;
  }
  return status >= 200 && status < 300 ? 0 : static_cast<int>(status);
}

}  // extern "C"
