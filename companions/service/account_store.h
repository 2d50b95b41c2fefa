#pragma once
// Storage of the accounts: users, token hashes, failed sign-ins and usage
// statistics. Plain rows only; hashing and policy live in Accounts, so a
// shared deployment can put another database behind this interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv::svc {

struct UserRow {
  int64_t id = 0;
  std::string email;
  std::string nickName;
  std::string headUrl;
  std::string phone;
  std::string passwordHash;  // crypto_pwhash string
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;
  // The new user's id, or empty when the e-mail is taken (or on failure).
  virtual std::optional<int64_t> CreateUser(const UserRow& user) = 0;
  virtual std::optional<UserRow> FindByEmail(const std::string& email) = 0;
  virtual std::optional<UserRow> FindById(int64_t id) = 0;
  // False when the e-mail belongs to someone else (or on failure).
  virtual bool UpdateEmail(int64_t id, const std::string& email) = 0;
  virtual bool UpdatePassword(int64_t id, const std::string& passwordHash) = 0;

  virtual bool StoreToken(const std::string& tokenHash, int64_t userId, const std::string& kind, int64_t expires) = 0;
  // The user of an unexpired token of that kind.
  virtual std::optional<int64_t> TokenUser(const std::string& tokenHash, const std::string& kind, int64_t now) = 0;
  virtual void DropToken(const std::string& tokenHash) = 0;
  // Every token of the user except keepHash (after a password change).
  virtual void DropTokensExcept(int64_t userId, const std::string& keepHash) = 0;

  // Failed sign-ins under a key ("email:...", "addr:..."), counted since the
  // first one that is newer than since.
  virtual int FailureCount(const std::string& key, int64_t since) = 0;
  virtual void RecordFailure(const std::string& key, int64_t now) = 0;
  virtual void ClearFailures(const std::string& key) = 0;

  virtual void RecordStat(int64_t action, const std::string& userId, const std::string& version, int64_t now) = 0;
};

// SQLite in WAL mode at path (created with mode 0600); empty with error set
// when the file cannot be opened or set up.
std::unique_ptr<AccountStore> OpenSqliteAccountStore(const std::string& path, std::string& error);

}  // namespace qv::svc
