#pragma once
// The private data and runtime folders of one account test (the socket of
// the message channel needs a runtime folder closed to others), with the
// cached paths and device identity forgotten. Returns the scratch folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "account/device_id_testing.h"
#include "platform/core/core_testing.h"
#include "platform/core/paths.h"

namespace qv::test {

inline std::filesystem::path MakeAccountScratch(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  ResetPathCacheForTests();
  UseDeviceSourcesForTesting(nullptr);
  return dir;
}

}  // namespace qv::test
