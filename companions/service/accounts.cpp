/*
 * Serves the account routes over an AccountStore: each handler parses a JSON body, checks it, and
 * answers with a Reply envelope. Passwords are hashed with crypto_pwhash and checked against the
 * stored string. Tokens are 32 random bytes in hex; the client gets the hex once, and the store
 * keeps only its BLAKE2b hash with a kind and an expiry. Failed attempts are counted per e-mail
 * and per remote address and gate both sign-in and password change. A separate local sign-in
 * trades a one-time secret, published through a callback under localMutex_, for a token of a
 * password-less local account that is created on first use.
 */
#include "companions/service/accounts.h"

#include <httplib.h>
#include <sodium.h>

#include <pwd.h>
#include <unistd.h>

#include <ctime>

#include "base/strings.h"
#include "base/utf.h"
#include "companions/service/http_util.h"
#include "companions/service/readers.h"

namespace qv::svc {

namespace {

// Byte limits handed to BodyString for each field; the password minimum is a character count,
// measured by CharCount, not bytes.
constexpr size_t kMaxPasswordBytes = 1024;
constexpr size_t kMinPasswordChars = 6;
constexpr size_t kMaxEmailBytes = 254;
constexpr size_t kMaxNickBytes = 96;

// A loose shape check: non-empty, at most 254 bytes, exactly one '@' with something on each side,
// and no space, tab, CR, LF, angle bracket or quote. "a@b" passes; "@b", "a@" and "a@b@c" fail.
bool PlausibleEmail(const std::string& e) {
  const size_t at = e.find('@');
  return !e.empty() && e.size() <= kMaxEmailBytes && at != std::string::npos && at > 0 && at + 1 < e.size() &&
         e.find('@', at + 1) == std::string::npos && e.find_first_of(" \t\r\n<>\"'") == std::string::npos;
}

// Counts UTF-16 units rather than bytes: "密码12" is 4 here but 8 bytes of UTF-8.
size_t CharCount(const std::string& s) { return Utf8ToUtf16(s).size(); }

// Returns the self-describing crypto_pwhash string, which carries its algorithm, parameters and
// salt. Returns empty when hashing fails, and callers answer that with kStorageFailed.
std::string HashPassword(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return out;
}

// An empty stored hash never matches, which keeps the password-less local account out of every
// password check.
bool CheckPassword(const std::string& hash, const std::string& password) {
  return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The success payload: user_info always, and token only when one was issued, so /user/info without
// a refresh leaves it out.
std::string UserPayload(const UserRow& u, const std::string& token) {
  Json info = {
      {"id", u.id}, {"nick_name", u.nickName}, {"email", u.email}, {"head_url", u.headUrl}, {"phone", u.phone}};
  Json payload = {{"user_info", info}};
  if (!token.empty()) payload["token"] = token;
  return WriteJson(payload);
}

// 32 bytes from libsodium's generator, written as 64 lowercase hex digits. Used for both tokens
// and the local secret.
std::string RandomHex() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

// The user name of the account the service runs as.
std::string LocalUserName() {
  // Falls back to a fixed display name when the effective uid has no passwd entry or its name is
  // empty.
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "本机用户";
}

}  // namespace

Accounts::Accounts(AccountStore& store, const ServiceConfig& config, Clock clock)
    : store_(store), config_(config), clock_(std::move(clock)) {
  // sodium_init returns 0 on the first success and 1 when it has already run, so only a negative
  // result aborts.
  if (sodium_init() < 0) std::abort();  // no safe random numbers: nothing may go on
}

// An injected clock, in seconds since the epoch, replaces time() when set, so expiry and lockout
// windows can be driven from outside.
int64_t Accounts::Now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

// Unkeyed 32-byte generichash (BLAKE2b) of the token, as 64 hex digits. The same token always
// gives the same key, which is how TokenUser, DropToken and DropTokensExcept find rows without the
// plaintext.
std::string Accounts::HashToken(std::string_view token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Expiry is a whole number of days from Now(): a 30-day lifetime gives now + 2592000. Returns
// empty when the store refuses the row, and callers turn that into kStorageFailed.
std::string Accounts::IssueToken(int64_t userId, const char* kind) {
  const std::string hex = RandomHex();
  const int64_t expires = Now() + int64_t{config_.tokenLifetimeDays} * 86400;
  if (!store_.StoreToken(HashToken(hex), userId, kind, expires)) return {};
  return hex;
}

// Held under localMutex_, so a local sign-in never checks a secret while the publisher or hash is
// being replaced.
bool Accounts::EnableLocalSignIn(std::function<bool(const std::string&)> publish) {
  std::lock_guard lock(localMutex_);
  publishLocal_ = std::move(publish);
  return PublishLocalSecretLocked();
}

// The caller holds localMutex_. The old hash is cleared first, so after a failed publish no secret
// is accepted. The new hash is set only once the callback reports success.
bool Accounts::PublishLocalSecretLocked() {
  localSecretHash_.clear();
  if (!publishLocal_) return false;
  const std::string secret = RandomHex();
  if (!publishLocal_(secret)) return false;
  localSecretHash_ = HashToken(secret);
  return true;
}

// Finds the reserved-address row or inserts it. A failed insert is read back as a row another
// request created first, and that lookup can still come back empty.
std::optional<UserRow> Accounts::LocalAccount() {
  if (auto user = store_.FindByEmail(kLocalAccountEmail)) return user;
  UserRow row;
  row.email = kLocalAccountEmail;
  row.nickName = LocalUserName();  // no password: e-mail sign-in never reaches it
  auto id = store_.CreateUser(row);
  if (!id) return store_.FindByEmail(kLocalAccountEmail);  // made meanwhile by another call
  row.id = *id;
  return row;
}

// An empty token, or one over 512 bytes, is refused before hashing. Otherwise the store decides
// from the hash, the kind and the current time.
std::optional<int64_t> Accounts::UserOfToken(std::string_view token, const char* kind) {
  if (token.empty() || token.size() > 512) return std::nullopt;
  return store_.TokenUser(HashToken(token), kind, Now());
}

void Accounts::Register(httplib::Server& server, const std::string& prefix) {
  // Every answer is an envelope with status 200, except 401 for a token that
  // is not (or no longer) valid.
  auto signedIn = [this](const httplib::Request& req, httplib::Response& res) -> std::optional<UserRow> {
    // The token is the raw Authorization header value; no scheme prefix is stripped. A valid token
    // whose user row is gone also gets 401.
    const std::string token = req.get_header_value("Authorization");
    if (auto id = UserOfToken(token))
      if (auto user = store_.FindById(*id)) return user;
    Unauthorized(res);
    return std::nullopt;
  };
  auto body = [](const httplib::Request& req, httplib::Response& res) -> std::optional<Json> {
    // A body that is not a JSON object is answered with kBadRequest here, so handlers only return
    // on empty.
    auto doc = ReadObjectBody(req.body);
    if (!doc) Reply(res, kBadRequest, "请求格式错误");
    return doc;
  };

  server.Post(prefix + "/user/signup/email", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto doc = body(req, res);
    if (!doc) return;
    auto email = BodyString(*doc, "email", kMaxEmailBytes);
    auto password = BodyString(*doc, "password", kMaxPasswordBytes);
    std::string nick = BodyString(*doc, "nick_name", kMaxNickBytes).value_or("");
    if (!email || !PlausibleEmail(Trim(*email))) return Reply(res, kBadEmail, "邮箱地址无效");
    const std::string mail = ToLowerAscii(Trim(*email));
    // The reserved address is reported as taken, so nobody can sign up as the local account.
    if (mail == kLocalAccountEmail) return Reply(res, kEmailTaken, "该邮箱已注册");
    if (!password || CharCount(*password) < kMinPasswordChars)
      return Reply(res, kWeakPassword, Format("密码至少需要 %zu 个字符", kMinPasswordChars));
    nick = Trim(nick);
    if (nick.empty()) nick = mail.substr(0, mail.find('@'));
    UserRow row;
    row.email = mail;
    row.nickName = nick;
    row.passwordHash = HashPassword(*password);
    if (row.passwordHash.empty()) return Reply(res, kStorageFailed, "无法保存密码");
    auto id = store_.CreateUser(row);
    // An empty id means a duplicate e-mail or any other store failure, and both are answered as
    // taken.
    if (!id) return Reply(res, kEmailTaken, "该邮箱已注册");
    row.id = *id;
    // Sign-up also signs the user in: the answer carries a fresh login token.
    const std::string token = IssueToken(row.id, kLoginToken);
    if (token.empty()) return Reply(res, kStorageFailed, "无法保存登录状态");
    Reply(res, 0, "", UserPayload(row, token));
  });

  server.Post(prefix + "/user/login/email", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto doc = body(req, res);
    if (!doc) return;
    auto email = BodyString(*doc, "email", kMaxEmailBytes);
    auto password = BodyString(*doc, "password", kMaxPasswordBytes);
    // Missing fields get the same answer as a wrong password.
    if (!email || !password) return Reply(res, kWrongPassword, "邮箱或密码错误");
    const std::string mail = ToLowerAscii(Trim(*email));
    const std::string accountKey = "email:" + mail, addressKey = "addr:" + req.remote_addr;
    const int64_t now = Now();
    // The lockout window: with lockoutMinutes 15, failures newer than now - 900 seconds count.
    const int64_t since = now - int64_t{config_.lockoutMinutes} * 60;
    // Either counter at the limit blocks the attempt before any password check, so a locked
    // account answers alike for right and wrong passwords.
    if (store_.FailureCount(accountKey, since) >= config_.maxFailedSignIns ||
        store_.FailureCount(addressKey, since) >= config_.maxFailedSignIns)
      return Reply(res, kTooManyFailures, Format("登录失败次数过多，请 %d 分钟后再试", config_.lockoutMinutes));
    auto user = store_.FindByEmail(mail);
    // An unknown address costs the same hashing time as a wrong password, so
    // the answer time does not tell which e-mail addresses have accounts.
    static const std::string dummy = HashPassword("quorvane-no-such-user");
    // The hash check comes before the user test, so unknown e-mails also pay for a verify; dummy
    // is hashed once, on the first sign-in. The local account's empty hash fails without hashing.
    const bool ok = CheckPassword(user ? user->passwordHash : dummy, *password) && user;
    if (!ok) {
      // Both counters grow on every failure, including unknown e-mails.
      store_.RecordFailure(accountKey, now);
      store_.RecordFailure(addressKey, now);
      return Reply(res, kWrongPassword, "邮箱或密码错误");
    }
    // Only the account counter is cleared; the address counter keeps its failures until they age
    // out of the window.
    store_.ClearFailures(accountKey);
    const std::string token = IssueToken(user->id, kLoginToken);
    if (token.empty()) return Reply(res, kStorageFailed, "无法保存登录状态");
    Reply(res, 0, "", UserPayload(*user, token));
  });

