// The reference service against its upstream, side by side:
// - the latency each streamed piece gains by passing through the service
//   (a reader on the upstream directly, then through the service);
// - 20 streams at once: the longest gap between two pieces of any stream,
//   against the upstream's own pace;
// - resident memory of the real executable when idle, and after its first
//   OCR call (which opens Tesseract), against the 15 MB budget.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/curl_tls.h"
#include "base/json.h"
#include "companions/service/server.h"
#include "tests/service/fake_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The upstream handler and Reader run in the same process and share this steady clock. A piece's
// send stamp and its receive time can therefore be subtracted directly.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Each stream therefore lasts at least 100 * 2 ms = 200 ms.
constexpr int kPieces = 100;
constexpr auto kPace = 2ms;

// An upstream that streams kPieces pieces, kPace apart, each carrying the
// time it was sent.
struct Upstream {
  qv::test::FakeServer server;
  Upstream() {
    server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      // A single provider call writes the whole stream. If a write fails, for example because the
      // reader has gone, returning false ends the stream early.
      res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < kPieces; ++i) {
          // The piece's content is its send time in decimal nanoseconds, which Reader reads back
          // with stoll.
          qv::Json chunk = {
              {"choices", qv::Json::array({qv::Json{{"delta", {{"content", std::to_string(NowNs())}}}}})}};
          // The blank line that ends each event reaches Reader as an empty line, which it skips
          // because it lacks the "data: " prefix.
          const std::string line = "data: " + chunk.dump() + "\n\n";
          if (!sink.write(line.data(), line.size())) return false;
          std::this_thread::sleep_for(kPace);
        }
        // done() ends the chunked response, so the reader's curl_easy_perform can return.
        sink.done();
        return true;
      });
    });
    server.Start();
  }
};

// An in-process service on its own thread. Bind runs before the thread starts, so Port() is
// already known when the constructor returns.
struct Service {
  std::unique_ptr<qv::svc::Server> server;
  std::thread thread;
  explicit Service(const std::string& upstreamUrl) {
    qv::svc::ServiceConfig c;
    // Port 0 lets the system pick a free port, which Url reads back through Port().
    c.port = 0;
    c.requireSignIn = false;
    // The only upstream points at the fake upstream's /v1, with model "m", the same model
    // kChatBody asks for.
    c.upstreams.push_back({"bench", upstreamUrl, "m", ""});
    std::string error, promptError;
    auto store = qv::svc::OpenSqliteAccountStore(":memory:", error);
    server = std::make_unique<qv::svc::Server>(c, qv::svc::LoadPrompts("", promptError), std::move(store));
    // A failed bind throws out of the constructor, so no timing runs against a server that is not
    // listening.
    if (!server->Bind(error)) throw std::runtime_error(error);
    thread = std::thread([this] { server->Run(); });
  }
  ~Service() {
    // Stop comes before join, because join waits for Run to return on the server thread.
    server->Stop();
    thread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server->Port()) + path; }
};

// Reads a stream and records, per piece, receive time minus send time and
// the gap since the previous piece.
struct Reader {
  std::string pending;
  std::vector<int64_t> latencies, gaps;
  int64_t last = 0;
  // curl hands over bytes in arbitrary pieces. They collect in pending, and only complete lines
  // are taken out, so a partial line waits for the next call. Returning size * n tells curl that
  // every byte was taken.
  static size_t OnData(char* data, size_t size, size_t n, void* user) {
    auto& r = *static_cast<Reader*>(user);
    r.pending.append(data, size * n);
    size_t nl;
    while ((nl = r.pending.find('\n')) != std::string::npos) {
      const std::string line = r.pending.substr(0, nl);
      r.pending.erase(0, nl + 1);
      if (line.rfind("data: ", 0) != 0) continue;
      // The receive time is read before parsing, so parse cost is not counted as latency.
      const int64_t now = NowNs();
      qv::Json doc;
      if (!qv::ParseJson(line.substr(6), doc)) continue;
      const std::string sent = doc["choices"][0]["delta"].value("content", "0");
      r.latencies.push_back(now - std::stoll(sent));
      // last == 0 means no piece has arrived yet, so gaps start with the second piece.
      if (r.last) r.gaps.push_back(now - r.last);
      r.last = now;
    }
    return size * n;
  }
  // Blocks until the stream ends, and collects every piece into this Reader.
  void Run(const std::string& url, const std::string& body) {
    qv::EnsureCurlGlobalInit();
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
  }
  double MeanLatencyUs() const {
    double s = 0;
    for (int64_t l : latencies) s += static_cast<double>(l);
    // Gives 0 when no piece arrived.
    return latencies.empty() ? 0 : s / static_cast<double>(latencies.size()) / 1000.0;
  }
  double MaxGapMs() const {
    int64_t m = 0;
    for (int64_t g : gaps) m = std::max(m, g);
    // Gives 0 with fewer than two pieces.
    return static_cast<double>(m) / 1e6;
  }
};

const std::string kChatBody = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"x"}]})";

