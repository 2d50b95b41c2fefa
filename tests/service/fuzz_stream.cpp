// The stream line splitter fed the same bytes in two different block
// layouts must hand out the same lines and tail; every data line's chunk
// text must be readable without a crash.
#include <cstdlib>
#include <string>
#include <vector>

#include "service/line_splitter.h"
#include "service/service_api.h"

namespace {

std::vector<std::string> Lines(std::string_view data, size_t step, std::string& rest, bool& ok) {
  qv::StreamLineSplitter s(4096);
  std::vector<std::string> lines;
  ok = true;
  for (size_t i = 0; i < data.size() && ok; i += step)
    ok = s.Feed(data.substr(i, step), [&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    });
  rest = s.TakeRest();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 17;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string restA, restB;
  bool okA, okB;
  const auto a = Lines(text, text.size() + 1, restA, okA);
  const auto b = Lines(text, step, restB, okB);
  if (okA != okB) std::abort();
  if (okA && (a != b || restA != restB)) std::abort();
  for (const auto& line : b) {
    if (line.find('\n') != std::string::npos) std::abort();
    if (auto payload = qv::DataLinePayload(line)) (void)qv::ChunkText(*payload);
  }
  return 0;
}
