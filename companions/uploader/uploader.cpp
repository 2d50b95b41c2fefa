/*
 * Resolves the upload settings and drives an upload library loaded at run time with dlopen.
 * InitUploader loads the library under the mutex and keeps its entry points. UploadNow copies the
 * upload entry under the same mutex but runs the upload outside it, so the lock is held only
 * briefly. InitUploader must succeed first; until then UploadCalendar does nothing and UploadNow
 * returns -1.
 */
#include "companions/uploader/uploader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <thread>

#include "base/curl_tls.h"
#include "base/diag.h"
#include "platform/core/kvstore.h"
#include "platform/core/secrets.h"

#ifndef QUORVANE_UPLOAD_ENDPOINT
// With an empty endpoint InitUploader refuses to load, unless the variable or the state value
// supplies one.
#define QUORVANE_UPLOAD_ENDPOINT ""
#endif
#ifndef QUORVANE_UPLOAD_BUCKET
#define QUORVANE_UPLOAD_BUCKET "quorvane-ics"
#endif

namespace qv {
namespace {

// An empty variable or an empty state value counts as unset. For example,
// QUORVANE_UPLOAD_BUCKET="" with no state value gives the build default.
std::string Setting(const char* env, const char* stateKey, const char* fallback) {
  if (const char* v = std::getenv(env); v && *v) return v;
  if (auto v = ReadStateValue(stateKey); v && !v->empty()) return *v;
  return fallback;
}

}  // namespace

UploaderSettings ResolveUploaderSettings() {
  UploaderSettings s;
  s.keyId = Setting("QUORVANE_UPLOAD_KEY_ID", "upload_key_id", "");
  if (const char* v = std::getenv("QUORVANE_UPLOAD_SECRET"); v && *v) {
    s.secret = v;
  } else if (!s.keyId.empty()) {
    // Only asked when a key is configured: no D-Bus round trip otherwise.
    s.secret = GetSecretStore().Lookup("upload", "secret").value_or("");
  }
  s.endpoint = Setting("QUORVANE_UPLOAD_ENDPOINT", "upload_endpoint", QUORVANE_UPLOAD_ENDPOINT);
  s.bucket = Setting("QUORVANE_UPLOAD_BUCKET", "upload_bucket", QUORVANE_UPLOAD_BUCKET);
  return s;
}

Uploader::Uploader(UploaderSettings settings, std::string libraryFolder)
    : settings_(std::move(settings)), folder_(std::move(libraryFolder)) {}

// After a success, later calls return true without loading again. Init, UnInit and Upload must all
// resolve, while SetCaBundle may be missing and then stays null.
bool Uploader::InitUploader() {
  std::lock_guard lock(mutex_);
  if (initialised_) return true;
  if (settings_.keyId.empty() || settings_.secret.empty() || settings_.endpoint.empty()) return false;
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kUploaderLibrary;
  // Kept loaded for the rest of the process: a detached upload may still run.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto init = reinterpret_cast<InitFn>(dlsym(lib, "Init"));
  auto unInit = reinterpret_cast<UnInitFn>(dlsym(lib, "UnInit"));
  auto upload = reinterpret_cast<UploadFn>(dlsym(lib, "Upload"));
  if (!init || !unInit || !upload) return false;
  init(settings_.keyId.c_str(), settings_.secret.c_str());
  setCa_ = reinterpret_cast<SetCaFn>(dlsym(lib, "SetCaBundle"));
  init_ = init;
  unInit_ = unInit;
  upload_ = upload;
  initialised_ = true;
  return true;
}

// Calls UnInit but leaves the library loaded. A later InitUploader opens it and calls Init again.
void Uploader::ReleaseUploader() {
  std::lock_guard lock(mutex_);
  if (!initialised_) return;
  unInit_();
  initialised_ = false;
}

bool Uploader::IsInitialised() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

// Returns -1 when not initialised, otherwise the library's own code. settings_ is set only by the
// constructor, so reading it after unlocking is consistent.
int Uploader::UploadNow(const std::string& path, const std::string& objectKey) {
  UploadFn upload = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!initialised_) return -1;
    upload = upload_;
    // The "ca_bundle" setting as it is now (the library keeps its own copy).
    if (setCa_) setCa_(ExtraCaBundle().c_str());
  }
  const int rc = upload(settings_.endpoint.c_str(), settings_.bucket.c_str(), objectKey.c_str(), path.c_str());
  if (rc == 0) DiagWrite("Quorvane 上传成功\n");
  return rc;
}

// UploadNow checks again inside the thread, since a release may come between the two checks.
void Uploader::UploadCalendar(const std::string& path, const std::string& objectKey) {
  if (!IsInitialised()) return;
  // Workers are never joined; the thread holds copies of what it needs and
  // the process-lived uploader.
  std::thread([this, path, objectKey] { UploadNow(path, objectKey); }).detach();
}

}  // namespace qv
