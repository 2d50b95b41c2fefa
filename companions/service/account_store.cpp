/*
 * Keeps accounts, tokens, failure records and stats in one SQLite file. Opening sets up the
 * connection and the schema once; each store method then takes the same mutex, prepares one
 * statement, binds its values, steps it, and finalizes it when the Stmt leaves scope. Tokens refer
 * to users with ON DELETE CASCADE, which acts only because foreign_keys is switched on at open.
 */
#include "companions/service/account_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <mutex>

namespace qv::svc {

namespace {

// Every statement uses IF NOT EXISTS, so running this on an existing file changes nothing. Emails
// are unique regardless of case: "A@b" and "a@b" clash. Each failure is its own timestamped row.
constexpr char kSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  nick_name TEXT NOT NULL,
  head_url TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL DEFAULT (strftime('%s','now')));
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  expires INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);
CREATE TABLE IF NOT EXISTS failures (key TEXT NOT NULL, at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS failures_key ON failures(key, at);
CREATE TABLE IF NOT EXISTS stats (
  action INTEGER NOT NULL, user_id TEXT NOT NULL, version TEXT NOT NULL, at INTEGER NOT NULL);
)SQL";

// One prepared statement with bound values; every value is bound, never
// pasted into the SQL text.
class Stmt {
 public:
  // A failed prepare leaves s_ null, so Row and Done then return false instead of stepping.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound and vanish
  // before the step.
  Stmt& Bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Row() { return s_ && sqlite3_step(s_) == SQLITE_ROW; }
  bool Done() { return s_ && sqlite3_step(s_) == SQLITE_DONE; }
  int64_t Int(int col) { return sqlite3_column_int64(s_, col); }
  // Takes the length from the column's byte count, so embedded NUL bytes survive; a NULL column
  // gives an empty string.
  std::string Text(int col) {
    const auto* p = sqlite3_column_text(s_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s_, col)) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

class SqliteAccountStore final : public AccountStore {
 public:
  explicit SqliteAccountStore(sqlite3* db) : db_(db) {}
  ~SqliteAccountStore() override { sqlite3_close_v2(db_); }

  std::optional<int64_t> CreateUser(const UserRow& u) override {
    // The mutex also keeps sqlite3_last_insert_rowid and sqlite3_changes tied to the statement
    // this call just ran, which the shared connection alone would not.
    std::lock_guard lock(mutex_);
    Stmt s(db_, "INSERT INTO users(email, nick_name, head_url, phone, password_hash) VALUES(?,?,?,?,?)");
    s.Bind(1, u.email).Bind(2, u.nickName).Bind(3, u.headUrl).Bind(4, u.phone).Bind(5, u.passwordHash);
    if (!s.Done()) return std::nullopt;
    return sqlite3_last_insert_rowid(db_);
  }

  std::optional<UserRow> FindByEmail(const std::string& email) override {
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT id, email, nick_name, head_url, phone, password_hash FROM users WHERE email = ?");
    s.Bind(1, email);
    return Read(s);
  }

  std::optional<UserRow> FindById(int64_t id) override {
    std::lock_guard lock(mutex_);
    Stmt s(db_, "SELECT id, email, nick_name, head_url, phone, password_hash FROM users WHERE id = ?");
    s.Bind(1, id);
    return Read(s);
  }

  bool UpdateEmail(int64_t id, const std::string& email) override {
    std::lock_guard lock(mutex_);
    Stmt s(db_, "UPDATE users SET email = ? WHERE id = ?");
    s.Bind(1, email).Bind(2, id);
    // A change count of 1 tells a real update from an id that matches no row; an email already
    // held by another user makes the step itself fail.
    return s.Done() && sqlite3_changes(db_) == 1;
  }

  bool UpdatePassword(int64_t id, const std::string& hash) override {
    std::lock_guard lock(mutex_);
    Stmt s(db_, "UPDATE users SET password_hash = ? WHERE id = ?");
    s.Bind(1, hash).Bind(2, id);
    return s.Done() && sqlite3_changes(db_) == 1;
  }

