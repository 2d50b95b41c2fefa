/*
 * Exercises ServiceClient's text requests, streaming, retries, cancellation and configuration
 * fetches against a local FakeServer. Wire installs hooks for the login token, stats, channel,
 * stream flag, chat version, config storage and event extraction, points the client at the server
 * and shortens the pacing and retry waits. Settle waits for the workers and drains every posted
 * message. Outcome and Chunks then pick those messages apart by their lParam tag, final outcome or
 * streamed piece. Each test checks both what was posted and what the server received.
 */
#include "service/service_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/utf.h"
#include "platform/core/queue_sink.h"
#include "service/reply_cancel.h"
#include "service/service_messages.h"
#include "tests/service/fake_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

constexpr char kSite[] = "https://site.example";

// Builds one server-sent event in the chat-completion delta shape, ended by a blank line; text is
// inserted unescaped, so it must not contain quotes or backslashes.
std::string Chunk(const std::string& text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

void Envelope(httplib::Response& res, const std::string& json, int status = 200) {
  res.status = status;
  res.set_content(json, "application/json");
}

class ServiceClientTest : public testing::Test {
 protected:
  void Wire(bool stream, int channel = 0, std::string token = "tok-123") {
    token_ = std::move(token);
    ServiceHooks h;
    // The hook reads token_ at call time, so a test can change the token after wiring.
    h.loginToken = [this] { return token_; };
    h.reportStat = [this](int a) { stats_.push_back(a); };
    h.channel = [channel] { return channel; };
    h.enableStream = [stream] { return stream; };
    h.chatVersion = [this] { return chatVersion_; };
    h.storeChatConfig = [this](int64_t v, const std::optional<std::string>& d) {
      stored_.emplace_back(v, d.value_or("<none>"));
    };
    // The hook is copied here, so a later change to extract_ only takes effect after Wire runs
    // again.
    h.extractEvents = extract_;
    client_.SetHooks(std::move(h));
    client_.SetMainWindow(sink_.Handle());
    client_.SetAddresses({server_.Url("/1.0"), kSite, server_.Url("/server_api")});
    ServiceTimings t;
    // No pacing between streamed lines, and a 10 ms retry wait keeps the failure tests fast.
    t.http.linePacing = 0ms;
    t.retryWait = 10ms;
    client_.SetTimings(t);
  }

  void TearDown() override { EXPECT_TRUE(client_.WaitForWorkers(120s)); }

  // Every message posted so far, once the workers are done.
  std::vector<Message> Settle() {
    EXPECT_TRUE(client_.WaitForWorkers(120s));
    std::vector<Message> all;
    while (auto m = sink_.Pop()) all.push_back(std::move(*m));
    return all;
  }

  // Returns the first message tagged as an outcome whose payload matches msg.
  static const ServiceReply& Outcome(const std::vector<Message>& all, MessageOf<ServiceReply> msg) {
    for (const auto& m : all)
      if (m.lParam == kServiceOutcome && PeekPayload(m, msg)) return *PeekPayload(m, msg);
    // A static fallback keeps the returned reference valid when no outcome was found.
    static ServiceReply none;
    ADD_FAILURE() << "no outcome " << msg.Number();
    return none;
  }

  // Collects the raw JSON of each streamed translation piece, in posting order.
  static std::vector<std::string> Chunks(const std::vector<Message>& all) {
    std::vector<std::string> out;
    for (const auto& m : all)
      if (m.lParam == kServiceChunk && PeekPiece<WM_USER_TRANSLATE>(m)) out.push_back(*PeekPiece<WM_USER_TRANSLATE>(m));
    return out;
  }

  FakeServer server_;
  QueueSink sink_;
  ServiceClient client_;
  std::string token_;
  std::vector<int> stats_;
  int64_t chatVersion_ = 0;
  std::vector<std::pair<int64_t, std::string>> stored_;
  std::function<bool(ServiceReply&)> extract_;
};

TEST_F(ServiceClientTest, StreamedTranslationPostsChunksOnly) {
  server_.Post("/1.0/translate/text", [](const httplib::Request&, httplib::Response& res) {
    // The keep-alive comment line between the two events must be skipped.
    res.set_content(Chunk("Hello") + ": keep-alive\n" + Chunk(" world"), "text/event-stream");
  });
  server_.Start();
  Wire(true);
  client_.RequestTranslation(u"你好 世界");
  const auto all = Settle();
  // Only the two pieces are posted; a streamed translation adds no separate outcome message.
  ASSERT_EQ(all.size(), 2u);
  for (const auto& m : all) EXPECT_EQ(m.msg, WM_USER_TRANSLATE);
  EXPECT_EQ(Chunks(all), (std::vector<std::string>{R"({"choices":[{"delta":{"content":"Hello"}}]})",
                                                   R"({"choices":[{"delta":{"content":" world"}}]})"}));
  const auto req = server_.Requests().at(0);
  EXPECT_EQ(req.params.find("stream")->second, "1");
  // Channel 0 is sent as "deepseek", the token goes out without a scheme, and the text as plain
  // UTF-8.
  EXPECT_EQ(req.params.find("ch")->second, "deepseek");
  EXPECT_EQ(req.Header("Authorization"), "tok-123");
  EXPECT_EQ(req.Header("Content-Type"), "text/plain");
  EXPECT_EQ(req.Header("Referer"), kSite);
  EXPECT_EQ(req.body, "你好 世界");
  EXPECT_EQ(stats_, std::vector<int>{kStatTranslate});
}

TEST_F(ServiceClientTest, ChatReplyCarriesThePromptAndPostsOneOutcome) {
  server_.Post("/1.0/chat/reply", [](const httplib::Request&, httplib::Response& res) {
    Envelope(res, R"({"errcode":0,"out":"好的，收到"})");
  });
  server_.Start();
  // Channel 2, so the request should carry ch=kimi.
  Wire(false, 2);
  client_.RequestChatReply(u"请回复", u"润色 文字");
  const auto all = Settle();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].msg, WM_USER_CHAT_REPLY);
  const auto& r = Outcome(all, MessageFor<WM_USER_CHAT_REPLY>());
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.output, u"好的，收到");
  // The reply carries the prompt back as text and the request URL as url, with the method left
  // unencoded.
  EXPECT_EQ(r.text, u"请回复");
  EXPECT_EQ(r.url, server_.Url("/1.0/chat/reply?method=润色 文字&stream=0&ch=kimi"));
  const auto req = server_.Requests().at(0);
  EXPECT_EQ(req.params.find("method")->second, "润色 文字");
  EXPECT_EQ(req.params.find("stream")->second, "0");
  EXPECT_EQ(stats_, std::vector<int>{kStatChatReply});
}

