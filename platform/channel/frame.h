#pragma once
// Wire framing of the message channel. Every frame is a fixed 28-byte header
// followed by its data:
//   "QV" | kind (1) | 0 (1) | seq (4) | target (8) | value (8) | length (4)
// in network byte order. The data is capped so a hostile peer cannot make us
// allocate without bound; a frame that breaks any rule ends the connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::channel {

enum class FrameKind : uint8_t {
  kCopyData = 1,  // value: dwData; data: the message text. Answered by kAck.
  kPost = 2,      // value: message number; no data, no answer.
  kAck = 3,       // seq: the frame taken; value: 1 delivered, 0 refused.
};

constexpr size_t kFrameHeaderSize = 28;
constexpr size_t kMaxFrameData = 1 << 20;

struct Frame {
  FrameKind kind = FrameKind::kCopyData;
  uint32_t seq = 0;
  uint64_t target = 0;  // a window of the receiver; 0 is its listening window
  uint64_t value = 0;
  std::string data;
};

// Empty when the frame's data is over the cap.
std::string EncodeFrame(const Frame& frame);

// Incremental reader: feed bytes as they arrive, take frames out with Next.
class FrameDecoder {
 public:
  enum class Status { kNeedMore, kFrame, kError };
  void Feed(std::string_view bytes);
  // kError is final: the stream cannot be resynchronised.
  Status Next(Frame& out);
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

}  // namespace qv::channel
