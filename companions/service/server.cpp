/*
 * Owns the shared ServiceContext and the httplib server built over it. The constructor fills the
 * context; Bind chooses a plain or TLS server, sets its limits, registers the text, recognition
 * and account routes and binds the address. Run then serves until Stop, which the destructor also
 * calls, and does nothing useful unless Bind succeeded first.
 */
#include "companions/service/server.h"

#include <httplib.h>

#include "base/diag.h"
#include "base/url.h"
#include "companions/service/accounts.h"
#include "companions/service/readers.h"
#include "companions/service/recognition_routes.h"
#include "companions/service/text_actions.h"
#include "platform/core/paths.h"

namespace qv::svc {

// With sign-in off every token passes, an empty one included.
bool ServiceContext::SignedIn(const std::string& token, const char* kind) {
  if (!config.requireSignIn) return true;
  return accounts->UserOfToken(token, kind).has_value();
}

Server::Server(ServiceConfig config, Prompts prompts, std::unique_ptr<AccountStore> store, Accounts::Clock clock,
               std::unique_ptr<Engines> engines) {
  ctx_.config = std::move(config);
  ctx_.prompts = std::move(prompts);
  ctx_.store = std::move(store);
  ctx_.accounts = std::make_unique<Accounts>(*ctx_.store, ctx_.config, std::move(clock));
  // Engines passed in, as tests may do, are used as given; otherwise they are built from the
  // executable's folder and the OCR settings.
  ctx_.engines =
      engines ? std::move(engines)
              : std::make_unique<Engines>(GetExecutableFolder(), ctx_.config.ocrLanguages, ctx_.config.ocrPageMode);
}

Server::~Server() { Stop(); }

bool Server::Bind(std::string& error) {
  const ServiceConfig& c = ctx_.config;
  // Either TLS field alone selects TLS; is_valid catches a certificate or key that could not be
  // loaded.
  if (!c.tlsCert.empty() || !c.tlsKey.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(c.tlsCert.c_str(), c.tlsKey.c_str());
    if (!tls->is_valid()) {
      error = "the TLS certificate or key cannot be used: " + c.tlsCert + ", " + c.tlsKey;
      return false;
    }
    http_ = std::move(tls);
    ctx_.tls = true;
  } else if (!qv::IsLoopbackHost(c.host)) {
    // Passwords and tokens would cross the network in the clear.
    error = "listening on " + c.host + " needs \"tls\": {\"cert\", \"key\"} in the configuration";
    return false;
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  const int threads = c.threads;
  // Each worker pool gets c.threads threads; LoadConfig keeps a configured value between 2 and
  // 1024.
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Small event lines must leave at once, not wait for the next one.
  http_->set_tcp_nodelay(true);
  // A picture travels as Base64 in a form body: about 4/3 of its size, plus
  // the escaping of "+" and "/".
  http_->set_payload_max_length(c.maxUploadBytes * 3 / 2 + 65536);
  http_->set_read_timeout(30, 0);
  http_->set_write_timeout(30, 0);
  http_->set_keep_alive_max_count(100);
  RegisterTextRoutes(*http_, ctx_);
  RegisterRecognitionRoutes(*http_, ctx_);
  ctx_.accounts->Register(*http_, kPrefix);
  http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Only responses with an empty body get an envelope; handlers that wrote their own answer keep
    // it.
    if (!res.body.empty()) return;
    res.set_content(EnvelopeText(res.status, res.status == 413 ? "请求过大" : "请求无效"),
                    "application/json; charset=utf-8");
  });

  // Port 0 lets the system choose, and the chosen port is stored so Port() reports it.
  if (c.port == 0) {
    port_ = http_->bind_to_any_port(c.host);
    if (port_ <= 0) error = "cannot listen on " + c.host;
  } else if (http_->bind_to_port(c.host, c.port)) {
    port_ = c.port;
  } else {
    error =
        "cannot listen on " + c.host + ":" + std::to_string(c.port) + " (in use, or not an address of this machine)";
  }
  // port_ stays 0 on every failure.
  return port_ > 0;
}

bool Server::Run() { return http_ && http_->listen_after_bind(); }

void Server::Stop() {
  if (http_) http_->stop();
}

}  // namespace qv::svc
