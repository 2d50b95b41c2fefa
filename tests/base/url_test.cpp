/*
 * Checks the URL parser and the helpers built on it: scheme and host are lower-cased while port,
 * path, query and fragment are split apart; empty, space-filled and NUL-bearing input is rejected;
 * references are resolved; origins are compared with default ports filled in; and only some URLs
 * may receive credentials.
 */
#include <gtest/gtest.h>

#include "base/url.h"

using namespace qv;

TEST(Url, ParsesParts) {
  Url u;
  // Scheme and host come out lower-cased, and the port is kept as text.
  ASSERT_TRUE(ParseUrl("HTTPS://Example.com:8443/a/b?x=1&y=2#f", u));
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "example.com");
  EXPECT_EQ(u.port, "8443");
  EXPECT_EQ(u.path, "/a/b");
  EXPECT_EQ(u.query, "x=1&y=2");
  EXPECT_EQ(u.fragment, "f");
  EXPECT_EQ(UrlOrigin(u), "https://example.com:8443");
  // A custom scheme parses the same way, with the part after // as the host.
  ASSERT_TRUE(ParseUrl("quorvane://user/login?token=abc", u));
  EXPECT_EQ(u.scheme, "quorvane");
  EXPECT_EQ(u.host, "user");
  EXPECT_EQ(u.path, "/login");
}

TEST(Url, RejectsGarbage) {
  Url u;
  EXPECT_FALSE(ParseUrl("", u));
  EXPECT_FALSE(ParseUrl("not a url", u));
  // The explicit length keeps the NUL inside the string so the parser sees it.
  EXPECT_FALSE(ParseUrl(std::string("http://a\0b", 10), u));
}

TEST(Url, Resolves) {
  std::string out;
  // A reference that starts with / replaces the base's whole path and keeps its scheme and host.
  ASSERT_TRUE(ResolveUrl("https://h.example/dav/x/", "/principals/u/", out));
  EXPECT_EQ(out, "https://h.example/principals/u/");
  ASSERT_TRUE(ResolveUrl("https://h.example/dav/", "https://other.example/p", out));
  EXPECT_EQ(out, "https://other.example/p");
}

TEST(Url, OriginsAndWhereCredentialsMayGo) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } origins[] = {
      {"https://h.example/x", "https://h.example:443/y", true},    {"https://h.example/x", "http://h.example/x", false},
      {"http://127.0.0.1:8768/", "http://127.0.0.1:8765/", false}, {"https://H.EXAMPLE/x", "https://h.example/", true},
      {"https://h.example/", "https://g.example/", false},
  };
  // An explicit default port equals an omitted one, host case is ignored, and a different scheme,
  // port or host makes a different origin.
  for (const auto& c : origins) {
    Url a, b;
    ASSERT_TRUE(ParseUrl(c.a, a) && ParseUrl(c.b, b)) << c.a;
    EXPECT_EQ(SameOrigin(a, b), c.same) << c.a << " ~ " << c.b;
  }
  struct Where {
    const char* url;
    bool allowed;
  } where[] = {
      {"https://service.example/api", true},
      {"http://127.0.0.1:8080/", true},
      {"http://127.1.2.3/", true},
      {"http://localhost/", true},
      {"http://[::1]:9/", true},
      {"http://service.example/api", false},
      {"http://127.0.0.1.example/", false},
      {"http://localhost.example/", false},
      {"ftp://127.0.0.1/", false},
  };
  // https may go anywhere, but plain http only to loopback (any 127.x address, localhost or
  // [::1]); names that merely start with a loopback form do not count, and other schemes are
  // refused.
  for (const auto& w : where) {
    Url u;
    ASSERT_TRUE(ParseUrl(w.url, u)) << w.url;
    EXPECT_EQ(CredentialsAllowed(u), w.allowed) << w.url;
  }
}
