/*
 * Unit tests for the service helpers that need no server: reading text from one streamed chunk,
 * building a length-capped error line, parsing the reply envelope and the OCR and chat
 * configuration payloads, naming channels and escaping query values, and resolving service
 * addresses from built-in defaults, settings and the environment. Each test calls the helpers
 * directly and compares their results.
 */
#include "service/service_api.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"

namespace qv {
namespace {

TEST(ServiceApi, ChunkText) {
  // Only a string content in the first choice's delta counts; any other shape, empty content or
  // text that is not JSON yields an empty string.
  struct Case {
    const char* chunk;
    std::u16string text;
  } cases[] = {
      {R"({"choices":[{"delta":{"content":"你好"}}]})", u"你好"},
      {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", u"a"},
      {R"({"choices":[]})", u""},
      {R"({"choices":[{"delta":{"content":""}}]})", u""},
      {R"({"choices":[{"delta":{"content":5}}]})", u""},
      {R"({"choices":[{"delta":"x"}]})", u""},
      {R"({"choices":["x"]})", u""},
      {R"({"choices":{"0":1}})", u""},
      {R"([1,2])", u""},
      {"not json", u""},
      {"{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r", u"x"},  // the carriage return is white space
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChunkText(c.chunk), c.text) << c.chunk;
}

TEST(ServiceApi, ServiceErrorText) {
  // An empty message becomes the unknown-error text, and the code is always appended after the
  // message.
  EXPECT_EQ(ServiceErrorText(-1, u""), u"未知错误。错误码(-1)");
  EXPECT_EQ(ServiceErrorText(401, u"登录过期，请重新登录"), u"登录过期，请重新登录。错误码(401)");
  // A long message is cut so the whole text fits 1023 units.
  const std::u16string longText = ServiceErrorText(2147483647, std::u16string(5000, u'x'));
  EXPECT_EQ(longText.size(), 1023u);
  EXPECT_TRUE(longText.ends_with(u"x。错误码(2147483647)"));
  // Never half a surrogate pair at the cut.
  std::u16string pairs;
  // Each emoji is a surrogate pair, so the 1200 units must be cut inside the run of pairs.
  for (int i = 0; i < 600; ++i) pairs += u"\U0001F600";
  const std::u16string cut = ServiceErrorText(1, pairs);
  EXPECT_LE(cut.size(), 1023u);
  const size_t tail = cut.find(u"。错误码(1)");
  ASSERT_NE(tail, std::u16string::npos);
  // The suffix for code 1 takes 7 units, so the message keeps at most 1016 units; an even cut
  // position means only whole pairs remain.
  EXPECT_EQ(tail % 2, 0u);
  // The unit just before the suffix is a low surrogate, so the last pair kept is complete.
  EXPECT_TRUE(cut[tail - 1] >= 0xDC00 && cut[tail - 1] <= 0xDFFF);
}

TEST(ServiceApi, Envelope) {
  // Anything that is not one complete JSON object with valid UTF-8 gives no envelope at all.
  EXPECT_FALSE(ReadEnvelope("not json"));
  EXPECT_FALSE(ReadEnvelope("[1]"));
  EXPECT_FALSE(ReadEnvelope("\"out\""));
  EXPECT_FALSE(ReadEnvelope(R"({"errcode":0,"out":"x")"));             // truncated
  EXPECT_FALSE(ReadEnvelope("{\"errcode\":0,\"out\":\"\xE4\xB8\"}"));  // truncated UTF-8
  // An empty object is a valid envelope with code 0 and empty text.
  auto e = ReadEnvelope("{}");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errcode, 0);
  EXPECT_EQ(e->out, "");
  e = ReadEnvelope(R"({"errcode":12,"errmsg":"额度不足","out":"o"})");
  EXPECT_EQ(e->errcode, 12);
  EXPECT_EQ(e->errmsg, "额度不足");
  EXPECT_EQ(e->out, "o");
  // Members of another type keep their defaults.
  e = ReadEnvelope(R"({"errcode":"5","errmsg":3,"out":{"a":1}})");
  EXPECT_EQ(e->errcode, 0);
  EXPECT_EQ(e->errmsg, "");
  EXPECT_EQ(e->out, "");
  // A code beyond 32 bits must not wrap to success.
  EXPECT_EQ(ReadEnvelope(R"({"errcode":4294967296})")->errcode, -1);
  EXPECT_EQ(ReadEnvelope(R"({"errcode":18446744073709551615})")->errcode, -1);
  // The smallest 32-bit value still fits and is kept as it is.
  EXPECT_EQ(ReadEnvelope(R"({"errcode":-2147483648})")->errcode, INT32_MIN);
}

TEST(ServiceApi, ConfigPayloadsPlainOrBase64) {
  // The list mixes a duplicate URL, an entry without a token and a bare number.
  const std::string list = R"([{"api":"https://b.example/baidu/ocr","token":"t1"},{"api":"x"},7,
                              {"api":"https://m.example/moonshot/files","token":"k"},
                              {"api":"https://b.example/baidu/ocr","token":"t2"}])";
  std::map<std::string, std::string> plain, encoded;
  ASSERT_TRUE(ReadOcrConfig(list, plain));
  ASSERT_TRUE(ReadOcrConfig(Base64Encode(list), encoded));
  EXPECT_EQ(plain, encoded);
  // Only complete api/token objects are kept, and for a repeated URL the later token t2 replaces
  // t1.
  EXPECT_EQ(plain, (std::map<std::string, std::string>{{"https://b.example/baidu/ocr", "t2"},
                                                       {"https://m.example/moonshot/files", "k"}}));
  std::map<std::string, std::string> untouched{{"a", "b"}};
  // Text that is neither a JSON array nor base64 of one returns false and leaves the map as it
  // was.
  EXPECT_FALSE(ReadOcrConfig("%%%", untouched));
  EXPECT_FALSE(ReadOcrConfig(R"({"api":"x","token":"y"})", untouched));
  EXPECT_EQ(untouched.size(), 1u);

