/*
 * Converts Frame values to the 28-byte big-endian header plus data and back. EncodeFrame builds a
 * whole frame in one call; FrameDecoder gathers bytes across Feed calls in one buffer, with start_
 * marking where unread data begins, and each Next call returns one complete frame.
 */
#include "platform/channel/frame.h"

namespace qv::channel {
namespace {

// Most significant byte first: PutBE(out, 0x0102, 4) appends 00 00 01 02, which GetBE(p, 4) reads
// back as 0x0102.
void PutBE(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t GetBE(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

bool KnownKind(uint8_t k) { return k >= 1 && k <= 3; }

}  // namespace

std::string EncodeFrame(const Frame& frame) {
  if (frame.data.size() > kMaxFrameData) return {};
  std::string out;
  out.reserve(kFrameHeaderSize + frame.data.size());
  out += "QV";
  out.push_back(static_cast<char>(frame.kind));
  out.push_back(0);
  PutBE(out, frame.seq, 4);
  PutBE(out, frame.target, 8);
  PutBE(out, frame.value, 8);
  PutBE(out, frame.data.size(), 4);
  out += frame.data;
  return out;
}

void FrameDecoder::Feed(std::string_view bytes) {
  if (failed_) return;
  // Drop what was consumed before growing, so the buffer holds at most one
  // partial frame plus the new bytes.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

FrameDecoder::Status FrameDecoder::Next(Frame& out) {
  if (failed_) return Status::kError;
  const size_t avail = buffer_.size() - start_;
  if (avail < kFrameHeaderSize) return Status::kNeedMore;
  const char* p = buffer_.data() + start_;
  const auto kind = static_cast<uint8_t>(p[2]);
  const uint64_t length = GetBE(p + 24, 4);
  // The header is checked before the decoder waits for data, so a length over kMaxFrameData, or
  // any data on a kPost or kAck, fails at once instead of being buffered.
  if (p[0] != 'Q' || p[1] != 'V' || !KnownKind(kind) || p[3] != 0 || length > kMaxFrameData ||
      (kind != static_cast<uint8_t>(FrameKind::kCopyData) && length != 0)) {
    failed_ = true;
    buffer_.clear();
    start_ = 0;
    return Status::kError;
  }
  // Example: a kCopyData header with length 5 needs 33 bytes available; with 30 the call asks for
  // more and start_ stays where it is.
  if (avail < kFrameHeaderSize + length) return Status::kNeedMore;
  out.kind = static_cast<FrameKind>(kind);
  out.seq = static_cast<uint32_t>(GetBE(p + 4, 4));
  out.target = GetBE(p + 8, 8);
  out.value = GetBE(p + 16, 8);
  out.data.assign(p + kFrameHeaderSize, length);
  start_ += kFrameHeaderSize + length;
  // Once everything is consumed, the buffer is emptied here, so the next Feed has nothing to
  // erase.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Status::kFrame;
}

}  // namespace qv::channel