TEST_F(ServiceClientTest, EveryTextEndpoint) {
  // One regular-expression route answers every path under /1.0 with its own path as out.
  server_.Post(R"(/1\.0/.*)", [](const httplib::Request& req, httplib::Response& res) {
    Envelope(res, R"({"out":")" + req.path + "\"}");
  });
  server_.Start();
  // Channel 3 has no name, so every URL ends with an empty ch= value.
  Wire(false, 3);
  struct Case {
    // A pointer to member lets one loop drive each single-text request method.
    void (ServiceClient::*call)(std::u16string_view);
    const char* path;
    MessageOf<ServiceReply> msg;
    int stat;
  } cases[] = {
      {&ServiceClient::RequestTranslation, "/1.0/translate/text", MessageFor<WM_USER_TRANSLATE>(), kStatTranslate},
      {&ServiceClient::RequestExplanation, "/1.0/explan/text", MessageFor<WM_USER_EXPLAN>(), kStatExplain},
      {&ServiceClient::RequestDailyReport, "/1.0/report/daily", MessageFor<WM_USER_DAILY_REPORT>(), kStatDailyReport},
      {&ServiceClient::RequestWeeklyReport, "/1.0/report/weekly", MessageFor<WM_USER_WEEKLY_REPORT>(),
       kStatWeeklyReport},
      {&ServiceClient::RequestMonthlyReport, "/1.0/report/monthly", MessageFor<WM_USER_MONTHLY_REPORT>(),
       kStatMonthlyReport},
  };
  for (const auto& c : cases) {
    // Cleared per case so each check sees only that request's stat.
    stats_.clear();
    (client_.*c.call)(u"notes");
    const auto all = Settle();
    ASSERT_EQ(all.size(), 1u) << c.path;
    const auto& r = Outcome(all, c.msg);
    EXPECT_EQ(r.output, Utf8ToUtf16(c.path));
    EXPECT_EQ(r.url, server_.Url(std::string(c.path) + "?stream=0&ch="));
    EXPECT_EQ(stats_, std::vector<int>{c.stat});
  }
}

