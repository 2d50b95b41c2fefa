// The text actions end to end: the program's service client against the
// reference service against a scripted OpenAI-compatible upstream.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/utf.h"
#include "companions/service/text_actions.h"
#include "service/service_messages.h"
#include "tests/companions/service/service_fixture.h"

namespace qv::svc::test {
namespace {

// Fields taken from one recorded chat-completions request the upstream received.
struct UpstreamRequest {
  std::string model, system, user;
  bool stream = false;
  std::string auth;
};

// Expects the system message at index 0 and the user message at index 1; the role checks record a
// failure when that order is not kept.
UpstreamRequest Read(const qv::test::Recorded& r) {
  UpstreamRequest u;
  Json doc = Json::parse(r.body);
  u.model = doc["model"];
  u.stream = doc["stream"];
  u.system = doc["messages"][0]["content"];
  u.user = doc["messages"][1]["content"];
  EXPECT_EQ(doc["messages"][0]["role"], "system");
  EXPECT_EQ(doc["messages"][1]["role"], "user");
  u.auth = r.Header("Authorization");
  return u;
}

// A whole, non-streamed completion with one assistant message holding content.
void Answer(httplib::Response& res, const std::string& content) {
  Json a = {
      {"choices", Json::array({Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
  res.set_content(a.dump(), "application/json");
}

class TextActionsTest : public ServiceFixture {};

// The handler sends the whole stream at once, with an SSE comment line between the two chunks that
// must add no text.
TEST_F(TextActionsTest, EveryStreamedActionSendsItsPromptAndStreamsChunkByChunk) {
  upstream_.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(UpstreamChunk("你好") + ": keep-alive\n\n" + UpstreamChunk("，世界") + "data: [DONE]\n\n",
                    "text/event-stream");
  });
  StartService();
  WireClient(true, SignUp());
  struct Case {
    std::function<void()> call;
    MessageOf<ServiceReply> msg;
    // The match covers the tone text too, since the chat reply's prompt quotes it.
    const char* promptWord;  // a word only that action's system prompt has
  } cases[] = {
      {[this] { client_.RequestTranslation(u"hello world"); }, MessageFor<WM_USER_TRANSLATE>(), "翻译"},
      {[this] { client_.RequestExplanation(u"hello world"); }, MessageFor<WM_USER_EXPLAN>(), "解释"},
      {[this] { client_.RequestChatReply(u"hello world", u"幽默(以幽默或诙谐的方式回应)"); },
       MessageFor<WM_USER_CHAT_REPLY>(), "语气为：幽默(以幽默或诙谐的方式回应)"},
      {[this] { client_.RequestDailyReport(u"hello world"); }, MessageFor<WM_USER_DAILY_REPORT>(), "日报"},
      {[this] { client_.RequestWeeklyReport(u"hello world"); }, MessageFor<WM_USER_WEEKLY_REPORT>(), "周报"},
      {[this] { client_.RequestMonthlyReport(u"hello world"); }, MessageFor<WM_USER_MONTHLY_REPORT>(), "月报"},
  };
  // The upstream keeps every request across cases, so each case must add exactly one.
  size_t seen = 0;
  for (const auto& c : cases) {
    c.call();
    const auto all = Settle();
    EXPECT_EQ(StreamedText(all), u"你好，世界") << c.promptWord;
    EXPECT_EQ(Outcome(all, c.msg), nullptr) << "a completed stream posts no outcome";
    for (const auto& m : all) EXPECT_EQ(m.msg, c.msg.Number());
    // Exactly the two pieces arrive: the keep-alive line yields no message and a completed stream
    // posts no outcome.
    EXPECT_EQ(all.size(), 2u);
    const auto reqs = upstream_.Requests();
    ASSERT_EQ(reqs.size(), ++seen);
    const UpstreamRequest u = Read(reqs.back());
    EXPECT_EQ(u.model, "test-model");
    EXPECT_TRUE(u.stream);
    EXPECT_EQ(u.user, "hello world");
    EXPECT_EQ(u.auth, "Bearer sk-test");
    EXPECT_NE(u.system.find(c.promptWord), std::string::npos) << u.system;
  }
}

// The provider writes one chunk and then blocks on the gate until the test has received it, so the
// test only passes if the service forwards pieces as they come rather than buffering the response.
TEST_F(TextActionsTest, PiecesArriveWhileTheUpstreamIsStillWriting) {
  upstream_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
      const std::string first = UpstreamChunk("first");
      sink.write(first.data(), first.size());
      // The rest only comes once the program has shown the first piece.
      upstream_.WaitGate(20s);
      const std::string second = UpstreamChunk(" second");
      sink.write(second.data(), second.size());
      sink.done();
      return true;
    });
  });
  StartService();
  WireClient(true, SignUp());
  client_.RequestTranslation(u"text");
  // If the service held the piece back, this waits out its ten seconds, because the upstream
  // cannot finish until the gate opens.
  auto first = sink_.WaitFor(WM_USER_TRANSLATE, 10s);
  // Opened before the assertions so the handler finishes whatever they find.
  upstream_.OpenGate();
  ASSERT_TRUE(first) << "the first piece was held back";
  // When the message is an outcome rather than a piece, its error text is printed.
  ASSERT_EQ(first->lParam, kServiceChunk) << Utf16ToUtf8(PeekPayload<WM_USER_TRANSLATE>(*first)->errorMessage);
  EXPECT_EQ(ChunkText(*PeekPiece<WM_USER_TRANSLATE>(*first)), u"first");
  auto all = Settle();
  // The first piece was already popped by WaitFor, so Settle sees only the second.
  EXPECT_EQ(StreamedText(all), u" second");
}

