/*
 * Works out the program's folders from the XDG environment variables with home-folder fallbacks,
 * and creates folders only the current user may use. GetDataFolder builds its path once under the
 * mutex and caches it until ResetPathCacheForTests clears it; the runtime folder falls back to a
 * private folder under the cache home when XDG_RUNTIME_DIR is unset or relative.
 */
#include "platform/core/paths.h"
#include "platform/core/core_testing.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace qv {
namespace {

std::mutex g_mutex;
std::string g_dataFolder;

std::string HomeFolder() {
  // HOME wins even when it differs from the password entry; an empty HOME falls through to
  // getpwuid, and /tmp is the last resort.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // The XDG rules say relative values are invalid and must be ignored.
  return (v && v[0] == '/') ? std::string(v) : fallback;
}

}  // namespace

bool CreateDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string p = path;
  if (p.back() != '/') p.push_back('/');
  // Walks each prefix ending at a slash, skipping a leading one: for "/a/b" it checks "/a", then
  // "/a/b". An existing non-folder stops it; EEXIST covers another process creating the folder
  // meanwhile.
  for (size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1)) {
    const std::string prefix = p.substr(0, pos);
    struct stat st {};
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsurePrivateFolder(const std::string& path) {
  if (!CreateDirectories(path, 0700)) return false;
  struct stat st {};
  // lstat: a link planted in the folder's place is not followed.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // A folder of ours that others could reach is tightened to 0700 rather than refused; only a
  // failed chmod fails.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string GetDataFolder() {
  std::lock_guard lock(g_mutex);
  if (g_dataFolder.empty()) {
    g_dataFolder = GetXdgDataHome() + "/Quorvane";
    // Settings, the account picture and the user file live here.
    EnsurePrivateFolder(g_dataFolder);
  }
  return g_dataFolder;
}

void ResetPathCacheForTests() {
  std::lock_guard lock(g_mutex);
  g_dataFolder.clear();
}

std::string GetTempFolder() {
  std::string t = EnvOr("TMPDIR", "/tmp");
  // The returned folder always ends with a slash.
  if (t.back() != '/') t.push_back('/');
  return t;
}

std::string GetExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the length n; a failure gives
  // an empty path.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string GetExecutableFolder() {
  std::string p = GetExecutablePath();
  const size_t slash = p.rfind('/');
  // With no slash at all it falls back to "./"; otherwise the result keeps its trailing slash.
  return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
}

std::string GetRuntimeFolder() {
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && r[0] == '/') return r;
  // Under the user's own home, where no other user can create it first.
  const std::string f = GetCacheHome() + "/quorvane-runtime";
  return EnsurePrivateFolder(f) ? f : std::string();
}

std::string GetCacheHome() { return EnvOr("XDG_CACHE_HOME", HomeFolder() + "/.cache"); }

std::string GetConfigHome() { return EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config"); }

std::string GetXdgDataHome() { return EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share"); }

}  // namespace qv