  // ReadChatConfig yields a value only when the payload's numeric version is greater than the
  // given one; an equal, missing or string version yields nothing.
  EXPECT_FALSE(ReadChatConfig(R"({"version":3,"data":"d"})", 3));
  EXPECT_FALSE(ReadChatConfig(R"({"data":"d"})", 0));
  EXPECT_FALSE(ReadChatConfig(R"({"version":"9"})", 0));
  auto up = ReadChatConfig(Base64Encode(R"({"version":4,"data":"{\"a\":[]}"})"), 3);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->version, 4);
  EXPECT_EQ(up->data, "{\"a\":[]}");
  // A newer version without data still counts, with data left empty.
  up = ReadChatConfig(R"({"version":5})", 3);
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->data);
}

TEST(ServiceApi, QueryPieces) {
  EXPECT_EQ(ChannelName(0), "deepseek");
  EXPECT_EQ(ChannelName(1), "baidu");
  EXPECT_EQ(ChannelName(2), "kimi");
  // Channel numbers outside 0 to 2 have no name.
  EXPECT_EQ(ChannelName(3), "");
  EXPECT_EQ(ChannelName(-1), "");
  EXPECT_EQ(QueryValue("润色 文字\xE4\xB8\xAD"), "润色 文字\xE4\xB8\xAD");
  // Spaces and non-ASCII text pass through, but &, # and a newline are percent-encoded so a value
  // cannot add a parameter or start a fragment.
  EXPECT_EQ(QueryValue("a&stream=0#x\n"), "a%26stream=0%23x%0A");
}

TEST(ServiceApi, AddressesFromDefaultsSettingsAndEnvironment) {
  // The variables are cleared first so the defaults below come from built-in values alone.
  unsetenv("QUORVANE_SERVICE_URL");
  unsetenv("QUORVANE_SITE_URL");
  unsetenv("QUORVANE_SPEECH_URL");
  const auto defaults = ResolveServiceAddresses();
  // The local reference service by default, or a hosted one over HTTPS: a
  // token never goes anywhere else in the clear.
  EXPECT_TRUE(defaults.serviceBase.starts_with("https://") || defaults.serviceBase.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(defaults.serviceBase.ends_with("/1.0"));
  EXPECT_TRUE(defaults.speechUrl.ends_with("/server_api"));
  // A trailing slash is trimmed from the service base, and an empty speech field falls back to the
  // default.
  auto set = ResolveServiceAddresses({"http://self.example/api/1.0/", "http://self.example", ""});
  EXPECT_EQ(set.serviceBase, "http://self.example/api/1.0");
  EXPECT_EQ(set.site, "http://self.example");
  EXPECT_EQ(set.speechUrl, defaults.speechUrl);
  // The environment overrides settings for the service base and the speech URL, and an empty site
  // setting falls back to the default.
  setenv("QUORVANE_SERVICE_URL", "http://127.0.0.1:9/1.0", 1);
  setenv("QUORVANE_SPEECH_URL", "http://127.0.0.1:9/server_api", 1);
  set = ResolveServiceAddresses({"http://self.example/api/1.0", "", ""});
  EXPECT_EQ(set.serviceBase, "http://127.0.0.1:9/1.0");
  EXPECT_EQ(set.speechUrl, "http://127.0.0.1:9/server_api");
  EXPECT_EQ(set.site, defaults.site);
  // Cleared again so later tests see the defaults.
  unsetenv("QUORVANE_SERVICE_URL");
  unsetenv("QUORVANE_SPEECH_URL");
}

}  // namespace
}  // namespace qv