TEST_F(TextActionsTest, NonStreamedActionAnswersTheEnvelopeAndChannelPicksTheUpstream) {
  qv::test::FakeServer other;
  other.Post("/v1/chat/completions",
             [](const httplib::Request&, httplib::Response& res) { Answer(res, "from deepseek"); });
  other.Start();
  upstream_.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) { Answer(res, "解释"); });
  // The second upstream's base URL has a trailing slash and an empty key.
  StartService(true, [&other](ServiceConfig& c) { c.upstreams.push_back({"deepseek", other.Url("/v1/"), "ds", ""}); });
  WireClient(false, SignUp());  // channel 0 sends ch=deepseek
  client_.RequestExplanation(u"what");
  auto all = Settle();
  const ServiceReply* r = Outcome(all, MessageFor<WM_USER_EXPLAN>());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorCode, 0);
  EXPECT_EQ(r->output, u"from deepseek");
  ASSERT_EQ(other.Count(), 1u);
  const UpstreamRequest u = Read(other.Requests()[0]);
  EXPECT_FALSE(u.stream);
  EXPECT_EQ(u.model, "ds");
  EXPECT_TRUE(u.auth.empty()) << "no key, no Authorization";
  // The scripted upstream was never called, so the channel alone chose the other upstream.
  EXPECT_EQ(upstream_.Count(), 0u);
}

TEST_F(TextActionsTest, WithoutAModelEveryActionTellsHowToConfigureOne) {
  // No upstream is configured.
  StartService(false);
  for (bool stream : {true, false}) {
    // Each pass signs up a different email, so each pass gets its own account.
    WireClient(stream, SignUp(stream ? "s@example.com" : "n@example.com"));
    client_.RequestTranslation(u"hello");
    // Lets the translation finish before the schedule request starts.
    client_.WaitForWorkers(30s);
    client_.RequestEvents(u"明天上午九点开会");
    const auto all = Settle();
    // Both the translation and the schedule request must report the no-model code with a message
    // naming both ways to set a model.
    for (MessageOf<ServiceReply> msg : {MessageFor<WM_USER_TRANSLATE>(), MessageFor<WM_USER_EVENT_CREATE>()}) {
      const ServiceReply* r = Outcome(all, msg);
      ASSERT_TRUE(r) << msg.Number();
      EXPECT_EQ(r->errorCode, kNoModelCode);
      const std::string m = Utf16ToUtf8(r->errorMessage);
      EXPECT_NE(m.find("--set-upstream"), std::string::npos) << m;
      EXPECT_NE(m.find("QUORVANE_LLM_URL"), std::string::npos) << m;
    }
  }
}

