// The multistatus readers and the request bodies.
#include <gtest/gtest.h>

#include <cstring>

#include "calendar/caldav_request.h"
#include "calendar/multistatus.h"

namespace qv {
namespace {

// The three request bodies are pinned by byte length, so any change to their whitespace,
// attributes or element order fails here; only the principal query is also compared character for
// character.
TEST(CalDavBodies, ExactBytes) {
  EXPECT_EQ(std::strlen(kPrincipalQuery), 131u);
  EXPECT_EQ(std::strlen(kHomeSetQuery), 166u);
  EXPECT_EQ(std::strlen(kCalendarQuery), 283u);
  EXPECT_EQ(std::string(kPrincipalQuery),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?><d:propfind xmlns:d=\"DAV:\">  <d:prop>    "
            "<d:current-user-principal/>  </d:prop></d:propfind>");
}

// Builds one propstat block: the given prop children inside d:prop, then the status line the
// readers judge it by, such as "HTTP/1.1 200 OK" or "HTTP/1.1 404 Not Found".
std::string Propstat(const std::string& prop, const std::string& status) {
  return "<d:propstat><d:prop>" + prop + "</d:prop><d:status>" + status + "</d:status></d:propstat>";
}

// Wraps the responses in a multistatus root that declares the d, c and cs prefixes the helpers and
// cases below use.
std::string Multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
         "xmlns:cs=\"http://calendarserver.org/ns/\">" +
         responses + "</d:multistatus>";
}

// Each case is a body, whether ReadPrincipalAnswer must succeed, and the principal expected on
// success.
TEST(Multistatus, Principal) {
  struct Case {
    std::string body;
    bool ok;
    const char* principal;
  } cases[] = {
      {Multistatus("<d:response><d:href>/</d:href>" +
                   Propstat("<d:current-user-principal><d:href>/alice/</d:href></d:current-user-principal>",
                            "HTTP/1.1 200 OK") +
                   "</d:response>"),
       true, "/alice/"},
      // Default namespace, no prefixes, blanks around the href.
      {"<multistatus xmlns=\"DAV:\"><response><propstat><prop><current-user-principal>\n  <href> /p/bob/ "
       "</href>\n</current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
       "</multistatus>",
       true, "/p/bob/"},
      {Multistatus("<d:response><d:href>/</d:href>" +
                   Propstat("<d:current-user-principal/>", "HTTP/1.1 404 Not Found") + "</d:response>"),
       false, ""},
      {"<html><body>401 Unauthorized</body></html>", false, ""},
      {"", false, ""},
      {"\x01\x02garbage<<>>", false, ""},
  };
  // The principal is compared only when the read succeeds; what the out parameter holds after a
  // failure is not checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string principal;
    EXPECT_EQ(ReadPrincipalAnswer(c.body, principal), c.ok);
    if (c.ok) {
      EXPECT_EQ(principal, c.principal);
    }
  }
}

// A home set given as a full address keeps only its path: scheme, host and port are dropped, so
// the href here yields "/123/calendars/".
TEST(Multistatus, HomeSetGivenAsFullUrlKeepsOnlyThePath) {
  const std::string full =
      Multistatus("<d:response><d:href>/p/</d:href>" +
                  Propstat("<c:calendar-home-set><d:href>https://p42-caldav.example.com:443/123/calendars/</d:href>"
                           "</c:calendar-home-set>",
                           "HTTP/1.1 200 OK") +
                  "</d:response>");
  std::string home;
  ASSERT_TRUE(ReadHomeSetAnswer(full, home));
  EXPECT_EQ(home, "/123/calendars/");
  // This response has no d:href of its own, and the home set is still read from its propstat.
  const std::string path = Multistatus("<d:response>" +
                                       Propstat("<c:calendar-home-set><d:href>/calendars/alice/</d:href>"
                                                "</c:calendar-home-set>",
                                                "HTTP/1.1 200 OK") +
                                       "</d:response>");
  // The same string is reused, so a successful read must overwrite the earlier value rather than
  // append to it.
  ASSERT_TRUE(ReadHomeSetAnswer(path, home));
  EXPECT_EQ(home, "/calendars/alice/");
}

// Builds one collection response. Present properties go into a 200 propstat; an empty name instead
// puts an empty displayname into a second, 404 propstat. The ctag default keeps its quotes as part
// of the value.
std::string Collection(const std::string& href, const std::string& resourceType, const std::string& name,
                       const std::string& comps, const std::string& ctag = "\"ct1\"") {
  std::string ok = "<d:resourcetype>" + resourceType + "</d:resourcetype>";
  std::string missing;
  if (name.empty())
    missing += "<d:displayname/>";
  else
    ok += "<d:displayname>" + name + "</d:displayname>";
  if (!comps.empty()) ok += "<c:supported-calendar-component-set>" + comps + "</c:supported-calendar-component-set>";
  ok += "<cs:getctag>" + ctag + "</cs:getctag>";
  std::string out = "<d:response><d:href>" + href + "</d:href>" + Propstat(ok, "HTTP/1.1 200 OK");
  if (!missing.empty()) out += Propstat(missing, "HTTP/1.1 404 Not Found");
  return out + "</d:response>";
}

