// HTTPS: certificates are verified (an unknown issuer fails, the extra CA
// file is honoured) and credentials follow a redirect to a provider's
// per-user host of the same domain, but not to another domain.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/curl_tls.h"
#include "cal_test_util.h"
#include "calendar/caldav_discovery.h"
#include "calendar/caldav_messages.h"
#include "calendar/caldav_testing.h"
#include "calendar/caldav_thread.h"
#include "caldav_test_util.h"
#include "dav_fake_server.h"
#include "platform/core/queue_sink.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::DavFakeServer;
using test::FakeRequest;
using test::FakeResponse;

// Timeout for completions and for the worker stop.
constexpr auto kWait = std::chrono::seconds(120);

// A test CA and a server certificate for the names the test uses.
bool MakeCertificates(const test::ScratchDir& dir) {
  // Three openssl steps run in order: a self-signed CA, a server key with signing request, and the
  // server certificate signed by that CA with the names from ext.cnf; && stops at the first
  // failing command, and the certificates are valid for two days.
  const std::string d = dir.path();
  // The subjectAltName list covers every host name the tests connect to, so one server certificate
  // matches them all.
  test::WriteAll(d + "/ext.cnf",
                 "subjectAltName=DNS:dav.example.test,DNS:p07-dav.example.test,DNS:other.test\n"
                 "basicConstraints=CA:FALSE\n");
  const std::string quiet = " >/dev/null 2>&1";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  return std::system(("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                      "/ca.pem -days 2 -subj /CN=QuorvaneTestCA -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=critical,keyCertSign,cRLSign" +
                      quiet)
                         .c_str()) == 0 &&
         std::system(("openssl req" + ec + " -keyout " + d + "/srv.key -out " + d +
                      "/srv.csr -subj /CN=dav.example.test" + quiet)
                         .c_str()) == 0 &&
         std::system(("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                      "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf" + quiet)
                         .c_str()) == 0;
}

// Each test builds fresh certificates and a fake HTTPS server; the resolve override sends all
// three host names to that server on loopback, so one process plays every host.
class CalDavTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeCertificates(dir_));
    server_ = std::make_unique<DavFakeServer>(
        [this](const FakeRequest& r) -> FakeResponse {
          // Redirects are answered before the credential check, so they answer requests with or
          // without an Authorization header; every other target needs one and otherwise gets 401.
          const std::string p = std::to_string(server_->Port());
          // /start points to the per-user host of the same domain, while /away and the well-known
          // path point to other.test.
          if (r.target == "/start") return {302, {{"Location", "https://p07-dav.example.test:" + p + "/u/"}}, ""};
          if (r.target == "/away") return {302, {{"Location", "https://other.test:" + p + "/x/"}}, ""};
          if (r.target == "/.well-known/caldav") return {301, {{"Location", "https://other.test:" + p + "/dav/"}}, ""};
          if (r.Header("authorization").empty()) return {401, {}, "<html>sign in</html>"};
          if (r.target == "/principals/a/") {
            return {207,
                    {},
                    test::DavMultistatus(test::DavProp(
                        "/", "<c:calendar-home-set><d:href>/home/a/</d:href></c:calendar-home-set>", "200 OK"))};
          }
          if (r.target == "/home/a/") {
            return {207, {}, test::DavMultistatus(test::DavCalendar("/home/a/work/", "Work", "VEVENT"))};
          }
          if (r.target == "/dav/") {
            return {207,
                    {},
                    test::DavMultistatus(test::DavProp(
                        "/", "<d:current-user-principal><d:href>/principals/a/</d:href></d:current-user-principal>",
                        "200 OK"))};
          }
          // Any other target, such as / or /u/, answers with the principal /u/.
          return {207,
                  {},
                  test::DavMultistatus(test::DavProp(
                      "/", "<d:current-user-principal><d:href>/u/</d:href></d:current-user-principal>", "200 OK"))};
        },
        dir_.File("srv.pem"), dir_.File("srv.key"));
    const std::string p = std::to_string(server_->Port());
    // Entries take the form host:port:address.
    SetCalDavResolveForTests({"dav.example.test:" + p + ":127.0.0.1", "p07-dav.example.test:" + p + ":127.0.0.1",
                              "other.test:" + p + ":127.0.0.1"});
    worker_.Start();
  }
  void TearDown() override {
    worker_.Stop();
    worker_.WaitStopped(kWait);
    // Clearing the resolve table and the extra CA bundle keeps these settings from reaching later
    // tests.
    SetCalDavResolveForTests({});
    SetExtraCaBundle("");
  }
  std::string Host() const { return "https://dav.example.test:" + std::to_string(server_->Port()); }
  // Runs one principal query; its first outcome.
  test::Outcomes::Item Query(const std::string& path) {
    test::Outcomes outcomes;
    worker_.Post(std::make_unique<CalDavUserPrincipal>(
        Host(), path, "alice", "secret", [&](bool ok, CalDavRequest* r) { outcomes.Add(ok, r->Status()); }));
    EXPECT_TRUE(outcomes.WaitCount(1, kWait));
    return outcomes.Items().empty() ? test::Outcomes::Item{false, 0} : outcomes.Items()[0];
  }

  // host + target of every request the server saw, and whether it carried
  // credentials.
  std::vector<std::pair<std::string, bool>> Seen() {
    // Each entry is the Host header plus target, such as dav.example.test, the port and /start,
    // paired with true when the request carried credentials.
    std::vector<std::pair<std::string, bool>> seen;
    for (const FakeRequest& r : server_->Requests()) {
      seen.emplace_back(r.Header("host") + r.target, !r.Header("authorization").empty());
    }
    return seen;
  }

  test::ScratchDir dir_;
  std::unique_ptr<DavFakeServer> server_;
  CalDavRequestThread worker_{20ms};
};