TEST_F(TextActionsTest, UpstreamFailuresReachTheUser) {
  // Atomic because the handler runs on the upstream's thread while the loop changes it.
  std::atomic<int> mode{0};
  upstream_.Post("/v1/chat/completions", [this, &mode](const httplib::Request&, httplib::Response& res) {
    switch (mode.load()) {
      case 0:  // refused with an error object
        res.status = 401;
        res.set_content(R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
                        "application/json");
        return;
      case 1:  // hangs without a byte
        // Writes nothing and polls every 100 ms until the gate opens or the upstream stops; the
        // service's two-second idle limit ends the call first.
        while (!upstream_.Stopping() && !upstream_.WaitGate(100ms)) {
        }
        return;
      case 2:  // an error event inside the stream
        res.set_content("data: {\"error\":{\"message\":\"model overloaded\"}}\n\n", "text/event-stream");
        return;
      case 3:  // garbage
        res.set_content("data: {not json\n\n", "text/event-stream");
        return;
      default:  // a line that never ends
        // 3 << 20 is 3 MiB of bytes with no newline, so the line never ends.
        res.set_content(std::string(3 << 20, 'x'), "text/event-stream");
        return;
    }
  });
  StartService();
  WireClient(true, SignUp());
  // Indexed by mode: each is text the error message must contain for that failure.
  const char* expected[] = {"HTTP 401", "无响应", "model overloaded", "无法解析", "过长"};
  for (int i = 0; i < 5; ++i) {
    mode = i;
    const auto start = std::chrono::steady_clock::now();
    client_.RequestTranslation(u"text");
    const auto all = Settle();
    const ServiceReply* r = Outcome(all, MessageFor<WM_USER_TRANSLATE>());
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->errorCode, kUpstreamFailedCode) << i;
    const std::string m = Utf16ToUtf8(r->errorMessage);
    EXPECT_NE(m.find(expected[i]), std::string::npos) << m;
    EXPECT_TRUE(StreamedText(all).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "within the client's limits";
  }
}

// One good chunk then malformed data: the piece still reaches the user, and the outcome carries
// the client's own -1 and message.
TEST_F(TextActionsTest, AStreamThatBreaksOffAfterAPieceEndsInTheClientsFailure) {
  upstream_.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(UpstreamChunk("half an") + "data: {broken\n\n", "text/event-stream");
  });
  StartService();
  WireClient(true, SignUp());
  client_.RequestTranslation(u"text");
  const auto all = Settle();
  EXPECT_EQ(StreamedText(all), u"half an");
  const ServiceReply* r = Outcome(all, MessageFor<WM_USER_TRANSLATE>());
  ASSERT_TRUE(r) << "half an answer must not pass for a whole one";
  EXPECT_EQ(r->errorCode, -1);
  EXPECT_EQ(r->errorMessage, u"服务异常");
}

TEST_F(TextActionsTest, ScheduleRecognitionChecksTheCalendar) {
  std::atomic<bool> valid{true};
  upstream_.Post("/v1/chat/completions", [&valid](const httplib::Request&, httplib::Response& res) {
    // The valid answer wraps the calendar in prose and a fenced block; the invalid one is a
    // calendar with no VEVENT.
    Answer(res, valid ? "好的：\n```\nBEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\n"
                        "DTSTART:20261214T090000\r\nDTEND:20261214T100000\r\nSUMMARY:周会\r\nEND:VEVENT\r\n"
                        "END:VCALENDAR\r\n```"
                      : "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR");
  });
  StartService();
  WireClient(true, SignUp());  // schedule recognition is never streamed
  client_.RequestEvents(u"明天上午九点开周会");
  auto all = Settle();
  const ServiceReply* r = Outcome(all, MessageFor<WM_USER_EVENT_CREATE>());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorCode, 0);
  const std::string out = Utf16ToUtf8(r->output);
  // rfind from position 0 is a prefix check: the fence and the prose around it were removed.
  EXPECT_EQ(out.rfind("BEGIN:VCALENDAR", 0), 0u) << out;
  EXPECT_NE(out.find("SUMMARY:周会"), std::string::npos);
  // The first and only upstream request so far.
  const UpstreamRequest u = Read(upstream_.Requests()[0]);
  EXPECT_FALSE(u.stream);
  EXPECT_NE(u.system.find("VEVENT"), std::string::npos);
  EXPECT_EQ(u.system.find("{now}"), std::string::npos) << "the date is filled in";

  valid = false;
  client_.RequestEvents(u"随便聊聊");
  all = Settle();
  r = Outcome(all, MessageFor<WM_USER_EVENT_CREATE>());
  ASSERT_TRUE(r);
  // Code 1 with its message is what a reply with no event gets.
  EXPECT_EQ(r->errorCode, 1);
  EXPECT_EQ(r->errorMessage, u"没有检测到日程信息");
}

