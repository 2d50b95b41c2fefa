// Stream line splitting throughput: our splitter against the plain
// find-and-erase splitter most code would write, on the same bytes in the
// same run, fed in the 16 KB blocks libcurl hands over. Also the work done
// per posted chunk (split, post to the main window's queue, read it back).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/core/queue_sink.h"
#include "service/line_splitter.h"
#include "service/service_api.h"

namespace {

constexpr size_t kBlock = 16 * 1024;

std::string EventStream(size_t bytes, size_t lineLength) {
  std::string s;
  std::string content(lineLength, 'x');
  const std::string line = "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
  while (s.size() < bytes) s += line;
  return s;
}

const std::string& Stream(int kind) {
  static const std::string small = EventStream(8u << 20, 40);          // typical reply pieces
  static const std::string large = EventStream(8u << 20, 256 * 1024);  // lines spanning many blocks
  return kind == 0 ? small : large;
}

template <class F>
void Blocks(const std::string& s, F&& feed) {
  for (size_t i = 0; i < s.size(); i += kBlock) feed(std::string_view(s).substr(i, kBlock));
}

void BM_Splitter(benchmark::State& state) {
  const std::string& s = Stream(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qv::StreamLineSplitter splitter;
    size_t data = 0;
    Blocks(s, [&](std::string_view b) {
      splitter.Feed(b, [&](std::string_view line) {
        if (auto p = qv::DataLinePayload(line)) data += p->size();
        return true;
      });
    });
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// The peer: append, find the first line feed from the start, copy, erase.
void BM_NaiveFindErase(benchmark::State& state) {
  const std::string& s = Stream(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string buffer;
    size_t data = 0;
    Blocks(s, [&](std::string_view b) {
      buffer.append(b);
      size_t pos;
      while ((pos = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, pos);
        buffer.erase(0, pos + 1);
        if (line.size() >= 6 && line.compare(0, 6, "data: ") == 0) data += line.size() - 6;
      }
    });
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_Splitter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveFindErase)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Everything a chunk costs besides the 50 ms pacing: cut it out, post it to
// the main window, take it from the queue and read its text.
void BM_ChunkDelivery(benchmark::State& state) {
  qv::QueueSink sink;
  const std::string event = EventStream(1, 40);
  size_t chunks = 0;
  for (auto _ : state) {
    qv::StreamLineSplitter splitter;
    splitter.Feed(event, [&](std::string_view line) {
      if (auto p = qv::DataLinePayload(line))
        qv::PostPiece<qv::WM_USER_TRANSLATE>(sink.Handle(), std::string(*p), 0, 0);
      return true;
    });
    auto m = sink.Pop();
    benchmark::DoNotOptimize(qv::ChunkText(*qv::PeekPiece<qv::WM_USER_TRANSLATE>(*m)));
    ++chunks;
  }
  state.SetItemsProcessed(static_cast<int64_t>(chunks));
}
BENCHMARK(BM_ChunkDelivery)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
