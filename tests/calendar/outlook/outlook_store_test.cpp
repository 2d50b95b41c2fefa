// The Outlook store against a loopback identity platform and Graph: the
// exact requests, and every message (or silence) of each outcome.
#include "calendar/outlook/outlook_auth_store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/queue_sink.h"
#include "tests/calendar/outlook/fake_microsoft.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeMicrosoft;

constexpr const char* kClientId = "5f8c2b1e-0d3a-4c7e-9b21-6a0f4e9d2c11";
constexpr const char* kTokens = R"({"access_token":"AT-2","refresh_token":"RT-2","token_type":"Bearer"})";
// Four objects and one string. The string and cal-B, whose name is empty, are skipped. cal-C's
// colour lacks the '#' and cal-D has no colour, so both get -1.
constexpr const char* kCalendars =
    R"({"value":[{"id":"cal-A","name":"Work","changeKey":"ck-A","hexColor":"#E07B00"},)"
    R"({"id":"cal-B","name":"","changeKey":"ck-B","hexColor":"#112233"},)"
    R"("not an object",{"id":"cal-C","name":"\u65e5\u5386","changeKey":"ck-C","hexColor":"E07B00"},)"
    R"({"id":"cal-D","name":"Home","changeKey":"ck-D"}]})";

// Members are built in declaration order: the endpoints read the server's address, and the store
// reads the endpoints. main collects the store's own messages; sync stands for a window handed to
// a single call.
struct Fixture {
  FakeMicrosoft fake;
  QueueSink main, sync;
  OutlookEndpoints endpoints{kClientId, fake.Base(), fake.Base()};
  OutlookAuthStore store{[this] { return main.Handle(); }, endpoints};

  // Every message (number, wParam) posted to one sink once all workers ended.
  std::vector<std::pair<uint32_t, intptr_t>> Drain(QueueSink& sink) {
    // Waits for every worker first, so the sink holds all it will ever receive; each message must
    // name account 1 in lParam.
    EXPECT_TRUE(store.WaitIdle(10s));
    std::vector<std::pair<uint32_t, intptr_t>> out;
    while (auto m = sink.Pop()) {
      EXPECT_EQ(m->lParam, 1);
      out.emplace_back(m->msg, m->wParam);
    }
    return out;
  }
};

using Msgs = std::vector<std::pair<uint32_t, intptr_t>>;

TEST(OutlookStore, ExchangeSendsTheCodeThenStoresTokensAndListsCalendars) {
  Fixture f;
  f.fake.Queue(FakeMicrosoft::kToken, 200, kTokens);
  f.fake.Queue(FakeMicrosoft::kCalendars, 200, kCalendars);
  // The code is stored already percent-encoded and must be sent unchanged.
  f.store.SetAuth(1, "M.C5_BAY.2.U.a1b2%21c3", "", "");
  f.store.ExchangeCode(1);

  auto token = f.main.WaitFor(WM_USER_OUTLOOK_TOKEN, 10s);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->lParam, 1);
  // The token message is posted before the calendar list.
  auto list = f.main.WaitFor(WM_USER_OUTLOOK_CALENDARS, 10s);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->wParam, 1);
  auto* cals = PeekPayload<WM_USER_OUTLOOK_CALENDARS>(*list);
  ASSERT_TRUE(cals);
  // The empty name is skipped; order as received; colours parsed or -1.
  ASSERT_EQ(cals->size(), 3u);
  EXPECT_EQ((*cals)[0].name, u"Work");
  EXPECT_EQ((*cals)[0].id, "cal-A");
  EXPECT_EQ((*cals)[0].changeKey, "ck-A");
  EXPECT_EQ((*cals)[0].colour, 0xFFE07B00LL);
  EXPECT_EQ((*cals)[1].name, u"\u65e5\u5386");
  EXPECT_EQ((*cals)[1].colour, -1);
  EXPECT_EQ((*cals)[2].id, "cal-D");
  EXPECT_EQ((*cals)[2].colour, -1);

  OutlookAuth auth;
  ASSERT_TRUE(f.store.GetAuth(1, auth));
  EXPECT_EQ(auth.code, "M.C5_BAY.2.U.a1b2%21c3");
  EXPECT_EQ(auth.accessToken, "AT-2");
  EXPECT_EQ(auth.refreshToken, "RT-2");

  const auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/common/oauth2/v2.0/token");
  // The code in its wire form, the redirect address unencoded, the scope encoded.
  EXPECT_EQ(reqs[0].body, "grant_type=authorization_code&code=M.C5_BAY.2.U.a1b2%21c3&redirect_uri=" + f.fake.Base() +
                              "/common/oauth2/nativeclient&client_id=" + kClientId +
                              "&scope=offline%5Faccess%20User%2ERead%20Calendars%2EReadWrite%20Calendars%2ERead%20"
                              "Calendars%2ERead%2EShared");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The token request carries no bearer and no referring address.
  EXPECT_FALSE(reqs[0].headers.count("Authorization"));
  EXPECT_FALSE(reqs[0].headers.count("Referer"));
  EXPECT_EQ(reqs[1].method, "GET");
  // The list request asks only for the four fields the store reads.
  EXPECT_EQ(reqs[1].target, "/v1.0/me/calendars?$select=id,name,changeKey,hexColor");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer AT-2");
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
}

