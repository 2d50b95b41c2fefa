// The CalDAV worker against an in-process server: redirects, passes,
// retries, Digest, where credentials may go, hostile answers, stopping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "base/strings.h"
#include "cal_test_util.h"
#include "calendar/caldav_discovery.h"
#include "calendar/caldav_messages.h"
#include "calendar/caldav_thread.h"
#include "calendar/multistatus.h"
#include "caldav_test_util.h"
#include "dav_fake_server.h"
#include "platform/core/queue_sink.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::DavCalendar;
using test::DavFakeServer;
using test::DavMultistatus;
using test::DavProp;
using test::FakeRequest;
using test::FakeResponse;

// Long enough for a slow machine, while a hung worker still ends the test eventually.
constexpr auto kWait = std::chrono::seconds(120);

FakeResponse Xml(int status, std::string body) {
  return {status, {{"Content-Type", "application/xml"}}, std::move(body)};
}

// A multistatus with one 200 propstat for "/" that names the given href as the current user
// principal, which is what the first discovery step reads.
FakeResponse Principal(const std::string& href) {
  return Xml(207,
             DavMultistatus(DavProp(
                 "/", "<d:current-user-principal><d:href>" + href + "</d:href></d:current-user-principal>", "200 OK")));
}

// The same shape for the calendar home set, reported under /p/.
FakeResponse HomeSet(const std::string& href) {
  return Xml(207, DavMultistatus(DavProp(
                      "/p/", "<c:calendar-home-set><d:href>" + href + "</d:href></c:calendar-home-set>", "200 OK")));
}

// Each test gets a fresh worker, started on construction; the destructor stops it and waits up to
// kWait, and worker_ is declared after sink_ so it is destroyed first.
class CalDavFake : public ::testing::Test {
 protected:
  CalDavFake() : worker_(20ms) { worker_.Start(); }
  ~CalDavFake() override {
    worker_.Stop();
    worker_.WaitStopped(kWait);
  }
  // The default id 7 comes back as lParam, and the colon in the password checks that Basic
  // encoding keeps it whole.
  CalDavAccount Account(const std::string& host, const std::string& path, int id = 7) {
    CalDavAccount a;
    a.id = id;
    a.host = host;
    a.path = path;
    a.username = "alice";
    a.password = "pa:ss";
    return a;
  }
  // Waits for the next CalDAV message and returns it.
  Message Next() {
    // Messages of any other kind are skipped.
    for (;;) {
      auto m = sink_.Pop(kWait);
      // On timeout this returns a default Message, whose msg matches none of the expected ones, so
      // the caller's check fails instead of hanging.
      if (!m) return Message{};
      if (m->msg == WM_USER_CALDAV_CALENDARS || m->msg == WM_USER_CALDAV_PRINCIPAL ||
          m->msg == WM_USER_CALDAV_HOME_SET) {
        return std::move(*m);
      }
    }
  }
  // One principal query; whether its first attempt succeeded, and the
  // principal found.
  std::pair<bool, std::string> QueryPrincipal(const std::string& base, const std::string& path, const std::string& user,
                                              const std::string& password) {
    std::string principal;
    test::Outcomes outcomes;
    // The callback runs on the worker thread; principal is read only after WaitCount has seen the
    // outcome.
    worker_.Post(std::make_unique<CalDavUserPrincipal>(base, path, user, password, [&](bool ok, CalDavRequest* r) {
      principal = static_cast<CalDavUserPrincipal*>(r)->Principal();
      outcomes.Add(ok, r->Status());
    }));
    EXPECT_TRUE(outcomes.WaitCount(1));
    const auto items = outcomes.Items();
    // Only the first outcome's ok counts.
    return {!items.empty() && items[0].ok, principal};
  }
  QueueSink sink_;
  CalDavRequestThread worker_;
};

