// The demo upstream as the reference service meets it: its built-in script
// against the service's real system prompts, and its wire format read by the
// service's own upstream client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "calendar/calendar_file.h"
#include "companions/demo_upstream/demo_server.h"
#include "companions/service/prompts.h"
#include "companions/service/readers.h"
#include "companions/service/upstream.h"

namespace qv::demo {
namespace {

using svc::Action;

// The prompt path points nowhere, so LoadPrompts leaves its built-in prompts in place and the
// script is matched against the prompts the service really sends.
TEST(DemoScript, BuiltInScriptAnswersEachActionOfTheServicePrompts) {
  std::string error;
  const svc::Prompts prompts = svc::LoadPrompts("/nonexistent/prompts.json", error);
  const Script script = DefaultScript();
  ASSERT_FALSE(script.rules.empty());
  // Several prompts share words ("不要解释" is in translate and reply), so
  // each action must land on its own rule, not on the first loose match.
  struct Case {
    Action action;
    const char* user;
    // A piece of text the reply must contain, not the whole reply, so the test does not depend on
    // the rest of the scripted wording.
    const char* replyPart;
  } cases[] = {
      {Action::kTranslate, "The meeting moves to Thursday afternoon.", "会议改到星期四下午"},
      {Action::kTranslate, "Something else", "演示译文"},
      {Action::kExplain, "量子纠缠", "量子纠缠"},
      {Action::kReply, "明天的会别忘了", "收到"},
      {Action::kDaily, "修复了登录问题", "今日完成"},
      {Action::kWeekly, "修复了登录问题", "本周完成"},
      {Action::kMonthly, "修复了登录问题", "本月概述"},
  };
  // The second translate case carries text the script has no line for, so the translate rule must
  // still answer, with its fallback text.
  for (const Case& c : cases) {
    const std::string system = prompts.SystemPrompt(c.action, "友好", "2026-12-14 09:00 星期一", "+0800");
    // The last argument is the date the script puts in for {tomorrow}; it is fixed here so the
    // calendar reply below can be checked exactly.
    const std::string reply = PickReply(script, system, c.user, "20261215");
    // The action's key goes into the failure message, so a rule that caught the wrong prompt is
    // named.
    EXPECT_NE(reply.find(c.replyPart), std::string::npos) << svc::ActionKey(c.action) << ": " << reply;
  }

  // The schedule rule answers with calendar text rather than prose, built from the same {tomorrow}
  // date, so 20261215 must reappear in an event start.
  const std::string ics =
      PickReply(script, prompts.SystemPrompt(Action::kSchedule, "", "now", "+0800"), "明天开会", "20261215");
  // The program's own calendar reader parses the reply, so the demo's calendar text is tested by
  // the code that will read it.
  CalendarFile file;
  file.Parse(ics);
  EXPECT_TRUE(file.IsValid()) << ics;
  EXPECT_EQ(file.EventCount(), 2u);
  EXPECT_NE(ics.find("DTSTART:20261215T150000"), std::string::npos);
}

TEST(DemoScript, UserRulesMatchInOrderAndFillPlaceholders) {
  Script s;
  std::string error;
  // The first rule fires only when the user text contains "hi". The second has no condition and
  // catches everything else, so order decides which one answers.
  ASSERT_TRUE(ParseScript(R"({"rules":[{"user":"hi","reply":"{text} on {tomorrow}"},{"reply":"else"}]})", s, error));
  // {text} becomes the user text as given, and the "{tomorrow}" copied in with it stays literal:
  // placeholders inside the inserted text are not expanded again.
  EXPECT_EQ(PickReply(s, "any", "oh hi {tomorrow}", "20270101"), "oh hi {tomorrow} on 20270101");
  EXPECT_EQ(PickReply(s, "any", "bye", "20270101"), "else");
  // The only rule now needs "x" in the system prompt, so a prompt "y" finds no rule and the reply
  // is empty.
  ASSERT_TRUE(ParseScript(R"({"rules":[{"system":"x","reply":"r"}]})", s, error));
  EXPECT_EQ(PickReply(s, "y", "u", "d"), "") << "no rule matches";

  // The bad cases are an array, an object without rules, a rule without a reply, a rule with an
  // empty reply, and cut-off JSON.
  for (const char* bad : {"[]", "{}", R"({"rules":[{"user":"a"}]})", R"({"rules":[{"reply":""}]})", "{"}) {
    // Each bad parse gets a copy of the one-rule script, so the size check shows a failed parse
    // left it untouched.
    Script keep = s;
    EXPECT_FALSE(ParseScript(bad, keep, error)) << bad;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(keep.rules.size(), 1u) << "a bad script leaves the old one";
  }
}

TEST(DemoScript, PiecesNeverSplitACharacter) {
  const std::string text = "会议a改到🙂星期四";
  // Pieces are counted in characters, not bytes: the nine characters, the four-byte emoji among
  // them, give four pairs and a lone last character.
  const auto pieces = SplitPieces(text, 2);
  EXPECT_EQ(pieces, (std::vector<std::string>{"会议", "a改", "到🙂", "星期", "四"}));
  EXPECT_TRUE(SplitPieces("", 3).empty());
  // A size of zero is treated as one character per piece rather than as no pieces or an endless
  // loop.
  EXPECT_EQ(SplitPieces("abc", 0), (std::vector<std::string>{"a", "b", "c"}));
}

class DemoServerTest : public testing::Test {
 protected:
  // Each test calls Start before any request. The pieces are four characters long, and paceMs sets
  // the wait between them.
  void Start(int paceMs) {
    auto options = std::make_shared<DemoOptions>();
    options->paceMs = paceMs;
    options->chunkChars = 4;
    RegisterDemoRoutes(server_, options);
    // Binding before the thread starts makes the port known here, and connections made before the
    // listen loop runs wait on the bound socket.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // listen_after_bind blocks until server_.stop(), so it runs on its own thread for the length
    // of the test.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    up_.name = "demo";
    up_.model = "demo";
    // The service's upstream client is pointed at the demo like any real upstream, by the base
    // address up to /v1.
    up_.url = "http://127.0.0.1:" + std::to_string(port_) + "/v1";
  }
  void TearDown() override {
    server_.stop();
    // joinable guards the case where Start never ran or failed its assertion before the thread was
    // made.
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  svc::Upstream up_;
};

TEST_F(DemoServerTest, StreamsPacedPiecesAndAnswersWholeToTheServiceClient) {
  Start(30);
  const std::string system = "你是一名专业翻译。";
  const std::string user = "The meeting moves to Thursday afternoon.";
  std::vector<std::string> pieces;
  std::vector<std::chrono::steady_clock::time_point> at;
  // The callback collects each streamed piece with its arrival time and returns true so that
  // reading goes on.
  const svc::ChatResult streamed = svc::CallChat(up_, system, user, {}, [&](std::string_view p) {
    pieces.emplace_back(p);
    at.push_back(std::chrono::steady_clock::now());
    return true;
  });
  ASSERT_EQ(streamed.status, svc::ChatResult::kOk) << streamed.text;
  ASSERT_GT(pieces.size(), 3u);
  // The first piece is the translation's first four characters, matching chunkChars.
  EXPECT_EQ(pieces[0], "会议改到");
  std::string joined;
  for (const auto& p : pieces) joined += p;
  // No callback asks for the whole answer at once, which must equal the streamed pieces joined.
  const svc::ChatResult whole = svc::CallChat(up_, system, user, {}, {});
  ASSERT_EQ(whole.status, svc::ChatResult::kOk) << whole.text;
  EXPECT_EQ(whole.text, joined);
  // Pieces come apart in time, not in one burst (the pacing is what a demo shows).
  EXPECT_GE(at.back() - at.front(), std::chrono::milliseconds(20 * (pieces.size() - 1)));
}

TEST_F(DemoServerTest, BadRequestsGetAnErrorTheServiceReports) {
  Start(0);
  httplib::Client client("127.0.0.1", port_);
  // An empty message list is refused with 400, in an error body the service's own reader can get a
  // message from.
  auto res = client.Post("/v1/chat/completions", "{\"messages\":[]}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(svc::ReadUpstreamError(res->body), "");
}

}  // namespace
}  // namespace qv::demo