TEST_F(TextActionsTest, SignedOutOrExpiredGets401) {
  upstream_.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) { Answer(res, "x"); });
  StartService();
  const std::string token = SignUp();
  // An empty token and a malformed one must both be refused.
  for (const std::string& t : {std::string(), std::string("not-a-token")}) {
    WireClient(true, t);
    client_.RequestTranslation(u"text");
    const auto all = Settle();
    const ServiceReply* r = Outcome(all, MessageFor<WM_USER_TRANSLATE>());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorCode, 401);
  }
  // The service clock reads now_ in seconds, so the token from SignUp is now 31 days old.
  now_ += 31LL * 86400;  // past the token lifetime
  WireClient(false, token);
  client_.RequestTranslation(u"text");
  const auto all = Settle();
  const ServiceReply* r = Outcome(all, MessageFor<WM_USER_TRANSLATE>());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorCode, 401);
  // None of the three refused requests reached the upstream.
  EXPECT_EQ(upstream_.Count(), 0u);
}

TEST_F(TextActionsTest, BadTextIsRefusedWithAClearMessage) {
  upstream_.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) { Answer(res, "x"); });
  StartService(true, [](ServiceConfig& c) { c.maxTextBytes = 1000; });
  const std::string token = SignUp();
  struct Case {
    std::string body;
    int code;
  } cases[] = {{std::string(1001, 'a'), 413}, {"ab\xff\xfe", 400}, {"  \n", 400}};
  for (const auto& c : cases) {
    httplib::Client cli("127.0.0.1", service_->Port());
    // Sent raw as text/plain straight to the service, bypassing the client.
    auto res = cli.Post("/1.0/translate/text?stream=1&ch=", {{"Authorization", token}}, c.body, "text/plain");
    ASSERT_TRUE(res);
    // Refusals come as HTTP 200 with the code in the envelope's errcode.
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body)["errcode"], c.code) << res->body;
  }
  EXPECT_EQ(upstream_.Count(), 0u);
}

TEST_F(TextActionsTest, ChatConfigServesThePromptLibrary) {
  StartService(false);
  // No token: the chat config is fetched without signing in.
  WireClient(true, "");
  client_.FetchChatConfig(0);
  for (auto& m : Settle())
    if (const ServiceReply* r = PeekPayload<WM_USER_CHAT_CONFIG>(m)) client_.ApplyChatConfig(*r);
  ASSERT_EQ(storedChat_.size(), 1u);
  EXPECT_GE(storedChat_[0].first, 1);
  Json lib = Json::parse(storedChat_[0].second);
  ASSERT_EQ(lib.size(), 3u);
  EXPECT_EQ(lib[0]["category"], "积极");
  // Three categories holding 68 items between them.
  EXPECT_EQ(lib[0]["items"].size() + lib[1]["items"].size() + lib[2]["items"].size(), 68u);

  // Handed to the client through the chatVersion hook.
  chatVersion_ = storedChat_[0].first;  // the same version changes nothing
  client_.FetchChatConfig(chatVersion_);
  for (auto& m : Settle())
    if (const ServiceReply* r = PeekPayload<WM_USER_CHAT_CONFIG>(m)) client_.ApplyChatConfig(*r);
  EXPECT_EQ(storedChat_.size(), 1u);
}

}  // namespace
}  // namespace qv::svc::test
