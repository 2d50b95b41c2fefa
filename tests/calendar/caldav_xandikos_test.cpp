// The CalDAV client against Xandikos, a second server dialect: other
// prefixes, a 302 from /.well-known/caldav, the home set under /calendars/.
#include <gtest/gtest.h>

#include "cal_test_util.h"
#include "calendar/caldav_discovery.h"
#include "calendar/caldav_messages.h"
#include "calendar/caldav_thread.h"
#include "caldav_roundtrip.h"
#include "caldav_test_util.h"
#include "dav_call.h"
#include "dav_server_process.h"
#include "platform/core/queue_sink.h"

namespace qv {
namespace {

constexpr auto kWait = std::chrono::seconds(180);

// Starts Xandikos on a free loopback port with /user/ as current user principal, discovers from
// /.well-known/caldav, PUTs a hand-written event into the single calendar found and then runs the
// shared round trip in it; the test owns its server, worker and data.
TEST(Xandikos, DiscoveryAndPut) {
  test::ScratchDir dir;
  const int port = test::FreeLoopbackPort();
  test::ServerProcess server;
  ASSERT_TRUE(server.Start({"xandikos", "-d", dir.File("data"), "-l", "127.0.0.1", "-p", std::to_string(port),
                            "--defaults", "--current-user-principal", "/user/"},
                           port, dir.File("xandikos.log")))
      << test::ReadAll(dir.File("xandikos.log"));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  QueueSink sink;
  CalDavRequestThread worker;
  worker.Start();
  CalDavAccount account;
  account.id = 5;
  account.host = base;
  account.path = "/.well-known/caldav";
  account.username = "any";
  account.password = "any";
  StartCalDavDiscovery(account, sink.Handle(), worker);
  // Waits up to kWait for the calendar list.
  auto m = sink.WaitFor(WM_USER_CALDAV_CALENDARS, kWait);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, 1);
  const auto* list = PeekPayload<WM_USER_CALDAV_CALENDARS>(*m);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  // The href is a path under the principal, and the PUT below builds its target on it.
  EXPECT_EQ((*list)[0].href, "/user/calendars/calendar/");

  const std::string file = dir.File("x1.ics");
  test::WriteAll(file,
                 "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\nBEGIN:VEVENT\r\nUID:x1\r\nSUMMARY:S\r\n"
                 "DTSTAMP:20240105T000000Z\r\nDTSTART:20240105T100000Z\r\nDTEND:20240105T110000Z\r\nEND:VEVENT\r\n"
                 "END:VCALENDAR\r\n");
  test::Outcomes outcomes;
  worker.Post(std::make_unique<CalDavCreateEvent>(base, (*list)[0].href + "x1.ics", "any", "any", file,
                                                  [&](bool ok, CalDavRequest* r) { outcomes.Add(ok, r->Status()); }));
  ASSERT_TRUE(outcomes.WaitCount(1, kWait));
  EXPECT_TRUE(outcomes.Items()[0].ok) << outcomes.Items()[0].status;
  // The GET sends empty credentials and still expects 200.
  EXPECT_EQ(test::DavCall("GET", base + "/user/calendars/calendar/x1.ics", "", "").status, 200);
  test::PutAndGetBack(worker, base, "/user/calendars/calendar/", "any", "any");
  // Stopped by hand since there is no fixture TearDown.
  worker.Stop();
  worker.WaitStopped(kWait);
}

}  // namespace
}  // namespace qv
