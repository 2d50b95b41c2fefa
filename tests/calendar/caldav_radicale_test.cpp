// The CalDAV client against a real Radicale server started for the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cal_test_util.h"
#include "calendar/caldav_discovery.h"
#include "calendar/caldav_messages.h"
#include "calendar/caldav_thread.h"
#include "calendar/calendar_file.h"
#include "caldav_roundtrip.h"
#include "caldav_test_util.h"
#include "dav_call.h"
#include "dav_server_process.h"
#include "platform/core/queue_sink.h"

namespace qv {
namespace {

// Generous timeout shared by message pops, completion waits and the worker stop, since a real
// server process answers every request.
constexpr auto kWait = std::chrono::seconds(180);

class Radicale : public ::testing::Test {
 protected:
  // Runs once for the suite: one scratch directory, one loopback port and one Radicale process
  // serve every test, and the accounts and calendars seeded here are what the tests expect to
  // find.
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir();
    port_ = test::FreeLoopbackPort();
    // Users in a plain htpasswd file, made with htpasswd where it exists.
    const std::string users = dir_->File("users");
    for (const auto& [user, password] : {std::pair{"alice", "secret"}, std::pair{"bob", "hunter2"}}) {
      // -c is passed only while the users file does not exist yet, so the second user is added to
      // the same file; if the htpasswd command fails, a plain user:password line is appended
      // instead, which the plain htpasswd_encryption in the config accepts.
      const std::string cmd = "htpasswd -bp " + std::string(test::FileExists(users) ? "" : "-c ") + users + " " + user +
                              " " + password + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) {
        test::WriteAll(users, test::ReadAll(users) + user + ":" + password + "\n");
      }
    }
    // owner_only rights let alice write only under /alice/, which is why the PUT into
    // /bob/private/ must come back 403.
    test::WriteAll(dir_->File("config"), "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) +
                                             "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + users +
                                             "\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n"
                                             "[storage]\nfilesystem_folder = " +
                                             dir_->File("collections") + "\n[logging]\nlevel = warning\n");
    server_ = new test::ServerProcess();
    started_ = server_->Start({"radicale", "--config", dir_->File("config")}, port_, dir_->File("radicale.log"));
    // When Start fails, started_ stays false and setup stops here; each test then fails in SetUp
    // with the server log.
    if (!started_) return;
    const std::string base = Base();
    // Principals appear on first sign-in; then the calendars.
    test::DavCall("PROPFIND", base + "/alice/", "alice", "secret", "", {"Depth: 0"});
    test::DavCall("PROPFIND", base + "/bob/", "bob", "hunter2", "", {"Depth: 0"});
    // work holds only VEVENT and tasks only VTODO, so discovery for alice must list work alone;
    // bob's calendar is the foreign target of the PUT test.
    test::DavCall("MKCALENDAR", base + "/alice/work/", "alice", "secret",
                  test::MkCalendarBody("\xE5\xB7\xA5\xE4\xBD\x9C", {"VEVENT"}));
    test::DavCall("MKCALENDAR", base + "/alice/tasks/", "alice", "secret", test::MkCalendarBody("Tasks", {"VTODO"}));
    test::DavCall("MKCALENDAR", base + "/bob/private/", "bob", "hunter2", test::MkCalendarBody("Bob", {"VEVENT"}));
  }
  static void TearDownTestSuite() {
    // The server is released before the directory that holds its config, log and storage.
    delete server_;
    delete dir_;
  }
  static std::string Base() { return "http://127.0.0.1:" + std::to_string(port_); }

  void SetUp() override {
    // Fails every test when the suite's server did not start, printing its log.
    ASSERT_TRUE(started_) << test::ReadAll(dir_->File("radicale.log"));
    // Each test gets a fresh worker; TearDown stops it and waits up to kWait.
    worker_.Start();
  }
  void TearDown() override {
    worker_.Stop();
    worker_.WaitStopped(kWait);
  }

