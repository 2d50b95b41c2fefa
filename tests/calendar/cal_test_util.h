/*
 * Helpers for the calendar tests: a uniquely named temporary folder that is removed with all its
 * contents when the object is destroyed, plus reading, writing and checking whole files in binary
 * mode.
 */
#pragma once
// Scratch folders and file helpers for the calendar tests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvcal-XXXXXX").string();
    // mkdtemp fills in the X's in place, which is why it gets the string's writable buffer.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so two objects never remove the same folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Reads the whole file unchanged in binary mode, so CR LF line ends survive.
  s << in.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

inline void WriteAll(const std::string& path, const std::string& data) {
  // trunc replaces whatever the file held before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace qv::test
