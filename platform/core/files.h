#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace qv {

// Whole file, or empty when missing, unreadable or larger than maxBytes.
std::optional<std::string> ReadFileLimited(const std::string& path, size_t maxBytes);
// Writes a temporary file beside path, flushes it to disk and renames it over
// path, so a crash leaves either the old or the new file, never a torn one.
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode = 0600);
bool FileExists(const std::string& path);
long long FileSize(const std::string& path);  // -1 when missing
bool RemoveFile(const std::string& path);

}  // namespace qv