TEST_F(CalDavFake, DiscoveryFollowsMovedPrincipalAndHomeSetOnAnotherHost) {
  DavFakeServer server([](const FakeRequest& r) -> FakeResponse {
    if (r.method != "PROPFIND") return {405, {}, "no"};
    // A relative Location, resolved against this server.
    if (r.target == "/start") return {301, {{"Location", "/dav/"}}, "moved"};
    if (r.target == "/dav/") return Principal("/principals/alice/");
    if (r.target == "/principals/alice/") return HomeSet("https://p07-caldav.example.net:443/123/calendars/");
    if (r.target == "/123/calendars/") {
      return Xml(
          207, DavMultistatus(DavProp("/123/calendars/", "<d:resourcetype><d:collection/></d:resourcetype>", "200 OK") +
                              DavCalendar("/123/calendars/work/", "Work", "VEVENT") +
                              DavCalendar("/123/calendars/tasks/", "Tasks", "VTODO")));
    }
    return {404, {}, "not here"};
  });
  StartCalDavDiscovery(Account(server.Base(), "/start"), sink_.Handle(), worker_);
  Message m = Next();
  ASSERT_EQ(m.msg, WM_USER_CALDAV_CALENDARS);
  // wParam 1 is success, and lParam is the account id.
  EXPECT_EQ(m.wParam, 1);
  EXPECT_EQ(m.lParam, 7);
  const auto* list = PeekPayload<WM_USER_CALDAV_CALENDARS>(m);
  ASSERT_NE(list, nullptr);
  // Only the VEVENT calendar is listed; the collection holding only VTODO is left out.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (CalDavCalendar{u"Work", "/123/calendars/work/", "ctag-Work"}));

  std::vector<std::string> targets;
  for (const FakeRequest& r : server.Requests()) {
    targets.push_back(r.target);
    // Every request, including the home set on the other host, carries Basic credentials with user
    // and password joined by a colon.
    EXPECT_EQ(r.Header("authorization"), "Basic " + Base64Encode("alice:pa:ss")) << r.target;
    EXPECT_EQ(r.Header("content-type"), "text/xml");
    EXPECT_EQ(r.Header("prefer"), "return-minimal");
    EXPECT_NE(r.Header("user-agent").find("Mozilla/5.0"), std::string::npos);
  }
  // The 301 is followed; the answered request is not sent a second time.
  EXPECT_EQ(targets, (std::vector<std::string>{"/start", "/dav/", "/principals/alice/", "/123/calendars/"}));
  const auto requests = server.Requests();
  // The principal query goes out at depth 0 and the calendar listing at depth 1.
  EXPECT_EQ(requests[0].Header("depth"), "0");
  EXPECT_EQ(requests[0].body, kPrincipalQuery);
  EXPECT_EQ(requests[2].body, kHomeSetQuery);
  EXPECT_EQ(requests[3].Header("depth"), "1");
  EXPECT_EQ(requests[3].body, kCalendarQuery);
}

TEST_F(CalDavFake, FailuresOfEachStepAndNoRetryForAnsweredRequests) {
  DavFakeServer server([](const FakeRequest& r) -> FakeResponse {
    // A 207 whose propstat is a 404 counts as a failure at the principal step.
    if (r.target == "/p404") {
      return Xml(207, DavMultistatus(DavProp("/", "<d:current-user-principal/>", "404 Not Found")));
    }
    if (r.target == "/denied") return {401, {{"WWW-Authenticate", "Basic realm=\"x\""}}, "<html>401</html>"};
    if (r.target == "/garbage") return Xml(207, "\x01<d:multistatus><<<<&&&;\xff\xfe");
    if (r.target == "/nohome") return Principal("/nohome-principal/");
    if (r.target == "/nohome-principal/") return Xml(207, DavMultistatus(DavProp("/", "", "404 Not Found")));
    if (r.target == "/nocal") return Principal("/nocal-principal/");
    if (r.target == "/nocal-principal/") return HomeSet("/nocal-home/");
    // Everything else gets a home collection with no calendars in it.
    return Xml(207,
               DavMultistatus(DavProp("/nocal-home/", "<d:resourcetype><d:collection/></d:resourcetype>", "200 OK")));
  });
  struct Case {
    const char* path;
    uint32_t msg;
  } cases[] = {
      {"/p404", WM_USER_CALDAV_PRINCIPAL},    {"/denied", WM_USER_CALDAV_PRINCIPAL},
      {"/garbage", WM_USER_CALDAV_PRINCIPAL}, {"/nohome", WM_USER_CALDAV_HOME_SET},
      {"/nocal", WM_USER_CALDAV_CALENDARS},
  };
  // Each case gets its own id starting at 101, so each message can be matched to its case.
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StartCalDavDiscovery(Account(server.Base(), c.path, ++id), sink_.Handle(), worker_);
    Message m = Next();
    EXPECT_EQ(m.msg, c.msg);
    EXPECT_EQ(m.wParam, 0);
    EXPECT_EQ(m.lParam, id);
    // Failure messages carry no payload.
    EXPECT_FALSE(m.HasPayload());
  }
  // Requests run in order, so every retry would have come before the last
  // message: each answered request was sent exactly once.
  int p404 = 0;
  for (const FakeRequest& r : server.Requests()) p404 += r.target == "/p404";
  EXPECT_EQ(p404, 1);
  // No stray message is left: each discovery reported exactly once.
  EXPECT_EQ(sink_.Pending(), 0u);
}

