/*
 * Runs the reference service on a background thread against the scripted upstream and a SQLite
 * account store in a per-test folder, then points the program's service client at it through hooks
 * that read fixture fields when called. A test goes through SetUp, StartService, usually SignUp,
 * WireClient, then client requests followed by Settle. StartService moves engines_ into the
 * server, so a test that sets engines_ must do it first. Settle waits for the client's workers
 * before draining the sink, and Outcome and StreamedText then search that drained list. TearDown
 * waits for workers, opens the upstream gate, then stops and joins the service before deleting the
 * folder.
 */
#include "tests/companions/service/service_fixture.h"

#include "base/json.h"
#include "companions/service/text_actions.h"
#include "service/service_messages.h"

namespace qv::svc::test {

// Only choice 0 is sent, with a delta holding the text; the JSON is compact, so the result is one
// "data:" line plus a blank line.
std::string UpstreamChunk(const std::string& content) {
  Json chunk = {{"id", "c1"},
                {"object", "chat.completion.chunk"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", content}}}}})}};
  return "data: " + chunk.dump() + "\n\n";
}

void ServiceFixture::SetUp() {
  // The pid and test name keep parallel processes and tests apart; remove_all clears whatever a
  // crashed earlier run left behind.
  dir_ = std::filesystem::temp_directory_path() / ("qv-service-test-" + std::to_string(::getpid()) + "-" +
                                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void ServiceFixture::TearDown() {
  // A timeout here is recorded as a failure, but teardown still goes on.
  EXPECT_TRUE(client_.WaitForWorkers(60s));
  // Releases any upstream handler blocked in WaitGate so that the service's pending upstream calls
  // can finish.
  upstream_.OpenGate();
  // service_ is null when StartService was never called or failed before the server was made.
  if (service_) service_->Stop();
  if (serviceThread_.joinable()) serviceThread_.join();
  service_.reset();
  std::filesystem::remove_all(dir_);
}

void ServiceFixture::StartService(bool withUpstream, std::function<void(ServiceConfig&)> tweak) {
  upstream_.Start();
  ServiceConfig c;
  // Port 0 lets the system pick a free port, which Port() reports after Bind.
  c.port = 0;
  // Two-second idle and connect limits keep the hung-upstream case under the tests' time bounds.
  c.upstreamIdleSeconds = 2;
  c.upstreamConnectSeconds = 2;
  // Name, base URL, model and key; the tests check the model and the "Bearer sk-test" header the
  // upstream receives.
  if (withUpstream) c.upstreams.push_back({"scripted", upstream_.Url("/v1"), "test-model", "sk-test"});
  if (tweak) tweak(c);
  std::string error;
  auto store = OpenSqliteAccountStore((dir_ / "accounts.sqlite").string(), error);
  ASSERT_TRUE(store) << error;
  std::string promptError;
  // The clock reads now_, so a test can move time forward (token expiry) without sleeping.
  service_ = std::make_unique<Server>(
      c, LoadPrompts("", promptError), std::move(store), [this] { return now_.load(); }, std::move(engines_));
  // Binding before the thread starts means Port() is valid as soon as StartService returns.
  ASSERT_TRUE(service_->Bind(error)) << error;
  serviceThread_ = std::thread([this] { service_->Run(); });
}

std::string ServiceFixture::ServiceUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(service_->Port()) + path;
}

httplib::Result ServiceFixture::Call(const std::string& method, const std::string& path, const std::string& body,
                                     const std::string& token) {
  // A fresh client for every call, so no connection is shared between calls.
  httplib::Client cli("127.0.0.1", service_->Port());
  httplib::Headers headers;
  // The token goes out as the whole Authorization value, with no "Bearer" prefix.
  if (!token.empty()) headers.emplace("Authorization", token);
  // Any method other than GET is sent as a POST with a JSON body.
  if (method == "GET") return cli.Get(std::string(kPrefix) + path, headers);
  return cli.Post(std::string(kPrefix) + path, headers, body, "application/json");
}

std::string ServiceFixture::SignUp(const std::string& email, const std::string& password) {
  auto r =
      Call("POST", "/user/signup/email", Json{{"email", email}, {"password", password}, {"nick_name", "测试"}}.dump());
  EXPECT_TRUE(r);
  if (!r) return {};
  Json env = Json::parse(r->body);
  EXPECT_EQ(env["errcode"], 0) << r->body;
  return Json::parse(env["out"].get<std::string>())["token"].get<std::string>();
}

void ServiceFixture::WireClient(bool stream, std::string token) {
  token_ = std::move(token);
  ServiceHooks h;
  // token_ and chatVersion_ are read each time a hook runs, so tests can change them later without
  // wiring again.
  h.loginToken = [this] { return token_; };
  h.deviceId = [] { return std::string("device-1"); };
  h.reportStat = [](int) {};
  h.channel = [] { return 0; };
  h.enableStream = [stream] { return stream; };
  h.chatVersion = [this] { return chatVersion_; };
  // Each stored chat config is appended in order; an absent document is kept as an empty string.
  h.storeChatConfig = [this](int64_t v, const std::optional<std::string>& d) {
    storedChat_.emplace_back(v, d.value_or(""));
  };
  h.extractEvents = [](ServiceReply&) { return true; };
  client_.SetHooks(std::move(h));
  client_.SetMainWindow(sink_.Handle());
  // The first and third addresses lead to the local service.
  client_.SetAddresses({ServiceUrl(kPrefix), "https://site.example", ServiceUrl("/server_api")});
  ServiceTimings t;
  // No line pacing and a short retry wait keep the tests fast.
  t.http.linePacing = 0ms;
  t.retryWait = 10ms;
  client_.SetTimings(t);
}

namespace {
// A streamed piece of any of the AI actions.
const std::string* AnyPiece(const Message& m) {
  return PeekPiece<WM_USER_CHAT_REPLY, WM_USER_TRANSLATE, WM_USER_EXPLAN, WM_USER_DAILY_REPORT, WM_USER_WEEKLY_REPORT,
                   WM_USER_MONTHLY_REPORT>(m);
}
}  // namespace

// Draining only after the workers finish means no message from this round arrives later.
std::vector<Message> ServiceFixture::Settle() {
  EXPECT_TRUE(client_.WaitForWorkers(60s));
  std::vector<Message> all;
  while (auto m = sink_.Pop()) all.push_back(std::move(*m));
  return all;
}

// Returns the first message in the list whose payload belongs to msg, or null.
const ServiceReply* ServiceFixture::Outcome(const std::vector<Message>& all, MessageOf<ServiceReply> msg) {
  for (const auto& m : all)
    if (PeekPayload(m, msg)) return PeekPayload(m, msg);
  return nullptr;
}

// Only chunk messages count; outcome messages are skipped and pieces join in arrival order.
std::u16string ServiceFixture::StreamedText(const std::vector<Message>& all) {
  std::u16string text;
  for (const auto& m : all)
    if (auto* piece = m.lParam == kServiceChunk ? AnyPiece(m) : nullptr) text += ChunkText(*piece);
  return text;
}

}  // namespace qv::svc::test