  CalDavAccount Account(const std::string& path, const std::string& password = "secret") {
    CalDavAccount a;
    // The discovery test expects this id back in the message's lParam.
    a.id = 4;
    a.host = Base();
    a.path = path;
    a.username = "alice";
    a.password = password;
    return a;
  }
  // Skips other messages on the sink and returns the first discovery result (calendars, principal
  // or home set); an empty optional means Pop returned nothing within kWait.
  std::optional<Message> NextCalDav() {
    for (;;) {
      auto m = sink_.Pop(kWait);
      if (!m || m->msg == WM_USER_CALDAV_CALENDARS || m->msg == WM_USER_CALDAV_PRINCIPAL ||
          m->msg == WM_USER_CALDAV_HOME_SET) {
        return m;
      }
    }
  }
  // Puts one event file and returns (ok, status) of the first completion.
  test::Outcomes::Item Put(const std::string& resource, const std::string& uid) {
    // The event file lives in a scratch directory that exists only for this call; the CalendarFile
    // scope closes before the request is posted, so only the path goes to the worker.
    test::ScratchDir files;
    const std::string path = files.File(uid + ".ics");
    {
      CalendarFile file(path);
      auto e = std::make_unique<CalEvent>();
      e->uid = uid;
      e->summary = "Review";
      e->dtStart = {2024, 1, 5, 10, 0, 0, true, false};
      e->dtEnd = {2024, 1, 5, 11, 0, 0, true, false};
      file.AddEvent(std::move(e));
    }
    test::Outcomes outcomes;
    worker_.Post(std::make_unique<CalDavCreateEvent>(
        Base(), resource, "alice", "secret", path, [&](bool ok, CalDavRequest* r) { outcomes.Add(ok, r->Status()); }));
    EXPECT_TRUE(outcomes.WaitCount(1, kWait));
    auto items = outcomes.Items();
    // With no completion, {false, 0} is returned so the caller's ok and status checks fail.
    return items.empty() ? test::Outcomes::Item{false, 0} : items[0];
  }

  // Suite-wide state, created in SetUpTestSuite and deleted in TearDownTestSuite.
  static inline test::ScratchDir* dir_ = nullptr;
  static inline test::ServerProcess* server_ = nullptr;
  static inline int port_ = 0;
  static inline bool started_ = false;
  QueueSink sink_;
  CalDavRequestThread worker_;
};

TEST_F(Radicale, DiscoveryThroughWellKnownListsOnlyEventCalendars) {
  StartCalDavDiscovery(Account("/.well-known/caldav"), sink_.Handle(), worker_);
  auto m = NextCalDav();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->msg, WM_USER_CALDAV_CALENDARS);
  // wParam 1 marks success and lParam carries the account id 4 set by Account.
  EXPECT_EQ(m->wParam, 1);
  EXPECT_EQ(m->lParam, 4);
  const auto* list = PeekPayload<WM_USER_CALDAV_CALENDARS>(*m);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);  // the to-do list and the principal itself are left out
  EXPECT_EQ((*list)[0].name, u"工作");
  EXPECT_EQ((*list)[0].href, "/alice/work/");
  EXPECT_FALSE((*list)[0].ctag.empty());
}

TEST_F(Radicale, Failures) {
  struct Case {
    const char* path;
    const char* password;
  } cases[] = {{"/.well-known/caldav", "wrong"}, {"/nobody/here/", "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StartCalDavDiscovery(Account(c.path, c.password), sink_.Handle(), worker_);
    auto m = NextCalDav();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->msg, WM_USER_CALDAV_PRINCIPAL);
    EXPECT_EQ(m->wParam, 0);
  }
}

TEST_F(Radicale, PutStoresTheEventAndRefusesAForeignCalendar) {
  const auto created = Put("/alice/work/E-100.ics", "E-100");
  EXPECT_TRUE(created.ok);
  // 201 is the status of a newly created resource; the GET below checks that the stored text keeps
  // the UID and the summary.
  EXPECT_EQ(created.status, 201);
  const auto stored = test::DavCall("GET", Base() + "/alice/work/E-100.ics", "alice", "secret");
  EXPECT_EQ(stored.status, 200);
  EXPECT_NE(stored.body.find("UID:E-100"), std::string::npos);
  EXPECT_NE(stored.body.find("SUMMARY:Review"), std::string::npos);

  // owner_only refuses alice in bob's collection.
  const auto foreign = Put("/bob/private/E-101.ics", "E-101");
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.status, 403);
}

TEST_F(Radicale, StoredEventsKeepTheirTimesAndTexts) {
  test::PutAndGetBack(worker_, Base(), "/alice/work/", "alice", "secret");
}

}  // namespace
}  // namespace qv
