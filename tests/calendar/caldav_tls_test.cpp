// HTTPS: certificates are verified (an unknown issuer fails, the extra CA
// file is honoured) and credentials follow a redirect to a provider's
// per-user host of the same domain, but not to another domain.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/curl_tls.h"
#include "cal_test_util.h"
#include "calendar/caldav_discovery.h"
#include "calendar/caldav_messages.h"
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

constexpr auto kWait = std::chrono::seconds(120);

// A test CA and a server certificate for the names the test uses.
bool MakeCertificates(const test::ScratchDir& dir) {
  const std::string d = dir.path();
  test::WriteAll(d + "/ext.cnf",
                 "subjectAltName=DNS:dav.example.test,DNS:p07-dav.example.test,DNS:other.test\n"
                 "basicConstraints=CA:FALSE\n");
  const std::string quiet = " >/dev/null 2>&1";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  return std::system(("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                      "/ca.pem -days 2 -subj /CN=QuorvaneTestCA -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=critical,keyCertSign,cRLSign" + quiet)
                         .c_str()) == 0 &&
         std::system(("openssl req" + ec + " -keyout " + d + "/srv.key -out " + d +
                      "/srv.csr -subj /CN=dav.example.test" + quiet)
                         .c_str()) == 0 &&
         std::system(("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                      "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf" + quiet)
                         .c_str()) == 0;
}

class CalDavTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeCertificates(dir_));
    server_ = std::make_unique<DavFakeServer>(
        [this](const FakeRequest& r) -> FakeResponse {
          const std::string p = std::to_string(server_->Port());
          if (r.target == "/start") return {302, {{"Location", "https://p07-dav.example.test:" + p + "/u/"}}, ""};
          if (r.target == "/away") return {302, {{"Location", "https://other.test:" + p + "/x/"}}, ""};
          if (r.Header("authorization").empty()) return {401, {}, "<html>sign in</html>"};
          return {207, {},
                  test::DavMultistatus(test::DavProp(
                      "/", "<d:current-user-principal><d:href>/u/</d:href></d:current-user-principal>", "200 OK"))};
        },
        dir_.File("srv.pem"), dir_.File("srv.key"));
    const std::string p = std::to_string(server_->Port());
    SetCalDavResolveForTests({"dav.example.test:" + p + ":127.0.0.1", "p07-dav.example.test:" + p + ":127.0.0.1",
                              "other.test:" + p + ":127.0.0.1"});
    worker_.Start();
  }
  void TearDown() override {
    worker_.Stop();
    worker_.WaitStopped(kWait);
    SetCalDavResolveForTests({});
    SetExtraCaBundle("");
  }
  std::string Host() const { return "https://dav.example.test:" + std::to_string(server_->Port()); }
  // Runs one principal query; its first outcome.
  test::Outcomes::Item Query(const std::string& path) {
    test::Outcomes outcomes;
    worker_.Post(std::make_unique<CalDavUserPrincipal>(Host(), path, "alice", "secret",
                                                       [&](bool ok, CalDavRequest* r) { outcomes.Add(ok, r->Status()); }));
    EXPECT_TRUE(outcomes.WaitCount(1, kWait));
    return outcomes.Items().empty() ? test::Outcomes::Item{false, 0} : outcomes.Items()[0];
  }

  test::ScratchDir dir_;
  std::unique_ptr<DavFakeServer> server_;
  CalDavRequestThread worker_{20ms};
};

TEST_F(CalDavTls, UnknownIssuerFails) {
  EXPECT_FALSE(Query("/").ok);
  EXPECT_TRUE(server_->Requests().empty());  // nothing was sent over the refused connection
}

TEST_F(CalDavTls, CredentialsReachPerUserHostOfTheSameDomainOnly) {
  SetExtraCaBundle(dir_.File("ca.pem"));
  EXPECT_TRUE(Query("/start").ok);
  EXPECT_FALSE(Query("/away").ok);  // the other domain gets no credentials
  std::vector<std::pair<std::string, bool>> seen;
  for (const FakeRequest& r : server_->Requests()) {
    seen.emplace_back(r.Header("host") + r.target, !r.Header("authorization").empty());
  }
  const std::string p = std::to_string(server_->Port());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"dav.example.test:" + p + "/start", true},
      {"p07-dav.example.test:" + p + "/u/", true},  // followed redirect
      {"p07-dav.example.test:" + p + "/u/", true},  // second pass to the Location
      {"dav.example.test:" + p + "/away", true},
      {"other.test:" + p + "/x/", false},
      {"other.test:" + p + "/x/", false},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace qv
