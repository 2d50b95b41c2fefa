/*
 * Small POSIX file helpers: a size-capped read of a regular file, an all-or-nothing write through
 * a temporary file renamed over the target, and stat and unlink wrappers. An atomic test hook can
 * cut the atomic write short to exercise its failure path.
 */
#include "platform/core/files.h"
#include "platform/core/core_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace qv {
namespace {
// Negative means no simulated failure.
std::atomic<long long> g_failAfter{-1};
}

void SetWriteFailureForTests(long long afterBytes) { g_failAfter = afterBytes; }

std::optional<std::string> ReadFileLimited(const std::string& path, size_t maxBytes) {
  // Non-blocking so a FIFO planted under the name cannot hang us in open().
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The size is checked before any read, so a large file is refused without reading; FIFOs,
  // devices and directories are refused as well.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    close(fd);
    return std::nullopt;
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // The file grew after fstat; it is refused instead of returning more than maxBytes.
    if (data.size() + static_cast<size_t>(n) > maxBytes) {  // grew while we read
      close(fd);
      return std::nullopt;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode) {
  std::random_device rd;
  // The pid and random suffix give concurrent writers different names; O_EXCL makes open fail, and
  // the write return false, if the name already exists.
  const std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000);
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  fchmod(fd, mode);  // umask must not widen or narrow what we ask for
  size_t limit = data.size();
  const long long failAfter = g_failAfter.load();
  const bool simulateFailure = failAfter >= 0;
  // Example: failAfter 10 with 100 bytes writes 10 bytes, then the forced failure below removes
  // the temporary file and leaves the target untouched; failAfter 0 writes nothing and still
  // fails.
  if (simulateFailure && static_cast<size_t>(failAfter) < limit) limit = static_cast<size_t>(failAfter);
  size_t done = 0;
  bool ok = true;
  while (done < limit) {
    const ssize_t n = write(fd, data.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (simulateFailure) ok = false;
  // fsync before the rename, so the new name never points at data not yet on disk.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  // rename replaces the target in one step, so readers see the old or the new content, never part
  // of it; on any failure the temporary file is removed and the old file stays.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  // -1 when the path cannot be stat'ed.
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace qv