// Each iteration reads one stream directly and then one through the service, one after the other
// so the two never compete. Example: direct 150 µs and through 400 µs give added_us 250 and ratio
// about 2.67.
void BM_PieceLatency(benchmark::State& state) {
  Upstream upstream;
  Service service(upstream.server.Url("/v1"));
  double direct = 0, through = 0;
  int runs = 0;
  for (auto _ : state) {
    Reader a, b;
    a.Run(upstream.server.Url("/v1/chat/completions"), kChatBody);
    b.Run(service.Url("/1.0/translate/text?stream=1&ch="), "hello");
    direct += a.MeanLatencyUs();
    through += b.MeanLatencyUs();
    ++runs;
    // A service stream that delivers fewer than kPieces pieces marks the run as failed.
    if (b.latencies.size() != kPieces) state.SkipWithError("pieces lost");
  }
  state.counters["direct_us"] = direct / runs;
  state.counters["service_us"] = through / runs;
  state.counters["added_us"] = (through - direct) / runs;
  state.counters["ratio"] = direct > 0 ? through / direct : 0;
}
BENCHMARK(BM_PieceLatency)->Iterations(5)->Unit(benchmark::kMillisecond);

// Twenty readers run at once, and worst keeps the largest gap over every reader and iteration.
// Example: a worst gap of 6 ms against a 2 ms pace gives gap_over_pace 3. With nothing lost,
// pieces ends at 3 * 20 * 100 = 6000.
void BM_TwentyStreams(benchmark::State& state) {
  Upstream upstream;
  Service service(upstream.server.Url("/v1"));
  double worst = 0;
  size_t pieces = 0;
  for (auto _ : state) {
    std::vector<Reader> readers(20);
    std::vector<std::thread> threads;
    const bool direct = state.range(0) == 0;
    for (auto& r : readers)
      threads.emplace_back([&r, &service, &upstream, direct] {
        if (direct)
          r.Run(upstream.server.Url("/v1/chat/completions"), kChatBody);
        else
          r.Run(service.Url("/1.0/translate/text?stream=1&ch="), "hello");
      });
    for (auto& t : threads) t.join();
    for (auto& r : readers) {
      worst = std::max(worst, r.MaxGapMs());
      pieces += r.latencies.size();
    }
  }
  const double pace = std::chrono::duration<double, std::milli>(kPace).count();
  state.counters["max_gap_ms"] = worst;
  state.counters["pace_ms"] = pace;
  state.counters["gap_over_pace"] = worst / pace;
  state.counters["pieces"] = static_cast<double>(pieces);
}
// Argument 0: the 20 readers on the upstream itself (the peer); 1: through the service.
BENCHMARK(BM_TwentyStreams)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Reads the VmRSS line of /proc/<pid>/status in kB. stol skips the spaces after the label and
// stops at " kB". Returns -1 when no such line is found.
long RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The real executable: idle after start, then after one OCR call.
void BM_IdleMemory(benchmark::State& state) {
  // A directory per run that holds the child's config and data. It is removed after all
  // iterations.
  const std::string dir = "/tmp/qv-service-bench-" + std::to_string(getpid());
  for (auto _ : state) {
    const pid_t pid = fork();
    // In the child: exec the service with its XDG directories inside dir. The child exits with 127
    // if exec returns.
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
      execl(QUORVANE_BINARY_DIR "/bin/quorvane-service", "quorvane-service", "--listen", "127.0.0.1:47390", nullptr);
      _exit(127);
    }
    // Idle memory is taken one second after start.
    std::this_thread::sleep_for(1s);
    const long idle = RssKb(pid);
    httplib::Client cli("127.0.0.1", 47390);
    auto signup =
        cli.Post("/1.0/user/signup/email", R"({"email":"b@example.com","password":"bench-pass"})", "application/json");
    const long afterSignUp = RssKb(pid);
    std::string token;
    // The "out" field holds JSON encoded as a string, so it is parsed a second time to reach the
    // token.
    if (signup) token = qv::Json::parse(qv::Json::parse(signup->body)["out"].get<std::string>())["token"];
    auto config = cli.Get("/1.0/ocr/config", {{"Authorization", token}});
    std::string ocrToken;
    // The first entry's token becomes the access_token of the OCR call.
    if (config) ocrToken = qv::Json::parse(qv::Json::parse(config->body)["out"].get<std::string>())[0]["token"];
    // A tiny white PNG: enough to open the engine and its language data.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAAAAAA6mKC9AAAAD0lEQVR4nGP4jwYYRrYAAID5/wEokJxdAAAAAElFTkSuQmCC";
    cli.Post("/1.0/ocr/baidu/general_basic?access_token=" + ocrToken,
             httplib::Params{{"image", "data:image/png;base64," + png}});
    const long afterOcr = RssKb(pid);
    kill(pid, SIGTERM);
    // Reaping the child before the next iteration keeps the fixed port free.
    waitpid(pid, nullptr, 0);
    state.counters["idle_kb"] = static_cast<double>(idle);
    state.counters["after_signup_kb"] = static_cast<double>(afterSignUp);
    state.counters["after_ocr_kb"] = static_cast<double>(afterOcr);
    // The budget is 15 MB in kB, so 12288 kB idle gives 0.8.
    state.counters["idle_over_budget"] = static_cast<double>(idle) / (15 * 1024);
    // Gives 0 when idle memory could not be read.
    state.counters["ocr_over_idle"] = idle > 0 ? static_cast<double>(afterOcr) / static_cast<double>(idle) : 0;
  }
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
