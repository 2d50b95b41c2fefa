// The account endpoints as the account program calls them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "companions/service/accounts.h"
#include "tests/companions/service/service_fixture.h"

namespace qv::svc::test {
namespace {

// One decoded answer. The envelope carries errcode and errmsg, and "out" is a JSON document inside
// a string.
struct Answer {
  int status = 0;
  int errcode = 0;
  std::string errmsg;
  Json out;
};

class AccountsTest : public ServiceFixture {
 protected:
  // A null body is sent as an empty body. A missing or non-envelope answer is reported with
  // ADD_FAILURE and gives a zeroed Answer, so the test goes on to its checks.
  Answer Do(const std::string& method, const std::string& path, const Json& body = {}, const std::string& token = {}) {
    auto r = Call(method, path, body.is_null() ? std::string() : body.dump(), token);
    Answer a;
    if (!r) {
      ADD_FAILURE() << "no answer to " << path;
      return a;
    }
    a.status = r->status;
    // Parsing without exceptions turns a bad body into a discarded value, which the is_object
    // check catches.
    Json env = Json::parse(r->body, nullptr, false);
    if (!env.is_object()) {
      ADD_FAILURE() << "not an envelope: " << r->body;
      return a;
    }
    a.errcode = env.value("errcode", 0);
    a.errmsg = env.value("errmsg", "");
    const std::string out = env.value("out", "");
    // An empty "out" string stays null, which the update check below depends on.
    a.out = out.empty() ? Json() : Json::parse(out, nullptr, false);
    return a;
  }
  Answer SignIn(const std::string& email, const std::string& password) {
    return Do("POST", "/user/login/email", {{"email", email}, {"password", password}});
  }
};

TEST_F(AccountsTest, SignUpSignInAndUserInfo) {
  StartService(false);
  // The mixed-case address, non-ASCII password and Chinese nickname check that signup keeps each
  // intact or normalises it on purpose.
  Answer up = Do("POST", "/user/signup/email",
                 {{"email", "Ming@Example.com"}, {"password", "pässwort"}, {"nick_name", "小明"}});
  ASSERT_EQ(up.errcode, 0) << up.errmsg;
  const Json info = up.out["user_info"];
  EXPECT_GT(info["id"].get<int64_t>(), 0);
  // The address is stored lowercased, which is also why the case-only duplicate below is taken.
  EXPECT_EQ(info["email"], "ming@example.com");
  EXPECT_EQ(info["nick_name"], "小明");
  EXPECT_EQ(info["head_url"], "");
  EXPECT_EQ(up.out["token"].get<std::string>().size(), 64u);

  EXPECT_EQ(Do("POST", "/user/signup/email", {{"email", "ming@example.com"}, {"password", "another1"}}).errcode,
            kEmailTaken);
  // Each refused signup differs in one thing: a three-character password, then a well-formed
  // six-character password with an address that has no @.
  EXPECT_EQ(Do("POST", "/user/signup/email", {{"email", "x@example.com"}, {"password", "123"}}).errcode, kWeakPassword);
  EXPECT_EQ(Do("POST", "/user/signup/email", {{"email", "no-at-sign"}, {"password", "123456"}}).errcode, kBadEmail);

  // Sign-in ignores the address's case, and each sign-in issues a new token rather than handing
  // back the signup one.
  Answer in = SignIn("MING@example.com", "pässwort");
  ASSERT_EQ(in.errcode, 0) << in.errmsg;
  const std::string token = in.out["token"];
  EXPECT_NE(token, up.out["token"]);
  EXPECT_EQ(SignIn("ming@example.com", "wrong-one").errcode, kWrongPassword);
  // An unknown address gets the same code as a wrong password, so the answer does not tell whether
  // an account exists.
  EXPECT_EQ(SignIn("nobody@example.com", "pässwort").errcode, kWrongPassword);

  // refresh_token=0 returns the user only; no token is issued.
  Answer me = Do("GET", "/user/info?refresh_token=0", {}, token);
  EXPECT_EQ(me.errcode, 0);
  EXPECT_EQ(me.out["user_info"]["id"], info["id"]);
  EXPECT_FALSE(me.out.contains("token"));

  // refresh_token=1 issues a new token and spends the one presented, as the next two checks show.
  Answer refreshed = Do("GET", "/user/info?refresh_token=1", {}, token);
  ASSERT_EQ(refreshed.errcode, 0);
  const std::string fresh = refreshed.out["token"];
  EXPECT_NE(fresh, token);
  EXPECT_EQ(Do("GET", "/user/info?refresh_token=0", {}, token).status, 401) << "the old token is spent";
  EXPECT_EQ(Do("GET", "/user/info?refresh_token=0", {}, fresh).status, 200);

  // now_ is the fixture's clock for the service. Moving it 31 days ahead puts the fresh token past
  // its lifetime, and even a refresh is refused.
  now_ += 31LL * 86400;
  Answer expired = Do("GET", "/user/info?refresh_token=1", {}, fresh);
  EXPECT_EQ(expired.status, 401);
  // An expired token is refused twice over, with HTTP 401 and errcode 401 in the envelope.
  EXPECT_EQ(expired.errcode, 401);
}

TEST_F(AccountsTest, FailedSignInsLockTheAccountAndTheAddressForAWhile) {
  // The hook adjusts the config before the service starts: three failures lock for ten minutes.
  StartService(false, [](ServiceConfig& c) {
    c.maxFailedSignIns = 3;
    c.lockoutMinutes = 10;
  });
  SignUp("a@example.com", "right-pass");
  SignUp("b@example.com", "right-pass");
  // The third wrong password reaches the limit of three; each one still reports a wrong password.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SignIn("a@example.com", "wrong").errcode, kWrongPassword);
  EXPECT_EQ(SignIn("a@example.com", "right-pass").errcode, kTooManyFailures) << "even the right password waits";
  // The same address is over its limit too, whatever account it tries.
  EXPECT_EQ(SignIn("b@example.com", "right-pass").errcode, kTooManyFailures);
  // Eleven minutes is just past the ten-minute lockout, and the right password works again.
  now_ += 11 * 60;
  EXPECT_EQ(SignIn("a@example.com", "right-pass").errcode, 0);
}

TEST_F(AccountsTest, ChangingEmailAndPassword) {
  StartService(false);
  const std::string token = SignUp("a@example.com", "first-pass");
  SignUp("taken@example.com", "first-pass");
  // A second sign-in gives a second token for the same account, standing in for another copy of
  // the program.
  const std::string other = SignIn("a@example.com", "first-pass").out["token"];

  EXPECT_EQ(Do("POST", "/user/update/email", {{"email", "taken@example.com"}}, token).errcode, kEmailTaken);
  EXPECT_EQ(Do("POST", "/user/update/email", {{"email", "new@example.com"}}, token).errcode, 0);
  // A token the service does not know is refused at the HTTP level with 401, not with an errcode.
  EXPECT_EQ(Do("POST", "/user/update/email", {{"email", "new@example.com"}}, "bogus").status, 401);

  EXPECT_EQ(
      Do("POST", "/user/update/password", {{"old_password", "nope"}, {"new_password", "second-pass"}}, token).errcode,
      kWrongPassword);
  EXPECT_EQ(
      Do("POST", "/user/update/password", {{"old_password", "first-pass"}, {"new_password", "second-pass"}}, token)
          .errcode,
      0);
  EXPECT_EQ(SignIn("new@example.com", "first-pass").errcode, kWrongPassword);
  EXPECT_EQ(SignIn("new@example.com", "second-pass").errcode, 0);
  EXPECT_EQ(Do("GET", "/user/info?refresh_token=0", {}, token).status, 200) << "the changing copy stays signed in";
  // A password change keeps the token that made it and ends every other token of the account.
  EXPECT_EQ(Do("GET", "/user/info?refresh_token=0", {}, other).status, 401) << "other copies sign in again";
}

TEST_F(AccountsTest, StatisticsUpdateCheckAndMalformedBodies) {
  StartService(false);
  // A statistics report with an anonymous user id and an update check for the current version both
  // succeed.
  EXPECT_EQ(Do("POST", "/stat/report", {{"action", 13}, {"user_id", "0"}, {"version", "1.1.0.2"}}).errcode, 0);
  Answer update = Do("POST", "/update/check", {{"version", "1.1.0.2"}});
  EXPECT_EQ(update.errcode, 0);
  EXPECT_TRUE(update.out.is_null()) << "current: empty out";
  for (const char* body :
       {"", "[1,2]", "{\"email\":", "{\"email\":\"a@b.c\",\"password\":\"\xff\xfe\xfd\xfc\xfb\xfa\"}"}) {
    auto r = Call("POST", "/user/signup/email", body);
    ASSERT_TRUE(r);
    // Bad bodies still get HTTP 200; the refusal is in the envelope's errcode.
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(Json::parse(r->body)["errcode"], 0) << body;
  }
}

TEST_F(AccountsTest, PasswordsAndTokensAreNeverStoredInTheClear) {
  StartService(false);
  const std::string password = "correct-horse-battery";
  const std::string token = SignUp("a@example.com", password);
  const std::string refreshed = Do("GET", "/user/info?refresh_token=1", {}, token).out["token"];
  // The service stops and its thread is joined before reset, so nothing writes while the files are
  // read.
  service_->Stop();
  serviceThread_.join();
  service_.reset();  // closes the database, folding the write-ahead log in
  std::string all;
  // Every file in the data directory is read into one string, so a secret in any of them would be
  // found.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    all += s.str();
  }
  // The address must be found, or the absent password and tokens would prove nothing.
  ASSERT_NE(all.find("a@example.com"), std::string::npos) << "the file was read";
  EXPECT_EQ(all.find(password), std::string::npos);
  EXPECT_EQ(all.find(token), std::string::npos);
  EXPECT_EQ(all.find(refreshed), std::string::npos);
  // The password is kept only as an Argon2id hash in its standard encoded form.
  EXPECT_NE(all.find("$argon2id$"), std::string::npos);
  // The database file grants its group no permission at all.
  EXPECT_EQ(std::filesystem::status(dir_ / "accounts.sqlite").permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
}

TEST_F(AccountsTest, LocalSignInTakesEachPublishedSecretOnce) {
  StartService(false);
  std::vector<std::string> published;
  // The callback receives each secret the service publishes and reports success. Enabling
  // publishes the first one straight away.
  ASSERT_TRUE(service_->Context().accounts->EnableLocalSignIn([&](const std::string& s) {
    published.push_back(s);
    return true;
  }));
  ASSERT_EQ(published.size(), 1u);
  const std::string first = published.back();

  Answer in = Do("POST", "/user/login/local", {{"secret", first}});
  ASSERT_EQ(in.errcode, 0) << in.errmsg;
  const int64_t id = in.out["user_info"]["id"].get<int64_t>();
  EXPECT_GT(id, 0);
  EXPECT_EQ(in.out["user_info"]["email"], kLocalAccountEmail);
  EXPECT_FALSE(in.out["user_info"]["nick_name"].get<std::string>().empty());
  const std::string token = in.out["token"];
  EXPECT_EQ(Do("GET", "/user/info?refresh_token=0", {}, token).out["user_info"]["id"], id);

  // A successful local sign-in publishes a new secret at once, so the one just used cannot work
  // twice.
  ASSERT_EQ(published.size(), 2u) << "a fresh secret follows every use";
  struct Case {
    std::string why;
    Json body;
  } refused[] = {
      {"used once", {{"secret", first}}},
      {"wrong", {{"secret", std::string(64, '0')}}},
      {"empty", {{"secret", ""}}},
      {"missing", Json::object()},
  };
  for (const Case& c : refused) EXPECT_EQ(Do("POST", "/user/login/local", c.body).errcode, kBadLocalSecret) << c.why;
  // Refused attempts do not publish, so a wrong guess cannot make the current secret go away.
  EXPECT_EQ(published.size(), 2u) << "refusals do not change the secret";

  // The newest secret signs in to the same local account as before, with a new token.
  Answer again = Do("POST", "/user/login/local", {{"secret", published.back()}});
  ASSERT_EQ(again.errcode, 0) << again.errmsg;
  EXPECT_EQ(again.out["user_info"]["id"], id) << "the same local account";
  EXPECT_NE(again.out["token"], token);

  // Nobody takes the reserved address, and the local account keeps it.
  EXPECT_EQ(Do("POST", "/user/signup/email", {{"email", kLocalAccountEmail}, {"password", "secret-12"}}).errcode,
            kEmailTaken);
  // The local account keeps its reserved address: changing it is refused.
  EXPECT_NE(Do("POST", "/user/update/email", {{"email", "me@example.com"}}, token).errcode, 0);
  EXPECT_EQ(SignIn(kLocalAccountEmail, "").errcode, kWrongPassword) << "no password signs in to it";
}

TEST_F(AccountsTest, LocalSignInIsOffUntilEnabledOrWhenNothingCouldBePublished) {
  StartService(false);
  EXPECT_EQ(Do("POST", "/user/login/local", {{"secret", "x"}}).errcode, kBadLocalSecret);
  // A publisher that fails makes enabling fail, and local sign-in stays off: even an empty secret
  // is refused.
  EXPECT_FALSE(service_->Context().accounts->EnableLocalSignIn([](const std::string&) { return false; }));
  EXPECT_EQ(Do("POST", "/user/login/local", {{"secret", ""}}).errcode, kBadLocalSecret);
}

}  // namespace
}  // namespace qv::svc::test