TEST_F(CalDavFake, TransportFailureIsTriedFourTimesAndReportedEachTime) {
  // Port 1 on loopback: connection refused, no body.
  StartCalDavDiscovery(Account("http://127.0.0.1:1", "/"), sink_.Handle(), worker_);
  for (int i = 0; i < 4; ++i) {
    Message m = Next();
    EXPECT_EQ(m.msg, WM_USER_CALDAV_PRINCIPAL);
  }
  // A sentinel request proves nothing else is pending from the first.
  DavFakeServer server([](const FakeRequest&) { return FakeResponse{401, {}, "no"}; });
  // This discovery is queued behind the failed one, so getting its message, with id 8, shows
  // nothing more from the first was pending.
  StartCalDavDiscovery(Account(server.Base(), "/", 8), sink_.Handle(), worker_);
  EXPECT_EQ(Next().lParam, 8);
}

TEST_F(CalDavFake, PutOutcomesBodyAndRedirect) {
  DavFakeServer server([](const FakeRequest& r) -> FakeResponse {
    // A 307 redirect keeps both the method and the body.
    if (r.target == "/cal/moved.ics") return {307, {{"Location", "/cal2/moved.ics"}}, ""};
    if (r.target == "/cal/412.ics") return {412, {}, "precondition"};
    if (r.target == "/cal/403.ics") return {403, {}, "forbidden"};
    if (r.target == "/cal/204.ics") return {204, {}, ""};
    return {201, {}, ""};
  });
  test::ScratchDir dir;
  struct Case {
    const char* resource;
    bool ok;
  } cases[] = {{"/cal/201.ics", true},
               {"/cal/204.ics", true},
               {"/cal/412.ics", false},
               {"/cal/403.ics", false},
               {"/cal/moved.ics", true}};
  test::Outcomes outcomes;
  const std::string event = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  for (const Case& c : cases) {
    // substr(5) drops "/cal/", which leaves the file name.
    const std::string file = dir.File(std::string(c.resource).substr(5));
    test::WriteAll(file, event);
    worker_.Post(
        std::make_unique<CalDavCreateEvent>(server.Base(), c.resource, "alice", "pw", file,
                                            [&outcomes](bool ok, CalDavRequest* r) { outcomes.Add(ok, r->Status()); }));
  }
  // Outcomes are compared by index because the worker runs requests one at a time, in the order
  // they were posted.
  ASSERT_TRUE(outcomes.WaitCount(std::size(cases)));
  const auto items = outcomes.Items();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].resource);
    EXPECT_EQ(items[i].ok, cases[i].ok);
    // The event file is gone after the request, whatever the outcome.
    EXPECT_FALSE(test::FileExists(dir.File(std::string(cases[i].resource).substr(5))));
  }
  EXPECT_EQ(items[0].status, 201);
  EXPECT_EQ(items[2].status, 412);
  std::vector<std::string> moved;
  for (const FakeRequest& r : server.Requests()) {
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.body, event) << r.target;  // the same bytes on every hop
    EXPECT_EQ(r.Header("content-type"), "text/calendar; charset=utf-8");
    // A PUT sends no Depth header.
    EXPECT_EQ(r.Header("depth"), "");
    if (r.target.find("moved") != std::string::npos) moved.push_back(r.target);
  }
  // The redirected PUT is created once: 307, then 201, and never sent again.
  EXPECT_EQ(moved, (std::vector<std::string>{"/cal/moved.ics", "/cal2/moved.ics"}));
}

TEST_F(CalDavFake, MissingEventFileSendsEmptyBody) {
  DavFakeServer server([](const FakeRequest&) { return FakeResponse{201, {}, ""}; });
  test::Outcomes outcomes;
  // A file that doesn't exist still produces a PUT, with an empty body.
  worker_.Post(std::make_unique<CalDavCreateEvent>(server.Base(), "/c/x.ics", "a", "b", "/nonexistent/x.ics",
                                                   [&](bool ok, CalDavRequest* r) { outcomes.Add(ok, r->Status()); }));
  ASSERT_TRUE(outcomes.WaitCount(1));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body, "");
}