TEST_F(ServiceClientTest, EmptyTextDoesNothing) {
  server_.Start();
  Wire(true);
  // Every request method with empty text sends nothing, posts nothing and reports no stat.
  client_.RequestChatReply(u"", u"m");
  client_.RequestEvents(u"");
  client_.RequestTranslation(u"");
  client_.RequestExplanation(u"");
  client_.RequestDailyReport(u"");
  client_.RequestWeeklyReport(u"");
  client_.RequestMonthlyReport(u"");
  EXPECT_TRUE(Settle().empty());
  EXPECT_EQ(server_.Count(), 0u);
  EXPECT_TRUE(stats_.empty());
}

TEST_F(ServiceClientTest, SignedOutStreamGets401AtOnce) {
  server_.Post("/1.0/chat/reply", [](const httplib::Request&, httplib::Response& res) {
    Envelope(res, "{\"errcode\":401,\"errmsg\":\"unauthorized\"}\n", 401);
  });
  server_.Start();
  // An empty login token means no Authorization header is sent at all.
  Wire(true, 0, "");
  client_.RequestChatReply(u"text", u"m");
  const auto all = Settle();
  ASSERT_EQ(all.size(), 1u);
  const auto& r = Outcome(all, MessageFor<WM_USER_CHAT_REPLY>());
  EXPECT_EQ(r.errorCode, 401);
  // A 401 answer gets its fixed message, replacing the server's own errmsg, and is not retried.
  EXPECT_EQ(r.errorMessage, u"登录过期，请重新登录");
  ASSERT_EQ(server_.Count(), 1u);
  EXPECT_FALSE(server_.Requests()[0].HasHeader("Authorization"));
}

TEST_F(ServiceClientTest, FailuresWithoutRetry) {
  // A status or body that is not an envelope gives -1 with the generic service message; an
  // envelope's own errcode and errmsg pass through even on a streamed request, and a missing
  // errmsg stays empty. Every case makes exactly one request.
  struct Case {
    int status;
    std::string body;
    bool stream;
    int32_t code;
    std::u16string message;
    size_t chunks;
  } cases[] = {
      {403, "forbidden", false, -1, u"服务异常", 0},
      {200, "<html>busy</html>", false, -1, u"服务异常", 0},
      {200, "[1,2]", false, -1, u"服务异常", 0},
      {200, R"({"errcode":5,"errmsg":"余额不足"})", true, 5, u"余额不足", 0},
      {200, R"({"errcode":9})", false, 9, u"", 0},
      // A stream that carried no data line still ends with an outcome.
      {200, "event: ping\n\n: comment\n", true, -1, u"服务异常", 0},
  };
  for (const auto& c : cases) {
    // A fresh server per case keeps each request count starting at zero.
    FakeServer server;
    server.Post("/1.0/explan/text", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    server.Start();
    Wire(c.stream);
    // Wire points at the shared server_, so the address is replaced with this case's server.
    client_.SetAddresses({server.Url("/1.0"), kSite, ""});
    client_.RequestExplanation(u"x");
    const auto all = Settle();
    ASSERT_EQ(all.size(), 1u) << c.body;
    const auto& r = Outcome(all, MessageFor<WM_USER_EXPLAN>());
    EXPECT_EQ(r.errorCode, c.code) << c.body;
    EXPECT_EQ(r.errorMessage, c.message) << c.body;
    EXPECT_EQ(server.Count(), 1u) << c.body;
  }
}

TEST_F(ServiceClientTest, TransientFailureIsTriedFourTimesASecondApart) {
  server_.Post("/1.0/translate/text", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("bad gateway", "text/plain");
  });
  server_.Start();
  Wire(true);
  ServiceTimings t;  // the real one-second wait
  t.http.linePacing = 0ms;
  client_.SetTimings(t);
  const auto start = std::chrono::steady_clock::now();
  client_.RequestTranslation(u"x");
  const auto all = Settle();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(Outcome(all, MessageFor<WM_USER_TRANSLATE>()).errorCode, -1);
  EXPECT_EQ(Outcome(all, MessageFor<WM_USER_TRANSLATE>()).errorMessage, u"服务异常");
  const auto reqs = server_.Requests();
  // One first try plus three retries, each at least 950 ms after the previous one.
  ASSERT_EQ(reqs.size(), 4u);
  for (size_t i = 1; i < reqs.size(); ++i) EXPECT_GE(reqs[i].when - reqs[i - 1].when, 950ms);
  // Four waits of one second each make about 4 s; 3900 ms leaves room for timer slack.
  EXPECT_GE(elapsed, 3900ms);  // the fourth failure waits too
}

