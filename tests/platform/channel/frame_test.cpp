#include "platform/channel/frame.h"

#include <gtest/gtest.h>

namespace qv::channel {
namespace {

Frame Make(FrameKind kind, uint32_t seq, uint64_t target, uint64_t value, std::string data) {
  Frame f;
  f.kind = kind;
  f.seq = seq;
  f.target = target;
  f.value = value;
  f.data = std::move(data);
  return f;
}

TEST(FrameTest, RoundTripsWhetherFedWholeOrByteByByte) {
  const Frame a = Make(FrameKind::kCopyData, 7, 0x1234567890ULL, 0, "{\"type\":\"language\"}");
  const Frame b = Make(FrameKind::kPost, 8, 4096, 21024, "");
  const Frame c = Make(FrameKind::kAck, 7, 0, 1, "");
  const std::string wire = EncodeFrame(a) + EncodeFrame(b) + EncodeFrame(c);
  for (size_t chunk : {wire.size(), size_t{1}, size_t{5}}) {
    FrameDecoder d;
    std::vector<Frame> got;
    for (size_t off = 0; off < wire.size(); off += chunk) {
      d.Feed(std::string_view(wire).substr(off, chunk));
      Frame f;
      while (d.Next(f) == FrameDecoder::Status::kFrame) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 3u) << "chunk " << chunk;
    EXPECT_EQ(got[0].data, a.data);
    EXPECT_EQ(got[0].target, a.target);
    EXPECT_EQ(got[0].seq, 7u);
    EXPECT_EQ(got[1].kind, FrameKind::kPost);
    EXPECT_EQ(got[1].value, 21024u);
    EXPECT_EQ(got[2].kind, FrameKind::kAck);
    EXPECT_EQ(d.Buffered(), 0u);
  }
}

TEST(FrameTest, RefusesBrokenHeadersAndOversizedData) {
  std::string goodPost = EncodeFrame(Make(FrameKind::kPost, 1, 0, 16, ""));
  std::string badMagic = goodPost;
  badMagic[0] = 'X';
  std::string badKind = goodPost;
  badKind[2] = 9;
  std::string postWithData = goodPost;
  postWithData[27] = 1;  // a post carries no data
  postWithData += "x";
  std::string huge = EncodeFrame(Make(FrameKind::kCopyData, 1, 0, 0, ""));
  huge[24] = 0x7F;  // length far over the cap, with no data following
  for (const std::string& wire : {badMagic, badKind, postWithData, huge}) {
    FrameDecoder d;
    d.Feed(wire);
    Frame f;
    EXPECT_EQ(d.Next(f), FrameDecoder::Status::kError);
    d.Feed(goodPost);  // no resynchronising after an error
    EXPECT_EQ(d.Next(f), FrameDecoder::Status::kError);
  }
  EXPECT_TRUE(EncodeFrame(Make(FrameKind::kCopyData, 1, 0, 0, std::string(kMaxFrameData + 1, 'a'))).empty());
}

}  // namespace
}  // namespace qv::channel