TEST_F(CalDavFake, CredentialsDoNotFollowARedirectToAnotherHost) {
  // The handler needs the server's port, which exists only after construction, so it reaches the
  // server through a pointer set just afterwards, before any request can arrive.
  DavFakeServer* self = nullptr;
  DavFakeServer server([&self](const FakeRequest& r) -> FakeResponse {
    if (r.target == "/start") {
      return {302, {{"Location", "http://localhost:" + std::to_string(self->Port()) + "/elsewhere/"}}, ""};
    }
    return Principal("/p/");
  });
  self = &server;
  StartCalDavDiscovery(Account(server.Base(), "/start"), sink_.Handle(), worker_);
  // The message is only waited for; its content is not checked.
  Next();
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_FALSE(requests[0].Header("authorization").empty());
  EXPECT_EQ(requests[1].target, "/elsewhere/");
  EXPECT_EQ(requests[1].Header("authorization"), "");
}

TEST_F(CalDavFake, ARedirectLeftUnfollowedGetsAnotherPass) {
  // Ten redirects: the first pass follows five and stops at the sixth; the
  // next pass starts at that Location. No address is asked twice.
  DavFakeServer server([](const FakeRequest& r) -> FakeResponse {
    // /r0 to /r8 each redirect to the next digit; /r9 and every other target get the principal.
    if (r.target.size() == 3 && r.target[1] == 'r' && r.target[2] < '9') {
      return {302, {{"Location", std::string("/r") + static_cast<char>(r.target[2] + 1)}}, ""};
    }
    return Principal("/p/");
  });
  EXPECT_EQ(QueryPrincipal(server.Base(), "/r0", "a", "b"), std::make_pair(true, std::string("/p/")));
  std::vector<std::string> targets;
  for (const FakeRequest& r : server.Requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/r0", "/r1", "/r2", "/r3", "/r4", "/r5", "/r6", "/r7", "/r8", "/r9"}));
}

// Another port of the same host, and a /.well-known/caldav bootstrap over
// plain http, get no credentials.
TEST_F(CalDavFake, CredentialsDoNotFollowToAnotherPort) {
  // Both starting paths redirect to a different port on the same host.
  for (const char* path : {"/start", "/.well-known/caldav"}) {
    SCOPED_TRACE(path);
    // other is declared before server, so it outlives the handler that captures it.
    DavFakeServer other([](const FakeRequest&) { return Principal("/p/"); });
    DavFakeServer server([&other](const FakeRequest&) -> FakeResponse {
      return {301, {{"Location", other.Base() + "/dav/"}}, ""};
    });
    StartCalDavDiscovery(Account(server.Base(), path), sink_.Handle(), worker_);
    Next();
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_FALSE(server.Requests()[0].Header("authorization").empty());
    ASSERT_FALSE(other.Requests().empty());
    for (const FakeRequest& r : other.Requests()) EXPECT_EQ(r.Header("authorization"), "") << r.target;
  }
}

TEST(CalDavCredentials, WhereTheyMayGo) {
  struct Case {
    const char* account;
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://caldav.icloud.com", "https://caldav.icloud.com/x", true},
      {"https://caldav.icloud.com", "https://p07-caldav.icloud.com/123/", true},  // per-user host
      {"https://caldav.icloud.com", "http://p07-caldav.icloud.com/123/", false},  // not over plain http
      {"https://caldav.icloud.com", "https://icloud.com.evil.example/", false},
      {"https://a.github.io", "https://b.github.io/", false},  // public suffix
      {"https://a.example.co.uk", "https://b.example.co.uk/", true},
      {"https://example.co.uk", "https://other.co.uk/", false},
      {"https://dav.example.com", "http://dav.example.com/", false},  // downgrade
      {"http://dav.example.com", "https://dav.example.com/", true},
      {"http://127.0.0.1:5232", "http://127.0.0.1:5232/x", true},
      {"http://127.0.0.1:5232", "http://127.0.0.2:5232/x", false},
      {"http://127.0.0.1:8768", "http://127.0.0.1:8765/x", false},  // another port, another program
      {"http://localhost:8768", "http://localhost:8765/x", false},
      {"http://dav.example.com", "http://dav.example.com:80/x", true},
      {"https://dav.example.com", "https://dav.example.com:443/x", true},
      {"http://dav.example.com:8080", "https://dav.example.com:8443/x", true},  // https, same domain
      {"https://dav.example.com:8443", "http://dav.example.com:8443/x", false},
      {"https://dav.example.com", "ftp://dav.example.com/", false},
      {"https://dav.example.com", "not a url", false},
  };
  // From the table: https may go to other hosts under the same registrable domain but not across a
  // public suffix; plain http needs the exact host and port, with explicit default ports equal to
  // omitted ones; moving from http to https within the domain is allowed but the reverse is not;
  // other schemes and unparsable targets are refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " -> " + c.target);
    EXPECT_EQ(CredentialsAllowed(c.account, c.target), c.allowed);
  }
}

