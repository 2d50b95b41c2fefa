// Saving the default configuration (serialise + atomic write + fsync).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app/config_manager.h"
#include "base/json.h"
#include "platform/core/secrets.h"

static void BM_SerializeDefaults(benchmark::State& state) {
  // An in-memory secret store is installed before the ConfigManager is built, and the loop times
  // only Serialize of its default settings.
  qv::SetSecretStore(qv::MakeMemorySecretStore());
  qv::ConfigManager c;
  for (auto _ : state) benchmark::DoNotOptimize(c.Serialize());
}
BENCHMARK(BM_SerializeDefaults);

// Peer: nlohmann's own compact dump of the same document.
static void BM_NlohmannDumpDefaults(benchmark::State& state) {
  qv::SetSecretStore(qv::MakeMemorySecretStore());
  qv::ConfigManager c;
  qv::Json j;
  // Parsing happens once before the loop, so only nlohmann's dump is timed.
  qv::ParseJson(c.Serialize(), j);
  for (auto _ : state) benchmark::DoNotOptimize(j.dump());
}
BENCHMARK(BM_NlohmannDumpDefaults);

static void BM_SaveDefaults(benchmark::State& state) {
  qv::SetSecretStore(qv::MakeMemorySecretStore());
  qv::ConfigManager c;
  // The process id in the file name keeps concurrent runs off one file. The file is unlinked after
  // the loop.
  c.SetFilePath("/tmp/qv-bench-config-" + std::to_string(getpid()) + ".ini");
  for (auto _ : state) benchmark::DoNotOptimize(c.Save());
  unlink(c.FilePath().c_str());
}
BENCHMARK(BM_SaveDefaults)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