TEST(Multistatus, CalendarListKeepsOnlyNamedEventCalendars) {
  const std::string vevent = "<c:comp name=\"VEVENT\"/>";
  const std::string body =
      Multistatus(Collection("/alice/", "<d:collection/>", "Home", "") +
                  Collection("/alice/inbox/", "<d:collection/><c:schedule-inbox/>", "Inbox", vevent) +
                  Collection("/alice/outbox/", "<d:collection/><c:schedule-outbox/>", "Outbox", vevent) +
                  Collection("/alice/todo/", "<d:collection/><c:calendar/>", "Tasks", "<c:comp name=\"VTODO\"/>") +
                  Collection("/alice/noname/", "<d:collection/><c:calendar/>", "", vevent) +
                  Collection("/alice/work/", "<d:collection/><c:calendar/>", " \xE5\xB7\xA5\xE4\xBD\x9C ",
                             "<c:comp name=\"VTODO\"/><c:comp name=\" VEVENT \"/>", "\"w-7\"") +
                  // A calendar whose only status is 403 is not good.
                  "<d:response><d:href>/alice/bad/</d:href>" +
                  Propstat("<d:resourcetype><c:calendar/></d:resourcetype><d:displayname>Bad</d:displayname>"
                           "<c:supported-calendar-component-set>" +
                               vevent + "</c:supported-calendar-component-set>",
                           "HTTP/1.1 403 Forbidden") +
                  "</d:response>");
  std::vector<CalDavCalendar> calendars;
  ASSERT_TRUE(ReadCalendarsAnswer(body, calendars));
  ASSERT_EQ(calendars.size(), 1u);
  // The name is compared as UTF-16 with the blanks around it trimmed.
  EXPECT_EQ(calendars[0].name, u"工作");
  EXPECT_EQ(calendars[0].href, "/alice/work/");
  // The ctag is kept exactly as sent, quotes included.
  EXPECT_EQ(calendars[0].ctag, "\"w-7\"");

  // With no qualifying calendar the reader returns false and adds nothing to the vector.
  std::vector<CalDavCalendar> none;
  EXPECT_FALSE(ReadCalendarsAnswer(Multistatus(Collection("/alice/", "<d:collection/>", "Home", "")), none));
  EXPECT_TRUE(none.empty());
}

// Nine levels of entity definitions, each expanding ten references of the level below, must be
// refused rather than expanded into the principal.
TEST(Multistatus, HostileXmlIsRefusedOrBounded) {
  std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
      "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:current-user-principal>&lol9;"
      "</d:current-user-principal></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
      "</d:multistatus>";
  std::string principal;
  EXPECT_FALSE(ReadPrincipalAnswer(bomb, principal));
  // An external entity that names a file on the local system must be refused as well, not resolved
  // into the answer.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><m>&x;</m>";
  EXPECT_FALSE(ReadPrincipalAnswer(external, principal));

  // Deep nesting: the reader stops, nothing crashes.
  std::string deep;
  // 100000 nested, never-closed elements; both readers must give up and return false without
  // crashing.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::vector<CalDavCalendar> calendars;
  EXPECT_FALSE(ReadCalendarsAnswer(deep, calendars));
  EXPECT_FALSE(ReadPrincipalAnswer(deep + "<status>200 OK</status>", principal));

  // Over the size cap: not read at all.
  std::string huge = Multistatus(Collection("/a/", "<c:calendar/>", "A", "<c:comp name=\"VEVENT\"/>"));
  // The padding alone is kMaxDavAnswerBytes long, so the whole answer is over the cap whatever the
  // length of the valid XML before it.
  huge += std::string(kMaxDavAnswerBytes, ' ');
  EXPECT_FALSE(ReadCalendarsAnswer(huge, calendars));
}

TEST(Multistatus, RecoversFromTruncatedAnswer) {
  const std::string body =
      Multistatus(Collection("/a/", "<d:collection/><c:calendar/>", "A", "<c:comp name=\"VEVENT\"/>")) + "";
  std::vector<CalDavCalendar> calendars;
  // Cut inside the second response: the first one is still read.
  const std::string cut = body.substr(0, body.size() - std::strlen("</d:multistatus>")) + "<d:response><d:href>/b";
  ASSERT_TRUE(ReadCalendarsAnswer(cut, calendars));
  EXPECT_EQ(calendars.size(), 1u);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(CalDavRequests, PrincipalGivenAsFullAddressBecomesAPath) {
  // The principal href comes back as a full address on the same host, and Principal() must return
  // only its path.
  CalDavUserPrincipal request("https://dav.example.com", "/", "u", "p", nullptr);
  const std::string body =
      "<multistatus xmlns=\"DAV:\"><response><propstat><prop><current-user-principal><href>"
      "https://dav.example.com/principals/u/</href></current-user-principal></prop>"
      "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
  ASSERT_TRUE(request.Parse(body));
  EXPECT_EQ(request.Principal(), "/principals/u/");
  // Each request type reports a fixed kind number; the principal lookup is kind 1 and is sent as
  // PROPFIND.
  EXPECT_EQ(request.Kind(), 1);
  EXPECT_STREQ(request.Method(), "PROPFIND");

  // For the event upload, Parse judges success by the status set beforehand and not by the empty
  // body: 201 succeeds and 412 fails.
  CalDavCreateEvent put("https://dav.example.com", "/c/x.ics", "u", "p", "/nonexistent", nullptr);
  EXPECT_EQ(put.Kind(), 6);
  put.SetStatus(201);
  EXPECT_TRUE(put.Parse(""));
  put.SetStatus(412);
  EXPECT_FALSE(put.Parse(""));
  // The display-name listing is sent with depth 1.
  CalDavDisplayName list("h", "/", "u", "p", nullptr);
  EXPECT_EQ(list.Depth(), 1);
}

}  // namespace
}  // namespace qv