  server.Post(prefix + "/user/login/local", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto doc = body(req, res);
    if (!doc) return;
    // A missing secret reads as empty and is refused below.
    const std::string secret = BodyString(*doc, "secret", 256).value_or("");
    {
      std::lock_guard lock(localMutex_);
      const std::string hash = HashToken(secret);
      // sodium_memcmp compares the two hashes in constant time. An empty localSecretHash_ means no
      // secret is out, so nothing matches.
      const bool ok = !secret.empty() && !localSecretHash_.empty() &&
                      sodium_memcmp(hash.data(), localSecretHash_.data(), hash.size()) == 0;
      if (!ok) return Reply(res, kBadLocalSecret, "本机登录凭据无效，请重新启动 quorvane-service 后再试");
      // One use only: the next sign-in reads the fresh secret.
      PublishLocalSecretLocked();
    }
    // The lock is released before the store is touched. The secret was already replaced, so
    // replaying it fails even if account creation fails.
    auto user = LocalAccount();
    if (!user) return Reply(res, kStorageFailed, "无法创建本机账户");
    const std::string token = IssueToken(user->id, kLoginToken);
    if (token.empty()) return Reply(res, kStorageFailed, "无法保存登录状态");
    Reply(res, 0, "", UserPayload(*user, token));
  });

