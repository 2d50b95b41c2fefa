// Feeds arbitrary bytes to the frame reader in uneven pieces; every frame it
// yields must encode back to a frame it reads again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/channel/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::channel;
  FrameDecoder d;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t off = 0;
  size_t step = size ? (data[0] % 13) + 1 : 1;
  while (off < all.size()) {
    d.Feed(all.substr(off, step));
    off += step;
    Frame f;
    FrameDecoder::Status st;
    while ((st = d.Next(f)) == FrameDecoder::Status::kFrame) {
      FrameDecoder again;
      again.Feed(EncodeFrame(f));
      Frame g;
      if (again.Next(g) != FrameDecoder::Status::kFrame || g.data != f.data || g.seq != f.seq || g.target != f.target ||
          g.value != f.value || g.kind != f.kind) {
        std::abort();
      }
    }
    if (st == FrameDecoder::Status::kError) break;
  }
  return 0;
}
