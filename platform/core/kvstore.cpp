/*
 * Keeps string values under keys in one JSON object file; every call holds the mutex and rereads
 * the whole file, and writes and deletes save the changed object back atomically.
 */
#include "platform/core/kvstore.h"

#include <mutex>

#include "base/json.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"

namespace qv {
namespace {

std::mutex g_mutex;
constexpr size_t kMaxStateFile = 1 << 20;

std::string StatePath() { return GetDataFolder() + "/state.json"; }

Json LoadAll() {
  Json j;
  auto text = ReadFileLimited(StatePath(), kMaxStateFile);
  // A missing, oversized, unparsable or non-object file counts as empty, so the next write
  // replaces it.
  if (!text || !ParseJson(*text, j) || !j.is_object()) return Json::object();
  return j;
}

}  // namespace

std::optional<std::string> ReadStateValue(const std::string& key) {
  std::lock_guard lock(g_mutex);
  return JsonString(LoadAll(), key);
}

bool WriteStateValue(const std::string& key, const std::string& value) {
  std::lock_guard lock(g_mutex);
  Json j = LoadAll();
  j[key] = value;
  return WriteFileAtomic(StatePath(), WriteJson(j), 0600);
}

bool DeleteStateValue(const std::string& key) {
  std::lock_guard lock(g_mutex);
  Json j = LoadAll();
  // An absent key writes nothing and counts as success.
  if (!j.contains(key)) return true;
  j.erase(key);
  return WriteFileAtomic(StatePath(), WriteJson(j), 0600);
}

}  // namespace qv
