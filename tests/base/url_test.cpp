#include <gtest/gtest.h>

#include "base/url.h"

using namespace qv;

TEST(Url, ParsesParts) {
  Url u;
  ASSERT_TRUE(ParseUrl("HTTPS://Example.com:8443/a/b?x=1&y=2#f", u));
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.host, "example.com");
  EXPECT_EQ(u.port, "8443");
  EXPECT_EQ(u.path, "/a/b");
  EXPECT_EQ(u.query, "x=1&y=2");
  EXPECT_EQ(u.fragment, "f");
  EXPECT_EQ(UrlOrigin(u), "https://example.com:8443");
  ASSERT_TRUE(ParseUrl("quorvane://user/login?token=abc", u));
  EXPECT_EQ(u.scheme, "quorvane");
  EXPECT_EQ(u.host, "user");
  EXPECT_EQ(u.path, "/login");
}

TEST(Url, RejectsGarbage) {
  Url u;
  EXPECT_FALSE(ParseUrl("", u));
  EXPECT_FALSE(ParseUrl("not a url", u));
  EXPECT_FALSE(ParseUrl(std::string("http://a\0b", 10), u));
}

TEST(Url, Resolves) {
  std::string out;
  ASSERT_TRUE(ResolveUrl("https://h.example/dav/x/", "/principals/u/", out));
  EXPECT_EQ(out, "https://h.example/principals/u/");
  ASSERT_TRUE(ResolveUrl("https://h.example/dav/", "https://other.example/p", out));
  EXPECT_EQ(out, "https://other.example/p");
}
