// quorvane-demo-upstream: a scripted OpenAI-compatible chat API, for demos
// and end-to-end tests. It answers from rules, not from a model.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "companions/demo_upstream/demo_server.h"
#include "companions/service/service_config.h"
#include "platform/core/files.h"
#include "platform/desktop/lifecycle.h"

namespace {

constexpr char kUsage[] =
    "usage: quorvane-demo-upstream [--listen HOST:PORT] [--script FILE] [--pace-ms N] [--chunk-chars N] [--quiet]\n"
    "       quorvane-demo-upstream --print-script\n"
    "A scripted OpenAI-compatible chat API for demos and tests (not a model).\n"
    "Prints its base URL (http://HOST:PORT/v1) on standard output once it listens.\n";
constexpr char kDefaultListen[] = "127.0.0.1:47322";
constexpr size_t kMaxScriptBytes = 1 << 20;

// Accepts only a whole decimal number within [low, high]; empty text, trailing characters as in
// "12x", or a value out of range give false and leave out untouched.
bool ReadCount(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (!*text || *end || n < low || n > high) return false;
  out = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qv::PrepareServerProcess();

  auto options = std::make_shared<qv::demo::DemoOptions>();
  options->log = true;
  std::string listen = kDefaultListen;
  // Options that take a value read argv[i+1]; a missing or unparsable value falls through to the
  // usage text and exit code 2.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    int n = 0;
    if (a == "--listen" && value) {
      listen = argv[++i];
    } else if (a == "--script" && value) {
      // Skips the file name. A second --script is put in front of everything gathered so far, so
      // with two files the later one's rules are tried first, then the earlier one's, then the
      // built-in ones.
      ++i;
      auto text = qv::ReadFileLimited(value, kMaxScriptBytes);
      std::string error;
      qv::demo::Script own;
      if (!text || !qv::demo::ParseScript(*text, own, error)) {
        std::fprintf(stderr, "quorvane-demo-upstream: %s: %s\n", value, text ? error.c_str() : "cannot read it");
        return 2;
      }
      // A script's own rules come first; the built-in ones answer the rest.
      own.rules.insert(own.rules.end(), options->script.rules.begin(), options->script.rules.end());
      options->script = std::move(own);
    } else if (a == "--pace-ms" && value && ReadCount(value, 0, 60000, n)) {
      ++i;
      options->paceMs = n;
    } else if (a == "--chunk-chars" && value && ReadCount(value, 1, 1 << 20, n)) {
      ++i;
      options->chunkChars = static_cast<size_t>(n);
    } else if (a == "--quiet") {
      options->log = false;
    } else if (a == "--print-script") {
      std::fputs(qv::demo::DefaultScriptText(), stdout);
      return 0;
    } else {
      // Unknown arguments print the usage on stderr and exit 2; only --help and -h print it on
      // stdout and exit 0.
      const bool help = a == "--help" || a == "-h";
      std::fputs(kUsage, help ? stdout : stderr);
      return help ? 0 : 2;
    }
  }
  std::string host;
  int port = 0;
  // Port 0 picks a free port (the printed URL names it); the parser wants 1 and up.
  const bool anyPort = listen.size() > 2 && listen.compare(listen.size() - 2, 2, ":0") == 0;
  if (!qv::svc::ParseListen(anyPort ? listen.substr(0, listen.size() - 1) + "1" : listen, host, port)) {
    std::fprintf(stderr, "quorvane-demo-upstream: --listen wants HOST:PORT, e.g. %s\n", kDefaultListen);
    return 2;
  }
  httplib::Server server;
  qv::demo::RegisterDemoRoutes(server, options);
  if (anyPort) port = server.bind_to_any_port(host);
  // bind_to_any_port returns the port it got, so zero or below means it failed; a fixed port is
  // bound here instead. Exit code 1 sets this apart from usage errors.
  if (port <= 0 || (!anyPort && !server.bind_to_port(host, port))) {
    std::fprintf(stderr, "quorvane-demo-upstream: cannot listen on %s\n", listen.c_str());
    return 1;
  }
  const bool v6 = host.find(':') != std::string::npos;
  std::printf("http://%s%s%s:%d/v1\n", v6 ? "[" : "", host.c_str(), v6 ? "]" : "", port);
  // Flushed so a process reading standard output through a pipe sees the URL before the server
  // blocks in listen.
  std::fflush(stdout);
  // The handler stops the server, which lets listen_after_bind return and main end.
  qv::OnTermination([&server] { server.stop(); });
  return server.listen_after_bind() ? 0 : 1;
}