TEST(OutlookStore, RefreshSendsTheRefreshTokenEncodedAndKeepsTheCode) {
  Fixture f;
  f.fake.Queue(FakeMicrosoft::kToken, 200, kTokens);
  f.fake.Queue(FakeMicrosoft::kCalendars, 200, R"({"value":[]})");
  // The refresh token contains '.', '+', '/' and '=' so that their encoding shows in the body.
  f.store.SetAuth(1, "CODE", "AT-1", "0.AR+x/y=");
  f.store.RefreshTokens(1);
  // A refresh posts the token message and then lists the calendars again, as the second request
  // shows.
  EXPECT_EQ(f.Drain(f.main), (Msgs{{WM_USER_OUTLOOK_TOKEN, 0}, {WM_USER_OUTLOOK_CALENDARS, 1}}));
  const auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=0%2EAR%2Bx%2Fy%3D&redirect_uri=" + f.fake.Base() +
                              "/common/oauth2/nativeclient&client_id=" + kClientId +
                              "&scope=offline%5Faccess%20User%2ERead%20Calendars%2EReadWrite%20Calendars%2ERead%20"
                              "Calendars%2ERead%2EShared");
  OutlookAuth auth;
  ASSERT_TRUE(f.store.GetAuth(1, auth));
  // The refresh replaces both tokens and leaves the code alone.
  EXPECT_EQ(auth.code, "CODE");
  EXPECT_EQ(auth.accessToken, "AT-2");
  EXPECT_EQ(auth.refreshToken, "RT-2");
}

TEST(OutlookStore, CreateEventPostsTheBodyToTheCalendarsEventsAddress) {
  Fixture f;
  // 201 counts as success here, as 200 does in the failure table.
  f.fake.Queue(FakeMicrosoft::kEvents, 201, R"({"id":"ev-1"})");
  f.store.SetAuth(1, "CODE", "AT-1", "RT-1");
  const std::string body = R"({"subject":"Standup"})";
  f.store.CreateOutlookEvent(1, "AAMkAGI2TG93AAA=", body, f.sync.Handle());
  // The result goes only to the window passed in; the main sink stays empty.
  EXPECT_EQ(f.Drain(f.sync), (Msgs{{WM_USER_EVENT_SYNC_RESULT, 1}}));
  EXPECT_TRUE(f.Drain(f.main).empty());
  const auto reqs = f.fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // The id's '=' goes into the path as written.
  EXPECT_EQ(reqs[0].target, "/v1.0//me/calendars/AAMkAGI2TG93AAA=/events");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer AT-1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
}

TEST(OutlookStore, ACalendarIdCannotLeaveItsPathSegment) {
  OutlookEndpoints e{kClientId, "https://login.example", "https://graph.example"};
  // '/', '?', '#' and the space are escaped so the id stays inside one path segment, while its
  // dots are kept: 'a/../b' becomes 'a%2F..%2Fb'.
  EXPECT_EQ(e.CreateEventUrl("a/../b?c#d e"), "https://graph.example/v1.0//me/calendars/a%2F..%2Fb%3Fc%23d%20e/events");
}

// One row of the failure table: the stored record, the peer's answers, the
// operation, and what must follow.
struct Row {
  const char* name;
  // Whether any record is stored before the operation runs.
  bool stored;
  OutlookAuth auth;
  // Answers queued in order per route, with the last answer on a route repeating.
  std::vector<std::pair<FakeMicrosoft::Route, FakeMicrosoft::Answer>> answers;
  enum Op { kExchange, kRefresh, kList, kCreate } op;
  // The exact number of requests the server must see, which catches extra calls as well as missing
  // ones.
  size_t requests;
  Msgs main;
  Msgs sync;
  // When set, both bases point at a closed port.
  bool deadPeer = false;
};

