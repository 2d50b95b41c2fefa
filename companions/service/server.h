#pragma once
// The local reference service: an HTTP(S) server on cpp-httplib with the
// text actions, the configuration fetches, OCR, speech and the accounts,
// all under "/1.0" as the program's service address expects.
#include <atomic>
#include <memory>
#include <string>

#include "companions/service/accounts.h"
#include "companions/service/engines.h"
#include "companions/service/prompts.h"
#include "companions/service/service_config.h"

namespace httplib {
class Server;
}

namespace qv::svc {

inline constexpr char kPrefix[] = "/1.0";

// What the routes share; it outlives the server.
struct ServiceContext {
  ServiceConfig config;
  Prompts prompts;
  std::unique_ptr<AccountStore> store;
  std::unique_ptr<Accounts> accounts;
  std::unique_ptr<Engines> engines;
  bool tls = false;

  // The signed-in user of a request; answers 401 and gives false when there
  // is none and sign-in is required.
  bool SignedIn(const std::string& token, const char* kind = kLoginToken);
};

class Server {
 public:
  // Takes the opened store; clock is a seam for token expiry in tests.
  Server(ServiceConfig config, Prompts prompts, std::unique_ptr<AccountStore> store, Accounts::Clock clock = {},
         std::unique_ptr<Engines> engines = nullptr);
  ~Server();

  // Binds config.host:config.port (port 0 picks a free one). Off loopback
  // the configuration must name a TLS certificate and key.
  bool Bind(std::string& error);
  int Port() const { return port_; }
  // Serves until Stop (blocking).
  bool Run();
  void Stop();
  ServiceContext& Context() { return ctx_; }

 private:
  ServiceContext ctx_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
};

}  // namespace qv::svc
