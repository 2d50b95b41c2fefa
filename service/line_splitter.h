#pragma once
// Cuts a received byte stream into lines at each line feed. The line feed is
// removed; a carriage return before it stays, as the stream's consumers
// expect. Lines that arrive whole inside one block are handed out straight
// from that block; only a line that spans blocks is copied into the buffer.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Largest line (and largest unfinished tail) a peer can make us hold.
constexpr size_t kMaxStreamLine = 16u * 1024 * 1024;

class StreamLineSplitter {
 public:
  explicit StreamLineSplitter(size_t maxLine = kMaxStreamLine) : maxLine_(maxLine) {}

  // Feeds one block. onLine(std::string_view) is called for every complete
  // line and returns false to stop at once (the rest of the block is then
  // dropped). Returns false when stopped or when a line outgrows the cap; the
  // splitter is then spent and holds nothing.
  template <class OnLine>
  bool Feed(std::string_view block, OnLine&& onLine) {
    if (failed_) return false;
    const char* p = block.data();
    const char* end = p + block.size();
    if (!pending_.empty()) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const size_t take = static_cast<size_t>((nl ? nl : end) - p);
      if (pending_.size() + take > maxLine_) return Fail();
      pending_.append(p, take);
      if (!nl) return true;
      if (!onLine(std::string_view(pending_))) return Fail();
      pending_.clear();
      p = nl + 1;
    }
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        if (static_cast<size_t>(end - p) > maxLine_) return Fail();
        pending_.assign(p, static_cast<size_t>(end - p));
        return true;
      }
      if (static_cast<size_t>(nl - p) > maxLine_) return Fail();
      if (!onLine(std::string_view(p, static_cast<size_t>(nl - p)))) return Fail();
      p = nl + 1;
    }
    return true;
  }

  // The bytes after the last line feed (a final fragment).
  std::string TakeRest() { return std::move(pending_); }
  bool Failed() const { return failed_; }

 private:
  bool Fail() {
    failed_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
    return false;
  }

  size_t maxLine_;
  std::string pending_;
  bool failed_ = false;
};

// The text after "data: " when the line is an event data line with the blank;
// empty for every other line (separators, other fields, "data:" without it).
inline std::optional<std::string_view> DataLinePayload(std::string_view line) {
  constexpr std::string_view kPrefix = "data: ";
  if (line.size() < kPrefix.size() || line.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return line.substr(kPrefix.size());
}

}  // namespace qv