TEST(OutlookStore, EveryOutcomeOfTheFailureTable) {
  using R = FakeMicrosoft;
  const OutlookAuth full{1, "CODE", "AT-1", "RT-1"};
  const OutlookAuth noRefresh{1, "CODE", "AT-1", ""};
  const Msgs none;
  // A missing record, code or refresh token, or a creation without an access token, sends and
  // posts nothing, while a list without an access token posts expiry at once. Answers that are not
  // a JSON object pass silently. A refused refresh, and a 401 when no refresh token exists, post
  // expiry. A list 401 with a refresh token leads to a refresh and then a second list. Creation
  // reports to the sync window on success, on a 400 with JSON and when it cannot connect, but a
  // 401 goes to main as expiry.
  const std::vector<Row> rows = {
      {"exchange without a record", false, {}, {}, Row::kExchange, 0, none, none},
      {"exchange with an empty code", true, {1, "", "", ""}, {}, Row::kExchange, 0, none, none},
      {"exchange answered with no JSON",
       true,
       {1, "C", "", ""},
       {{R::kToken, {200, "<html>"}}},
       Row::kExchange,
       1,
       none,
       none},
      {"exchange cannot connect", true, {1, "C", "", ""}, {}, Row::kExchange, 0, none, none, true},
      // The exchange reads no status: an error object still counts as tokens.
      {"exchange answered 400 with JSON",
       true,
       {1, "C", "", ""},
       {{R::kToken, {400, R"({"error":"invalid_grant"})"}}},
       Row::kExchange,
       1,
       {{WM_USER_OUTLOOK_TOKEN, 0}, {WM_USER_OUTLOOK_EXPIRED, 0}},
       none},
      {"refresh without a refresh token", true, noRefresh, {}, Row::kRefresh, 0, none, none},
      {"refresh answered 400",
       true,
       full,
       {{R::kToken, {400, R"({"error":"invalid_grant"})"}}},
       Row::kRefresh,
       1,
       {{WM_USER_OUTLOOK_EXPIRED, 0}},
       none},
      {"refresh answered 401",
       true,
       full,
       {{R::kToken, {401, ""}}},
       Row::kRefresh,
       1,
       {{WM_USER_OUTLOOK_EXPIRED, 0}},
       none},
      {"refresh without both tokens",
       true,
       full,
       {{R::kToken, {200, R"({"access_token":"A"})"}}},
       Row::kRefresh,
       1,
       {{WM_USER_OUTLOOK_EXPIRED, 0}},
       none},
      {"refresh answered with no JSON", true, full, {{R::kToken, {200, "[1]"}}}, Row::kRefresh, 1, none, none},
      {"refresh cannot connect", true, full, {}, Row::kRefresh, 0, none, none, true},
      {"list without an access token",
       true,
       {1, "C", "", "RT"},
       {},
       Row::kList,
       0,
       {{WM_USER_OUTLOOK_EXPIRED, 0}},
       none},
      {"list answered 401 refreshes",
       true,
       full,
       {{R::kCalendars, {401, ""}}, {R::kCalendars, {200, R"({"value":[]})"}}, {R::kToken, {200, kTokens}}},
       Row::kList,
       3,
       {{WM_USER_OUTLOOK_TOKEN, 0}, {WM_USER_OUTLOOK_CALENDARS, 1}},
       none},
      {"list answered 401 with no refresh token",
       true,
       noRefresh,
       {{R::kCalendars, {401, ""}}},
       Row::kList,
       1,
       {{WM_USER_OUTLOOK_EXPIRED, 0}},
       none},
      {"list without a value array",
       true,
       full,
       {{R::kCalendars, {200, R"({"value":{}})"}}},
       Row::kList,
       1,
       none,
       none},
      {"list cannot connect", true, full, {}, Row::kList, 0, none, none, true},
      {"create without an access token", true, {1, "C", "", "RT"}, {}, Row::kCreate, 0, none, none},
      {"create answered 200",
       true,
       full,
       {{R::kEvents, {200, "{}"}}},
       Row::kCreate,
       1,
       none,
       {{WM_USER_EVENT_SYNC_RESULT, 1}}},
      {"create answered 400 with JSON",
       true,
       full,
       {{R::kEvents, {400, R"({"error":{}})"}}},
       Row::kCreate,
       1,
       none,
       {{WM_USER_EVENT_SYNC_RESULT, 0}}},
      {"create answered 401",
       true,
       full,
       {{R::kEvents, {401, "{}"}}},
       Row::kCreate,
       1,
       {{WM_USER_OUTLOOK_EXPIRED, 0}},
       none},
      {"create answered with no JSON", true, full, {{R::kEvents, {500, "oops"}}}, Row::kCreate, 1, none, none},
      {"create cannot connect", true, full, {}, Row::kCreate, 0, none, {{WM_USER_EVENT_SYNC_RESULT, 0}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own server, sinks and store, so queued answers and messages never carry
    // over between rows.
    FakeMicrosoft fake;
    QueueSink main, sync;
    // A closed loopback port stands for an unreachable peer.
    const std::string base = row.deadPeer ? "http://127.0.0.1:1" : fake.Base();
    OutlookAuthStore store([&main] { return main.Handle(); }, {kClientId, base, base});
    for (const auto& [route, answer] : row.answers) fake.Queue(route, answer.status, answer.body);
    if (row.stored) store.SetAuth(1, row.auth.code, row.auth.accessToken, row.auth.refreshToken);
    switch (row.op) {
      case Row::kExchange: store.ExchangeCode(1); break;
      case Row::kRefresh: store.RefreshTokens(1); break;
      case Row::kList: store.FetchCalendars(1); break;
      case Row::kCreate: store.CreateOutlookEvent(1, "cal", "{}", sync.Handle()); break;
    }
    // Waiting for every worker first means the sinks hold everything the operation will post.
    ASSERT_TRUE(store.WaitIdle(20s));
    auto drain = [](QueueSink& sink) {
      Msgs out;
      while (auto m = sink.Pop()) out.emplace_back(m->msg, m->wParam);
      return out;
    };
    EXPECT_EQ(drain(main), row.main);
    EXPECT_EQ(drain(sync), row.sync);
    EXPECT_EQ(fake.Requests().size(), row.requests);
  }
}

TEST(OutlookStore, RefreshAllRefreshesEveryAccountInIdOrder) {
  Fixture f;
  // One 400 answer, repeated for both refresh requests, expires both accounts.
  f.fake.Queue(FakeMicrosoft::kToken, 400, "{}");
  f.fake.CloseGate();  // hold the answers so both requests are seen first
  f.store.SetAuth(7, "", "", "RT-7");
  f.store.SetAuth(1, "", "", "RT-1");
  // The account without a refresh token still starts a worker, making three started, but it sends
  // no request.
  f.store.SetAuth(3, "", "", "");  // nothing to refresh with
  f.store.RefreshAllAuths();
  ASSERT_TRUE(f.fake.WaitRequests(2));
  f.fake.OpenGate();
  ASSERT_TRUE(f.store.WaitIdle(10s));
  EXPECT_EQ(f.store.WorkersStarted(), 3u);
  std::vector<int> expired;
  // Expiry messages name the account in lParam; the workers finish in any order, so the ids are
  // sorted before comparing.
  while (auto m = f.main.Pop()) {
    EXPECT_EQ(m->msg, WM_USER_OUTLOOK_EXPIRED);
    expired.push_back(static_cast<int>(m->lParam));
  }
  std::sort(expired.begin(), expired.end());
  EXPECT_EQ(expired, (std::vector<int>{1, 7}));
  EXPECT_EQ(f.fake.Requests().size(), 2u);
}

TEST(OutlookStore, AfterTerminateWorkersPostNothingAndNoneStart) {
  Fixture f;
  f.fake.Queue(FakeMicrosoft::kToken, 200, kTokens);
  f.fake.Queue(FakeMicrosoft::kCalendars, 200, kCalendars);
  // The closed gate holds the refresh answer, so the worker is mid-transfer when the workers are
  // terminated.
  f.fake.CloseGate();
  f.store.SetAuth(1, "C", "AT", "RT");
  f.store.RefreshTokens(1);
  ASSERT_TRUE(f.fake.WaitRequests(1));
  f.store.TerminateAllWorkers();  // returns at once although a transfer runs
  // The worker still counts as running, since terminating does not wait for it.
  EXPECT_EQ(f.store.WorkersRunning(), 1u);
  // A creation requested after terminating starts no worker and sends nothing.
  f.store.CreateOutlookEvent(1, "cal", "{}", f.sync.Handle());
  f.fake.OpenGate();
  // Once the gate opens, the refresh worker receives its tokens yet posts nothing to either sink.
  ASSERT_TRUE(f.store.WaitIdle(10s));
  EXPECT_EQ(f.main.Pending(), 0u);
  EXPECT_EQ(f.sync.Pending(), 0u);
  EXPECT_EQ(f.fake.Requests().size(), 1u);  // no calendar list after the refresh
}

}  // namespace
}  // namespace qv