TEST_F(CalDavTls, UnknownIssuerFails) {
  // No extra CA bundle is set yet, so the test CA is unknown and the handshake fails before any
  // request.
  EXPECT_FALSE(Query("/").ok);
  EXPECT_TRUE(server_->Requests().empty());  // nothing was sent over the refused connection
}

TEST_F(CalDavTls, CredentialsReachPerUserHostOfTheSameDomainOnly) {
  SetExtraCaBundle(dir_.File("ca.pem"));
  // The redirect from /start to p07-dav.example.test keeps the credentials and ends at /u/, which
  // answers with a principal.
  EXPECT_TRUE(Query("/start").ok);
  // other.test then answers the bare request with 401, so the query fails.
  EXPECT_FALSE(Query("/away").ok);  // the other domain gets no credentials
  const std::string p = std::to_string(server_->Port());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"dav.example.test:" + p + "/start", true},
      {"p07-dav.example.test:" + p + "/u/", true},  // followed redirect, answered once
      {"dav.example.test:" + p + "/away", true},
      {"other.test:" + p + "/x/", false},
  };
  EXPECT_EQ(Seen(), expected);
}

// RFC 6764: a provider's /.well-known/caldav sends clients to its DAV host on
// another domain. That redirect (https to https) takes the credentials along,
// discovery goes on at that host, and the host is reported.
TEST_F(CalDavTls, WellKnownBootstrapMovesDiscoveryToAnotherHost) {
  // The chain is /.well-known/caldav, a 301 to other.test/dav/, then /principals/a/ for the home
  // set and /home/a/ for the single Work calendar.
  SetExtraCaBundle(dir_.File("ca.pem"));
  QueueSink sink;
  QueueSink accounts;
  CalDavAccount account;
  account.id = 9;
  account.host = Host();
  account.path = "/.well-known/caldav";
  account.username = "alice";
  account.password = "secret";
  // The last argument is a second sink that also receives the new host.
  StartCalDavDiscovery(account, sink.Handle(), worker_, accounts.Handle());
  const std::string other = "https://other.test:" + std::to_string(server_->Port());
  std::vector<uint32_t> messages;
  // Collects messages until the first one that is not WM_USER_CALDAV_SERVER; that one must be the
  // calendar list, and the loop ends there.
  for (;;) {
    auto m = sink.Pop(kWait);
    ASSERT_TRUE(m);
    messages.push_back(m->msg);
    if (m->msg == WM_USER_CALDAV_SERVER) {
      ASSERT_NE(PeekPayload<WM_USER_CALDAV_SERVER>(*m), nullptr);
      EXPECT_EQ(PeekPayload<WM_USER_CALDAV_SERVER>(*m)->host, other);
      // lParam carries the account id 9.
      EXPECT_EQ(m->lParam, 9);
    }
    if (m->msg != WM_USER_CALDAV_SERVER) {
      ASSERT_EQ(m->msg, WM_USER_CALDAV_CALENDARS);
      ASSERT_NE(PeekPayload<WM_USER_CALDAV_CALENDARS>(*m), nullptr);
      EXPECT_EQ(PeekPayload<WM_USER_CALDAV_CALENDARS>(*m)->size(), 1u);
      break;
    }
  }
  // Exactly one server message, then the calendars.
  EXPECT_EQ(messages, (std::vector<uint32_t>{WM_USER_CALDAV_SERVER, WM_USER_CALDAV_CALENDARS}));
  auto shown = accounts.Pop(kWait);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->msg, WM_USER_CALDAV_SERVER);
  EXPECT_EQ(PeekPayload<WM_USER_CALDAV_SERVER>(*shown)->host, other);

  const std::string p = std::to_string(server_->Port());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"dav.example.test:" + p + "/.well-known/caldav", true},
      {"other.test:" + p + "/dav/", true},
      {"other.test:" + p + "/principals/a/", true},
      {"other.test:" + p + "/home/a/", true},
  };
  // Every request, including those sent to other.test, carried credentials.
  EXPECT_EQ(Seen(), expected);
}

}  // namespace
}  // namespace qv