TEST_F(ServiceClientTest, UnreachableServiceEndsAsServiceFailure) {
  server_.Start();
  Wire(false);
  // A port with nothing listening makes both calls fail to connect.
  client_.SetAddresses({"http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/1.0", kSite, ""});
  client_.RequestEvents(u"明天下午三点开会");
  client_.FetchOcrConfig();
  const auto all = Settle();
  // Each failed call still posts its own outcome.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Outcome(all, MessageFor<WM_USER_EVENT_CREATE>()).errorCode, -1);
  EXPECT_EQ(Outcome(all, MessageFor<WM_USER_OCR_CONFIG>()).errorMessage, u"服务异常");
}

TEST_F(ServiceClientTest, ScheduleIsNeverStreamedAndNeedsAnEvent) {
  server_.Post("/1.0/event/text/create", [](const httplib::Request& req, httplib::Response& res) {
    if (req.body == "none")
      Envelope(res, R"({"errcode":0,"out":"抱歉，没有日程"})");
    else
      Envelope(res, R"({"errcode":0,"out":"BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR"})");
  });
  server_.Start();
  std::thread::id extractThread;
  // Records the thread the hook runs on, to show it is called on a worker and not on the test
  // thread.
  extract_ = [&extractThread](ServiceReply& r) {
    extractThread = std::this_thread::get_id();
    return r.output.find(u"VCALENDAR") != std::u16string::npos;
  };
  Wire(true);
  client_.RequestEvents(u"none");
  auto all = Settle();
  ASSERT_EQ(all.size(), 1u);
  // When extraction finds no event, the outcome is code 1 with its no-schedule message, although
  // the service itself answered code 0.
  EXPECT_EQ(Outcome(all, MessageFor<WM_USER_EVENT_CREATE>()).errorCode, 1);
  EXPECT_EQ(Outcome(all, MessageFor<WM_USER_EVENT_CREATE>()).errorMessage, u"没有检测到日程信息");
  EXPECT_NE(extractThread, std::this_thread::get_id());
  client_.RequestEvents(u"meeting");
  all = Settle();
  EXPECT_EQ(Outcome(all, MessageFor<WM_USER_EVENT_CREATE>()).errorCode, 0);
  // Without a calendar wired in, an answer without an event block is no schedule.
  extract_ = nullptr;
  Wire(true);
  client_.RequestEvents(u"none");
  EXPECT_EQ(Outcome(Settle(), MessageFor<WM_USER_EVENT_CREATE>()).errorCode, 1);
  for (const auto& req : server_.Requests()) {
    // Schedule requests never carry a stream parameter, even with streaming on.
    EXPECT_EQ(req.params.count("stream"), 0u);
    EXPECT_EQ(req.params.find("ch")->second, "deepseek");
  }
  // One stat per request, including the two that found no event.
  EXPECT_EQ(stats_, (std::vector<int>{kStatEvents, kStatEvents, kStatEvents}));
}

// Closing a reply mid-stream cancels that request alone: neither a
// configuration fetch nor the next request revives it, and every piece is
// tagged with the request it belongs to.
TEST_F(ServiceClientTest, ClosingTheReplyStopsTheStreamSilently) {
  server_.Post("/1.0/chat/reply", [this](const httplib::Request&, httplib::Response& res) {
    // Step 0 writes one piece, step 1 blocks on the gate until the test opens it, then pieces
    // continue until step 40 ends the stream: 40 pieces in all.
    res.set_chunked_content_provider("text/event-stream", [this, step = 0](size_t, httplib::DataSink& sink) mutable {
      if (step == 1) server_.WaitGate(30s);
      if (step++ == 40) {
        sink.done();
        return true;
      }
      const std::string c = Chunk("piece");
      return sink.write(c.data(), c.size());
    });
  });
  server_.Get("/1.0/speech/token",
              [](const httplib::Request&, httplib::Response& res) { Envelope(res, R"({"out":"t"})"); });
  server_.Post("/1.0/explan/text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Chunk("explained"), "text/event-stream");
  });
  server_.Start();
  Wire(true);
  client_.RequestChatReply(u"hi", u"m");
  // The first piece's wParam is the id of the reply it belongs to.
  auto first = sink_.WaitFor(WM_USER_CHAT_REPLY, 30s);
  ASSERT_TRUE(first.has_value());
  const uint64_t closed = first->wParam;
  ASSERT_EQ(closed, CurrentReplyId());
  CancelReply(closed);  // the user closed the reply window
  // A configuration fetch starting meanwhile must not undo the close.
  client_.FetchSpeechToken();
  ASSERT_TRUE(sink_.WaitFor(WM_USER_SPEECH_TOKEN, 30s).has_value());
  // Nor may the next request, started while the closed stream still hangs.
  client_.RequestExplanation(u"next");
  const uint64_t next = CurrentReplyId();
  EXPECT_NE(next, closed);
  // The explanation's piece is tagged with the new id, so it is told apart from the closed stream.
  auto second = sink_.WaitFor(WM_USER_EXPLAN, 30s);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->wParam, next);
  // Opening the gate releases the closed stream's remaining 39 pieces, none of which may be
  // posted.
  server_.OpenGate();
  const auto rest = Settle();
  for (const auto& m : rest) EXPECT_NE(m.msg, WM_USER_CHAT_REPLY) << "the closed reply came back";
}