  server.Get(prefix + "/user/info", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto user = signedIn(req, res);
    if (!user) return;
    std::string token;
    // With refresh_token=1 the new token is issued before the presented one is dropped, so a
    // storage failure leaves the old token usable.
    if (req.get_param_value("refresh_token") == "1") {
      token = IssueToken(user->id, kLoginToken);
      if (token.empty()) return Reply(res, kStorageFailed, "无法保存登录状态");
      store_.DropToken(HashToken(req.get_header_value("Authorization")));
    }
    Reply(res, 0, "", UserPayload(*user, token));
  });

  server.Post(prefix + "/user/update/email", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto user = signedIn(req, res);
    if (!user) return;
    auto doc = body(req, res);
    if (!doc) return;
    auto email = BodyString(*doc, "email", kMaxEmailBytes);
    if (!email || !PlausibleEmail(Trim(*email))) return Reply(res, kBadEmail, "邮箱地址无效");
    // The local account is known by its reserved address; it keeps it.
    if (user->email == kLocalAccountEmail) return Reply(res, kBadRequest, "本机账户不能绑定邮箱");
    // Nobody may move onto the reserved address either.
    if (ToLowerAscii(Trim(*email)) == kLocalAccountEmail) return Reply(res, kEmailTaken, "该邮箱已被其他账号使用");
    // The store refuses an address held by another user; the comparison uses the same trimmed,
    // lower-cased form as sign-up.
    if (!store_.UpdateEmail(user->id, ToLowerAscii(Trim(*email))))
      return Reply(res, kEmailTaken, "该邮箱已被其他账号使用");
    Reply(res, 0, "");
  });

  server.Post(prefix + "/user/update/password", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto user = signedIn(req, res);
    if (!user) return;
    auto doc = body(req, res);
    if (!doc) return;
    auto oldPassword = BodyString(*doc, "old_password", kMaxPasswordBytes);
    auto newPassword = BodyString(*doc, "new_password", kMaxPasswordBytes);
    // Counted under the same email: key that sign-in uses, so wrong old passwords and wrong
    // sign-in passwords share one lockout.
    const std::string accountKey = "email:" + user->email;
    const int64_t now = Now();
    if (store_.FailureCount(accountKey, now - int64_t{config_.lockoutMinutes} * 60) >= config_.maxFailedSignIns)
      return Reply(res, kTooManyFailures, Format("失败次数过多，请 %d 分钟后再试", config_.lockoutMinutes));
    // The old password is checked before the new one's length, and only a wrong old password
    // counts as a failure. The local account's empty hash always fails here.
    if (!oldPassword || !CheckPassword(user->passwordHash, *oldPassword)) {
      store_.RecordFailure(accountKey, now);
      return Reply(res, kWrongPassword, "原密码错误");
    }
    if (!newPassword || CharCount(*newPassword) < kMinPasswordChars)
      return Reply(res, kWeakPassword, Format("密码至少需要 %zu 个字符", kMinPasswordChars));
    const std::string hash = HashPassword(*newPassword);
    if (hash.empty() || !store_.UpdatePassword(user->id, hash)) return Reply(res, kStorageFailed, "无法保存密码");
    // Every other signed-in copy must sign in again with the new password.
    store_.DropTokensExcept(user->id, HashToken(req.get_header_value("Authorization")));
    Reply(res, 0, "");
  });

  server.Post(prefix + "/stat/report", [=, this](const httplib::Request& req, httplib::Response& res) {
    auto doc = body(req, res);
    if (!doc) return;
    const auto action = JsonInt(*doc, "action");
    if (!action) return Reply(res, kBadRequest, "请求格式错误");
    // A missing user_id is recorded as "0", and a missing version as empty.
    store_.RecordStat(*action, BodyString(*doc, "user_id", 32).value_or("0"),
                      BodyString(*doc, "version", 32).value_or(""), Now());
    Reply(res, 0, "");
  });

  // Only checks that the body is a JSON object, then answers with an empty success envelope.
  server.Post(prefix + "/update/check", [=](const httplib::Request& req, httplib::Response& res) {
    auto doc = body(req, res);
    if (!doc) return;
    // The local service ships with the program: the installed release is
    // the current one.
    Reply(res, 0, "");
  });
}

}  // namespace qv::svc
