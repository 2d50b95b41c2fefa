#pragma once
// The program's side of the upload library: loads it from the executable's
// folder, hands it the store's keys and runs each upload on a thread of its
// own. One object per process, made by main.
#include <mutex>
#include <string>

namespace qv {

// Where and as whom uploads go. Settings: QUORVANE_UPLOAD_* variables win,
// then the state values, then the build defaults; the secret comes from the
// secret store ("upload"/"secret") unless QUORVANE_UPLOAD_SECRET is set.
struct UploaderSettings {
  std::string keyId;
  std::string secret;
  std::string endpoint;
  std::string bucket;
};
UploaderSettings ResolveUploaderSettings();

// File name of the library in the executable's folder.
constexpr char kUploaderLibrary[] = "quorvane_uploader.so";

class Uploader {
 public:
  explicit Uploader(UploaderSettings settings, std::string libraryFolder);
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // Loads the library and calls Init with the keys. Without keys, or with a
  // missing library or entry point, it stays uninitialised (silently).
  bool InitUploader();
  void ReleaseUploader();
  bool IsInitialised() const;
  // Starts one upload thread and returns at once; skipped when not
  // initialised. The outcome is only written to the diagnostics.
  void UploadCalendar(const std::string& path, const std::string& objectKey);
  // Runs one upload on the calling thread: 0 on success (tests, benches).
  int UploadNow(const std::string& path, const std::string& objectKey);

 private:
  using InitFn = int (*)(const char*, const char*);
  using UnInitFn = void (*)();
  using UploadFn = int (*)(const char*, const char*, const char*, const char*);
  using SetCaFn = void (*)(const char*);

  UploaderSettings settings_;
  std::string folder_;
  mutable std::mutex mutex_;
  bool initialised_ = false;
  InitFn init_ = nullptr;
  UnInitFn unInit_ = nullptr;
  UploadFn upload_ = nullptr;
  SetCaFn setCa_ = nullptr;  // optional: an older library has none
};

}  // namespace qv