TEST_F(CalDavFake, DigestForTheConfiguredHost) {
  const std::string realm = "dav", nonce = "n0nce";
  // Accepts only a correct Digest with qop auth: HA1 over user, realm and password, HA2 over
  // method and uri, then the response over HA1, nonce, nc, cnonce, qop and HA2; anything else gets
  // the challenge again.
  DavFakeServer server([&](const FakeRequest& r) -> FakeResponse {
    const std::string auth = r.Header("authorization");
    const FakeResponse challenge{
        401, {{"WWW-Authenticate", "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", qop=\"auth\""}}, "auth"};
    if (!StartsWith(auth, "Digest ")) return challenge;
    std::map<std::string, std::string> p;
    for (const std::string& part : Split(auth.substr(7), ',')) {
      const size_t eq = part.find('=');
      if (eq == std::string::npos) continue;
      // Each value is trimmed of spaces first and then of its quotes.
      p[Trim(part.substr(0, eq))] = Trim(Trim(part.substr(eq + 1)), "\"");
    }
    const std::string ha1 = test::Md5Hex("alice:" + realm + ":pa:ss");
    const std::string ha2 = test::Md5Hex(r.method + ":" + p["uri"]);
    const std::string expected =
        test::Md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
    if (p["username"] != "alice" || p["response"] != expected) return challenge;
    return Principal("/digest/");
  });
  // Digest is used only for the host:port named in this variable.
  setenv("QUORVANE_CALDAV_DIGEST_HOST", ("127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);
  const auto found = QueryPrincipal(server.Base(), "/", "alice", "pa:ss");
  unsetenv("QUORVANE_CALDAV_DIGEST_HOST");
  EXPECT_EQ(found, std::make_pair(true, std::string("/digest/")));
  // No Basic header reaches this host, not even on the first request.
  for (const FakeRequest& r : server.Requests()) EXPECT_FALSE(StartsWith(r.Header("authorization"), "Basic"));
}

TEST_F(CalDavFake, HostileAnswersFailWithoutHarm) {
  // Each of the 12 levels refers to the one before it ten times, on top of a 10-character base, so
  // the last entity would expand to 10^13 characters.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
  std::string prev = "a";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "e" + std::to_string(i);
    bomb += "<!ENTITY " + name + " \"" + std::string() + "&" + prev + ";&" + prev + ";&" + prev + ";&" + prev + ";&" +
            prev + ";&" + prev + ";&" + prev + ";&" + prev + ";&" + prev + ";&" + prev + ";\">";
    prev = name;
  }
  bomb += "]><d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:current-user-principal>&" + prev +
          ";</d:current-user-principal></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
          "</d:multistatus>";
  std::string deep;
  // 200000 open tags that are never closed.
  for (int i = 0; i < 200000; ++i) deep += "<d:a>";
  DavFakeServer server([&](const FakeRequest& r) -> FakeResponse {
    if (r.target == "/bomb") return Xml(207, bomb);
    if (r.target == "/deep") return Xml(207, deep);
    // Ten bytes over the answer cap.
    return Xml(207, std::string(kMaxDavAnswerBytes + 10, '<'));  // over the cap
  });
  int id = 0;
  for (const char* path : {"/bomb", "/deep", "/huge"}) {
    SCOPED_TRACE(path);
    StartCalDavDiscovery(Account(server.Base(), path, ++id), sink_.Handle(), worker_);
    Message m = Next();
    EXPECT_EQ(m.msg, WM_USER_CALDAV_PRINCIPAL);
    // Each hostile answer fails at the principal step and reports its own id.
    EXPECT_EQ(m.lParam, id);
  }
}

TEST(CalDavWorker, StopAbandonsARequestInProgress) {
  DavFakeServer server([](const FakeRequest&) {
    FakeResponse r;
    // The server never answers.
    r.hang = true;
    return r;
  });
  CalDavRequestThread worker;
  worker.Start();
  worker.Post(std::make_unique<CalDavUserPrincipal>(server.Base(), "/", "a", "b", nullptr));
  // Waits up to 1200 rounds of 100 ms for the request to arrive, so Stop interrupts a request in
  // flight rather than one still queued.
  for (int i = 0; i < 1200 && server.Requests().empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(server.Requests().empty());
  worker.Stop();
  // Stopping must end the worker even though the server never answers.
  EXPECT_TRUE(worker.WaitStopped(kWait));
}

}  // namespace
}  // namespace qv
