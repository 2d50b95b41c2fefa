/*
 * Checks that the JSON writer gives compact, key-sorted, escaped output, and checks the reader's
 * refusals and typed member lookups.
 */
#include <gtest/gtest.h>

#include "base/json.h"

using namespace qv;

TEST(JsonWriter, CompactSortedAndEscaped) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = true;
  j["c"] = "<tag>\"q\"\\\b\f\n\r\t\x01\x1f";
  j["d"] = Json::array({1, nullptr, 2.5});
  j["e"] = "\xE2\x80\xA8\xE2\x80\xA9";
  EXPECT_EQ(WriteJson(j),
            "{\"a\":true,\"b\":1,\"c\":\"\\u003Ctag>\\\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001F\","
            "\"d\":[1,null,2.5],\"e\":\"\\u2028\\u2029\"}");
}

TEST(JsonWriter, MalformedUtf8BecomesReplacementAndReadsBack) {
  Json j = "x\xFFy";
  const std::string text = WriteJson(j);
  EXPECT_EQ(text, "\"x\xEF\xBF\xBDy\"");
  Json back;
  ASSERT_TRUE(ParseJson(text, back));
  EXPECT_EQ(back.get<std::string>(), "x\xEF\xBF\xBDy");
}

TEST(JsonWriter, RoundTripKeepsValues) {
  const std::string text = R"({"k":[{"x":-12,"y":1e300,"z":"\u4e2d<"}],"n":null})";
  Json j;
  ASSERT_TRUE(ParseJson(text, j));
  Json again;
  ASSERT_TRUE(ParseJson(WriteJson(j), again));
  EXPECT_EQ(j, again);
}

TEST(JsonReader, RefusesBadInputWithoutThrowing) {
  Json j;
  EXPECT_FALSE(ParseJson("", j));
  EXPECT_FALSE(ParseJson("{", j));
  EXPECT_FALSE(ParseJson("{\"a\":1,}", j));
  EXPECT_FALSE(ParseJson("\"\xFF\"", j));
  // Nesting depth is limited: 100000 opening brackets fail, while 100 matched pairs parse.
  EXPECT_FALSE(ParseJson(std::string(100000, '['), j));
  EXPECT_TRUE(ParseJson(std::string(100, '[') + std::string(100, ']'), j));
}

TEST(JsonReader, TypedMembers) {
  Json j;
  ASSERT_TRUE(ParseJson(R"({"s":"v","i":5,"b":false,"d":1.5,"big":4294967297})", j));
  EXPECT_EQ(JsonString(j, "s"), "v");
  // A typed lookup yields nothing when the member is missing or holds another type.
  EXPECT_FALSE(JsonString(j, "i"));
  EXPECT_EQ(JsonInt32(j, "i"), 5);
  EXPECT_FALSE(JsonInt32(j, "d"));
  EXPECT_EQ(JsonBool(j, "b"), false);
  EXPECT_FALSE(JsonBool(j, "missing"));
  // 4294967297 is 2^32+1, so the expected 1 shows that only the low 32 bits are kept.
  EXPECT_EQ(JsonInt32(j, "big"), 1);
}