  bool StoreToken(const std::string& hash, int64_t userId, const std::string& kind, int64_t expires) override {
    std::lock_guard lock(mutex_);
    // OR REPLACE: storing a hash that exists already overwrites its user, kind and expiry.
    Stmt s(db_, "INSERT OR REPLACE INTO tokens(hash, user_id, kind, expires) VALUES(?,?,?,?)");
    s.Bind(1, hash).Bind(2, userId).Bind(3, kind).Bind(4, expires);
    return s.Done();
  }

  std::optional<int64_t> TokenUser(const std::string& hash, const std::string& kind, int64_t now) override {
    std::lock_guard lock(mutex_);
    // expires must be later than now, so a token whose expiry equals now is already refused.
    Stmt s(db_, "SELECT user_id FROM tokens WHERE hash = ? AND kind = ? AND expires > ?");
    s.Bind(1, hash).Bind(2, kind).Bind(3, now);
    if (!s.Row()) return std::nullopt;
    return s.Int(0);
  }

  void DropToken(const std::string& hash) override {
    std::lock_guard lock(mutex_);
    Stmt(db_, "DELETE FROM tokens WHERE hash = ?").Bind(1, hash).Done();
  }

  void DropTokensExcept(int64_t userId, const std::string& keepHash) override {
    std::lock_guard lock(mutex_);
    Stmt(db_, "DELETE FROM tokens WHERE user_id = ? AND hash <> ?").Bind(1, userId).Bind(2, keepHash).Done();
  }

  int FailureCount(const std::string& key, int64_t since) override {
    std::lock_guard lock(mutex_);
    // Rows at or before since are pruned first, then the rest counted: failures at 100, 150 and
    // 200 with since 150 leave only 200, a count of 1.
    Stmt(db_, "DELETE FROM failures WHERE key = ? AND at <= ?").Bind(1, key).Bind(2, since).Done();
    Stmt s(db_, "SELECT COUNT(*) FROM failures WHERE key = ?");
    s.Bind(1, key);
    return s.Row() ? static_cast<int>(s.Int(0)) : 0;
  }

  void RecordFailure(const std::string& key, int64_t now) override {
    std::lock_guard lock(mutex_);
    Stmt(db_, "INSERT INTO failures(key, at) VALUES(?, ?)").Bind(1, key).Bind(2, now).Done();
  }

  void ClearFailures(const std::string& key) override {
    std::lock_guard lock(mutex_);
    Stmt(db_, "DELETE FROM failures WHERE key = ?").Bind(1, key).Done();
  }

  void RecordStat(int64_t action, const std::string& userId, const std::string& version, int64_t now) override {
    std::lock_guard lock(mutex_);
    Stmt(db_, "INSERT INTO stats(action, user_id, version, at) VALUES(?,?,?,?)")
        .Bind(1, action)
        .Bind(2, userId)
        .Bind(3, version)
        .Bind(4, now)
        .Done();
  }

 private:
  static std::optional<UserRow> Read(Stmt& s) {
    if (!s.Row()) return std::nullopt;
    UserRow u;
    u.id = s.Int(0);
    u.email = s.Text(1);
    u.nickName = s.Text(2);
    u.headUrl = s.Text(3);
    u.phone = s.Text(4);
    u.passwordHash = s.Text(5);
    return u;
  }

  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace

std::unique_ptr<AccountStore> OpenSqliteAccountStore(const std::string& path, std::string& error) {
  // The file holds password hashes and token hashes: owner only, from the
  // first byte on (SQLite creates its files with the process umask).
  const mode_t old = umask(077);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // umask is process-wide, so it is restored at once, whether or not the open worked.
  umask(old);
  if (rc != SQLITE_OK) {
    error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
    // sqlite3_open_v2 can return a connection even when it fails, so it is closed here; closing
    // null does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Waits up to five seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  char* msg = nullptr;
  const std::string setup =
      std::string("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;") + kSchema;
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    error = path + ": " + (msg ? msg : "cannot be set up");
    sqlite3_free(msg);
    sqlite3_close_v2(db);
    return nullptr;
  }
  // The umask covers only a file created just now; chmod also narrows a file that existed before
  // with wider rights.
  chmod(path.c_str(), 0600);
  return std::make_unique<SqliteAccountStore>(db);
}

}  // namespace qv::svc
