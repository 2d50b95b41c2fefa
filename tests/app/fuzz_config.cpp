// The configuration loader on arbitrary file content: it must not crash, and
// whatever it makes of the file, the next save must write valid JSON.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/config_manager.h"
#include "base/json.h"
#include "platform/core/files.h"
#include "platform/core/secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qv-fuzz-config-" + std::to_string(getpid()) + ".ini";
  static bool once = [] {
    qv::SetSecretStore(qv::MakeMemorySecretStore());
    return true;
  }();
  (void)once;
  if (!qv::WriteFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  qv::ConfigManager config;
  config.SetFilePath(path);
  config.Load();
  qv::Json j;
  if (!qv::ParseJson(config.Serialize(), j)) std::abort();
  return 0;
}
