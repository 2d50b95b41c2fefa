// quorvane-service: the local reference AI service.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/url.h"
#include "base/utf.h"
#include "companions/service/server.h"
#include "platform/core/local_secret.h"
#include "platform/core/paths.h"
#include "platform/core/secrets.h"
#include "platform/desktop/lifecycle.h"

namespace {

constexpr char kUsage[] =
    "usage: quorvane-service [--listen HOST:PORT] [--config FILE] [--data DIR] [--parent PID]\n"
    "       quorvane-service [--config FILE] --set-upstream NAME URL MODEL   (API key read from standard input)\n";

// Exit code 2 means bad input. Exit code 1 means a storage or config failure, or a key that could
// not be kept.
int SetUpstream(const std::string& configPath, const qv::svc::Upstream& up) {
  for (const std::string* s : {&up.name, &up.url, &up.model})
    if (s->empty() || !qv::IsValidUtf8(*s)) {
      std::fprintf(stderr, "quorvane-service: NAME, URL and MODEL must be non-empty UTF-8 text\n");
      return 2;
    }
  if (up.url.rfind("http://", 0) != 0 && up.url.rfind("https://", 0) != 0) {
    std::fprintf(stderr, "quorvane-service: URL must begin with http:// or https://\n");
    return 2;
  }
  std::fprintf(stderr, "API key for %s (empty for none): ", up.name.c_str());
  std::string key;
  // Trailing CR and spaces are then stripped, so a line typed on a CRLF terminal gives a clean
  // key.
  std::getline(std::cin, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
  qv::SecretStore& secrets = qv::GetSecretStore();
  // A non-empty key with no persistent store is reported, but the upstream is still saved and the
  // command exits 1. An empty key goes to Store as it is.
  const bool keyLost = !key.empty() && !secrets.Persistent();
  if (keyLost) {
    std::fprintf(stderr,
                 "\nquorvane-service: no secret service is running, so the key cannot be kept; "
                 "set QUORVANE_LLM_KEY in the service's environment instead\n");
  } else if (!secrets.Store(qv::svc::SecretOwner(up.name), qv::svc::kSecretField, key)) {
    std::fprintf(stderr, "\nquorvane-service: the key could not be stored in the secret store\n");
    return 1;
  }
  std::string error;
  if (!qv::svc::SaveUpstream(configPath, up, error)) {
    std::fprintf(stderr, "\nquorvane-service: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "\nupstream %s saved in %s; restart quorvane-service to use it\n", up.name.c_str(),
               configPath.c_str());
  return keyLost ? 1 : 0;
}

}  // namespace

// Arguments are read in order. The first unknown one, or an option missing its value, prints usage
// to stderr and exits 2; --help or -h prints it to stdout and exits 0.
int main(int argc, char** argv) {
  qv::PrepareServerProcess();
  std::string configPath = qv::svc::DefaultConfigPath();
  std::string dataFolder = qv::svc::DefaultDataFolder();
  std::string listen;
  std::string parent;
  bool setUpstream = false;
  qv::svc::Upstream up;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--config" && next(configPath)) continue;
    if (a == "--data" && next(dataFolder)) continue;
    if (a == "--listen" && next(listen)) continue;
    if (a == "--parent" && next(parent)) continue;
    // --set-upstream needs three more arguments; with fewer it falls through as unknown.
    if (a == "--set-upstream" && i + 3 < argc) {
      setUpstream = true;
      up.name = argv[++i];
      up.url = argv[++i];
      up.model = argv[++i];
      continue;
    }
    const bool help = a == "--help" || a == "-h";
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  // Saving an upstream never starts the server, and it runs only after every argument has been
  // read.
  if (setUpstream) return SetUpstream(configPath, up);
  if (!parent.empty()) {
    // Started by the program: end with it. A parent that is already gone
    // leaves nobody to serve.
    if (!qv::EndWithParent(parent)) return 0;
  }

  qv::svc::ServiceConfig config;
  std::string error;
  if (!qv::svc::LoadConfig(configPath, config, error)) {
    std::fprintf(stderr, "quorvane-service: %s\n", error.c_str());
    return 1;
  }
  if (!listen.empty() && !qv::svc::ParseListen(listen, config.host, config.port)) {
    std::fprintf(stderr, "quorvane-service: --listen wants HOST:PORT, e.g. 127.0.0.1:%d\n", qv::svc::kDefaultPort);
    return 2;
  }
  // The secret store is consulted only when an upstream or a speech URL is configured; otherwise
  // null is passed.
  qv::svc::ApplySecretsAndEnvironment(
      config, config.upstreams.empty() && config.speechUrl.empty() ? nullptr : &qv::GetSecretStore());
  std::string promptsError;
  qv::svc::Prompts prompts =
      qv::svc::LoadPrompts(config.promptsFile.empty() ? qv::svc::UserPromptsPath() : config.promptsFile, promptsError);
  // A prompts problem is reported but does not stop the service.
  if (!promptsError.empty()) std::fprintf(stderr, "quorvane-service: %s\n", promptsError.c_str());

  if (!qv::CreateDirectories(dataFolder)) {
    std::fprintf(stderr, "quorvane-service: cannot create the data folder %s\n", dataFolder.c_str());
    return 1;
  }
  // Opened inside the data folder, which must exist first.
  auto store = qv::svc::OpenSqliteAccountStore(dataFolder + "/accounts.sqlite", error);
  if (!store) {
    std::fprintf(stderr, "quorvane-service: %s\n", error.c_str());
    return 1;
  }
  qv::svc::Server server(std::move(config), std::move(prompts), std::move(store));
  if (!server.Bind(error)) {
    std::fprintf(stderr, "quorvane-service: %s\n", error.c_str());
    return 1;
  }
  const auto& c = server.Context().config;
  std::fprintf(stderr, "quorvane-service: listening on %s://%s:%d%s (%s)\n", server.Context().tls ? "https" : "http",
               c.host.c_str(), server.Port(), qv::svc::kPrefix,
               c.upstreams.empty() ? "no AI model configured"
                                   : ("model " + c.upstreams.front().model + " at " + c.upstreams.front().url).c_str());
  // On this machine the account program signs in without a form, with a
  // secret only this user can read.
  const int port = server.Port();
  // Form-less local sign-in is turned on only for a loopback host, and its secret file is keyed by
  // the port.
  const bool localSignIn = qv::IsLoopbackHost(c.host);
  if (localSignIn && !server.Context().accounts->EnableLocalSignIn(
                         [port](const std::string& secret) { return qv::WriteLocalSignInSecret(port, secret); }))
    std::fprintf(stderr, "quorvane-service: no private runtime folder, so sign-in without a form is off\n");
  // A termination request ends the service cleanly.
  qv::OnTermination([&server] { server.Stop(); });
  // Run blocks until Stop, for example from the termination handler. The secret file is removed
  // afterwards, and a failed run exits 1.
  const bool ran = server.Run();
  if (localSignIn) qv::RemoveLocalSignInSecret(port);
  return ran ? 0 : 1;
}
