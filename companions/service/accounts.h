#pragma once
// Accounts over an AccountStore: e-mail sign-up and sign-in with
// crypto_pwhash, random tokens kept only as hashes, token lifetime, and a
// limit on failed sign-ins per account and per address.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "companions/service/account_store.h"
#include "companions/service/service_config.h"

namespace httplib {
class Server;
}

namespace qv::svc {

inline constexpr char kLoginToken[] = "login";
inline constexpr char kRecognitionToken[] = "recognition";

// Error codes of the account calls (shown as "errmsg。错误码(code)").
enum AccountError : int32_t {
  kBadRequest = 400,
  kWrongPassword = 1001,
  kEmailTaken = 1002,
  kTooManyFailures = 1003,
  kWeakPassword = 1004,
  kBadEmail = 1005,
  kStorageFailed = 1006,
  kBadLocalSecret = 1007,
};

// The e-mail key of the machine's local account (a reserved name nobody can
// sign up with; the account has no password).
inline constexpr char kLocalAccountEmail[] = "local@quorvane.invalid";

class Accounts {
 public:
  using Clock = std::function<int64_t()>;  // seconds since the epoch
  Accounts(AccountStore& store, const ServiceConfig& config, Clock clock = {});

  // The user of a token of that kind, when it is valid now.
  std::optional<int64_t> UserOfToken(std::string_view token, const char* kind = kLoginToken);
  // A new random token (64 hex digits); only its hash is stored.
  std::string IssueToken(int64_t userId, const char* kind);

  // Sign-in as the machine's local account with a one-time secret that
  // publish hands to this user alone (a private file). A fresh secret is
  // published now and after each use; false when publishing failed.
  bool EnableLocalSignIn(std::function<bool(const std::string& secret)> publish);

  // Routes under prefix ("/1.0").
  void Register(httplib::Server& server, const std::string& prefix);

  static std::string HashToken(std::string_view token);

 private:
  int64_t Now() const;
  bool PublishLocalSecretLocked();
  // The local account, made on first use.
  std::optional<UserRow> LocalAccount();
  AccountStore& store_;
  const ServiceConfig& config_;
  Clock clock_;
  std::mutex localMutex_;
  std::function<bool(const std::string&)> publishLocal_;
  std::string localSecretHash_;  // empty: no secret is out
};

}  // namespace qv::svc
