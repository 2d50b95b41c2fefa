/*
 * Stores one secret per port as a file in a private subfolder of the runtime folder, written
 * atomically with mode 0600. Reading accepts only a regular file of the effective user with no
 * group or other permission bits, 1 to kMaxSecretBytes long; calls give empty, false or nothing
 * when no private folder can be had.
 */
#include "platform/core/local_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/files.h"
#include "platform/core/paths.h"

namespace qv {

namespace {

constexpr size_t kMaxSecretBytes = 256;

std::string SecretFolder() {
  const std::string runtime = GetRuntimeFolder();
  if (runtime.empty()) return {};
  const std::string dir = runtime + "/quorvane";
  return EnsurePrivateFolder(dir) ? dir : std::string();
}

}  // namespace

std::string LocalSignInSecretPath(int port) {
  const std::string dir = SecretFolder();
  return dir.empty() ? std::string() : dir + "/local-sign-in-" + std::to_string(port);
}

bool WriteLocalSignInSecret(int port, const std::string& secret) {
  const std::string path = LocalSignInSecretPath(port);
  return !path.empty() && WriteFileAtomic(path, secret + "\n", 0600);
}

std::optional<std::string> ReadLocalSignInSecret(int port) {
  const std::string path = LocalSignInSecretPath(port);
  if (path.empty()) return std::nullopt;
  // O_NOFOLLOW: a link put in the file's place is not read through.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // O_NONBLOCK keeps open from waiting on a FIFO placed there; the S_ISREG test then rejects it.
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  // The checks use fstat on the open descriptor, so they judge the very file that is read; a short
  // read clears the text.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
      st.st_size > 0 && static_cast<size_t>(st.st_size) <= kMaxSecretBytes) {
    text.resize(static_cast<size_t>(st.st_size));
    if (read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) text.clear();
  }
  close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

void RemoveLocalSignInSecret(int port) {
  const std::string path = LocalSignInSecretPath(port);
  if (!path.empty()) RemoveFile(path);
}

}  // namespace qv