TEST_F(ServiceClientTest, ConfigurationFetches) {
  // Counts calls so the first OCR fetch succeeds and the second fails.
  int ocrCalls = 0;
  server_.Get("/1.0/chat/config", [](const httplib::Request&, httplib::Response& res) {
    Envelope(res, R"({"errcode":0,"out":"{\"version\":8,\"data\":\"[]\"}"})");
  });
  server_.Get("/1.0/ocr/config", [&ocrCalls](const httplib::Request&, httplib::Response& res) {
    // Base64 of [{"api":"https://x/baidu","token":"t"}]
    if (ocrCalls++ == 0)
      Envelope(res, R"({"out":"W3siYXBpIjoiaHR0cHM6Ly94L2JhaWR1IiwidG9rZW4iOiJ0In1d"})");
    else
      Envelope(res, R"({"errcode":3,"errmsg":"无权限"})");
  });
  server_.Get("/1.0/speech/token",
              [](const httplib::Request&, httplib::Response& res) { Envelope(res, R"({"out":"24.abc"})"); });
  server_.Start();
  Wire(true);
  client_.FetchChatConfig(7);
  client_.FetchOcrConfig();
  client_.FetchSpeechToken();
  auto all = Settle();
  ASSERT_EQ(all.size(), 3u);
  // The fetched version 8 is not newer than the stored 8, so nothing is stored.
  chatVersion_ = 8;
  client_.ApplyChatConfig(Outcome(all, MessageFor<WM_USER_CHAT_CONFIG>()));
  EXPECT_TRUE(stored_.empty());
  // Against stored version 7 the fetched config is newer and is stored with its data.
  chatVersion_ = 7;
  client_.ApplyChatConfig(Outcome(all, MessageFor<WM_USER_CHAT_CONFIG>()));
  EXPECT_EQ(stored_, (std::vector<std::pair<int64_t, std::string>>{{8, "[]"}}));
  EXPECT_TRUE(client_.ApplyOcrConfig(Outcome(all, MessageFor<WM_USER_OCR_CONFIG>())));
  EXPECT_EQ(client_.OcrProviders(), (std::map<std::string, std::string>{{"https://x/baidu", "t"}}));
  client_.ApplySpeechToken(Outcome(all, MessageFor<WM_USER_SPEECH_TOKEN>()));
  EXPECT_EQ(client_.SpeechToken(), "24.abc");

  client_.FetchOcrConfig();
  all = Settle();
  // A failed fetch is rejected and keeps the providers from the earlier successful one.
  EXPECT_FALSE(client_.ApplyOcrConfig(Outcome(all, MessageFor<WM_USER_OCR_CONFIG>())));
  EXPECT_EQ(client_.OcrProviders().size(), 1u);

  const auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Referer"), kSite);
    if (r.path == "/1.0/chat/config") {
      EXPECT_EQ(r.params.find("version")->second, "7");
      // The chat config request carries the old version and no token, while every other fetch
      // carries the token.
      EXPECT_FALSE(r.HasHeader("Authorization"));
    } else {
      EXPECT_TRUE(r.params.empty());
      EXPECT_EQ(r.Header("Authorization"), "tok-123");
    }
  }
  // Configuration fetches report no stats.
  EXPECT_TRUE(stats_.empty());
}

}  // namespace
}  // namespace qv
