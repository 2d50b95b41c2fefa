/*
 * Exercises image and speech recognition in ServiceClient against a local FakeServer, plus the
 * free provider functions and answer readers it relies on. SetUp writes a small image file and a
 * small audio file, Wire installs the hooks and points the client at the fake server, and
 * Providers loads an OCR provider list the way a configuration reply would. Run starts an image
 * recognition and Take waits for the workers and returns the one outcome posted to the QueueSink.
 * Each test then checks that outcome together with the requests the fake server recorded.
 */
#include "service/recognition.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "base/base64.h"
#include "base/json.h"
#include "base/utf.h"
#include "platform/core/queue_sink.h"
#include "service/service_client.h"
#include "service/service_messages.h"
#include "tests/service/fake_server.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

constexpr char kSite[] = "https://site.example";

class RecognitionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that share TempDir from overwriting each other's file.
    image_ = testing::TempDir() + "/quorvane-" + std::to_string(getpid()) + ".jpg";
    // The length is given explicitly because the literal holds an embedded NUL, which would
    // otherwise end the string early.
    std::ofstream(image_, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0jpeg\0data", 13);
    audio_ = testing::TempDir() + "/quorvane_voice-" + std::to_string(getpid()) + ".pcm";
    std::ofstream(audio_, std::ios::binary) << std::string("\x01\x00\xFF\x7F\x00\x80", 6);
  }

  void Wire() {
    ServiceHooks h;
    // Every stat the client reports is recorded, so a test can check exactly which counters one
    // run produced.
    h.reportStat = [this](int a) { stats_.push_back(a); };
    // A fixed device id makes the speech request body predictable; SpeechRequestAndAnswer expects
    // it as "cuid".
    h.deviceId = [] { return std::string("dev-42"); };
    client_.SetHooks(std::move(h));
    client_.SetMainWindow(sink_.Handle());
    // The three addresses are the service base, the site sent as Referer, and the speech endpoint,
    // in that order.
    client_.SetAddresses({server_.Url("/1.0"), kSite, server_.Url("/server_api")});
  }

  // Feeds the entries through ApplyOcrConfig as a JSON array of api/token objects; a failed ASSERT
  // here only leaves this helper, not the calling test.
  void Providers(const std::vector<std::pair<std::string, std::string>>& entries) {
    Json list = Json::array();
    for (const auto& [api, token] : entries) list.push_back({{"api", api}, {"token", token}});
    ServiceReply r;
    r.output = Utf8ToUtf16(WriteJson(list));
    ASSERT_TRUE(client_.ApplyOcrConfig(r));
  }

  ServiceReply Run(MessageOf<ServiceReply> msg) {
    EXPECT_GT(client_.RecogniseImage(Utf8ToUtf16(image_), msg), 0);
    return Take(msg);
  }

  // Exactly one message must arrive: it has to carry lParam 0 and a payload for the given message,
  // and nothing may remain queued afterwards.
  ServiceReply Take(MessageOf<ServiceReply> msg) {
    EXPECT_TRUE(client_.WaitForWorkers(60s));
    auto m = sink_.Pop();
    if (!m || m->lParam != 0 || !PeekPayload(*m, msg)) {
      ADD_FAILURE() << "no outcome " << msg.Number();
      // An empty reply lets the caller's later expectations fail visibly instead of reading a
      // missing payload.
      return {};
    }
    EXPECT_EQ(sink_.Pending(), 0u);
    return *PeekPayload(*m, msg);
  }

  // Workers are drained before the files are removed, so no recognition still running reads a
  // deleted file.
  void TearDown() override {
    EXPECT_TRUE(client_.WaitForWorkers(60s));
    std::remove(image_.c_str());
    std::remove(audio_.c_str());
  }

  FakeServer server_;
  QueueSink sink_;
  ServiceClient client_;
  std::string image_, audio_;
  std::vector<int> stats_;
};

void Answer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

TEST_F(RecognitionTest, NothingStartsWithoutPathOrConfiguration) {
  server_.Start();
  Wire();
  // An empty path gives -1 and a real file with no OCR providers or speech token gives -2; both
  // refuse at once, so nothing is posted and no stat is reported.
  EXPECT_EQ(client_.RecogniseImage(u"", MessageFor<WM_USER_OCR_CHAT>()), -1);
  EXPECT_EQ(client_.RecogniseImage(Utf8ToUtf16(image_), MessageFor<WM_USER_OCR_CHAT>()), -2);
  EXPECT_EQ(client_.RecogniseSpeech(u""), -1);
  EXPECT_EQ(client_.RecogniseSpeech(Utf8ToUtf16(audio_)), -2);
  EXPECT_TRUE(stats_.empty());
  EXPECT_EQ(sink_.Pending(), 0u);
}

TEST_F(RecognitionTest, BaiduFailsAndKimiAnswers) {
  server_.Post("/baidu/ocr", [](const httplib::Request&, httplib::Response& res) { Answer(res, 500, "{}"); });
  server_.Post("/moonshot/files", [](const httplib::Request&, httplib::Response& res) {
    Answer(res, 200, R"({"id":"file-7","status":"ok"})");
  });
  server_.Get("/moonshot/files/file-7/content", [](const httplib::Request&, httplib::Response& res) {
    Answer(res, 200, R"({"content":"第一行\n第二行"})");
  });
  server_.Start();
  Wire();
  // The list is given with Kimi first, yet the requests below follow the providers' key order.
  Providers({{server_.Url("/moonshot/files"), "sk-kimi"}, {server_.Url("/baidu/ocr"), "24.baidu"}});
  const ServiceReply r = Run(MessageFor<WM_USER_OCR_TRANSLATE>());
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.output, u"第一行\n第二行");
  EXPECT_EQ(r.text, Utf8ToUtf16(image_));
  EXPECT_TRUE(r.url.empty());
  // One stat for the whole recognition, although two providers were tried.
  EXPECT_EQ(stats_, std::vector<int>{kStatOcr});

  const auto reqs = server_.Requests();
  // Baidu's single failed call, then Kimi's upload and the fetch of content for the id the upload
  // returned.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/baidu/ocr");  // "baidu" sorts first
  // Baidu receives the token as the access_token form field and the image as a base64 data URL.
  EXPECT_EQ(reqs[0].params.find("access_token")->second, "24.baidu");
  EXPECT_EQ(reqs[0].params.find("image")->second,
            "data:image/jpeg;base64," + Base64Encode(std::string("\xFF\xD8\xFF\xE0jpeg\0data", 13)));
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[1].path, "/moonshot/files");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer sk-kimi");
  // Kimi instead receives the raw file bytes as a multipart part named "file".
  EXPECT_EQ(reqs[1].files.find("file")->second.content, std::string("\xFF\xD8\xFF\xE0jpeg\0data", 13));
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer sk-kimi");
  for (const auto& q : reqs) EXPECT_EQ(q.Header("Referer"), kSite);
}

TEST_F(RecognitionTest, OutcomeOfEachProviderAnswer) {
  int baiduStatus = 200;
  std::string baiduBody;
  // Left empty, so Kimi's upload always fails with 503 and an empty body.
  std::string kimiUpload;
  server_.Post("/baidu/ocr",
               [&](const httplib::Request&, httplib::Response& res) { Answer(res, baiduStatus, baiduBody); });
  server_.Post("/moonshot/files",
               [&](const httplib::Request&, httplib::Response& res) { Answer(res, 503, kimiUpload); });
  server_.Start();
  Wire();
  // A 200 answer counts as success even when its body holds an error or has the wrong shape,
  // giving empty text; each words_result entry that is an object adds its words and a newline, an
  // object without words adds a bare newline, and a non-object adds nothing. Only a failing status
  // becomes the error code.
  struct Case {
    int status;
    std::string body;
    int32_t code;
    std::u16string text;
  } cases[] = {
      {200, R"({"words_result":[{"words":"第一行"},{"x":1},"s",{"words":"second"}],"words_result_num":3})", 0,
       u"第一行\n\nsecond\n"},
      {200, R"({"error_code":110,"error_msg":"Access token invalid"})", 0, u""},
      {200, "<html>", 0, u""},
      {200, R"({"words_result":{"words":"x"}})", 0, u""},
      {401, "{}", 401, u""},
  };
  Providers({{server_.Url("/baidu/ocr"), "t"}});
  for (const auto& c : cases) {
    // The handler captures these by reference, so each case changes Baidu's answer before its run.
    baiduStatus = c.status;
    baiduBody = c.body;
    const ServiceReply r = Run(MessageFor<WM_USER_OCR_EVENT>());
    EXPECT_EQ(r.errorCode, c.code) << c.body;
    EXPECT_EQ(r.output, c.text) << c.body;
  }
  // Every provider failing: the status of the last one tried.
  baiduStatus = 500;
  // The Baidu entry from the earlier list is still configured and now fails with 500, then Kimi
  // fails with 503; Kimi's code wins because its URL sorts after Baidu's.
  Providers({{server_.Url("/moonshot/files"), "k"}});
  EXPECT_EQ(Run(MessageFor<WM_USER_OCR_EXPLAN>()).errorCode, 503);
}

TEST_F(RecognitionTest, KimiUploadWithoutIdMakesNoSecondRequest) {
  server_.Post("/moonshot/files",
               [](const httplib::Request&, httplib::Response& res) { Answer(res, 200, R"({"object":"file"})"); });
  server_.Start();
  Wire();
  Providers({{server_.Url("/moonshot/files"), "k"}});
  const ServiceReply r = Run(MessageFor<WM_USER_OCR_CHAT>());
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.output, u"");
  // Without an id in the upload answer there is nothing to fetch, so the content request is never
  // sent.
  EXPECT_EQ(server_.Count(), 1u);
}

TEST_F(RecognitionTest, UnknownProviderEndsTheSearch) {
  server_.Post("/baidu/ocr", [](const httplib::Request&, httplib::Response& res) { Answer(res, 500, "{}"); });
  server_.Start();
  Wire();
  // A URL matching neither provider is not contacted and ends the search with code 0.
  Providers({{server_.Url("/other/ocr"), "t"}});
  ServiceReply r = Run(MessageFor<WM_USER_OCR_CHAT>());
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(server_.Count(), 0u);
  // A failure before the unknown entry is not turned into success.
  Providers({{server_.Url("/baidu/ocr"), "t"}});
  r = Run(MessageFor<WM_USER_OCR_CHAT>());
  EXPECT_EQ(r.errorCode, 500);
  EXPECT_EQ(server_.Count(), 1u);
}

TEST_F(RecognitionTest, UnreadableFileOrNoAnswerIsAFailure) {
  WorkerContext ctx;
  ctx.referer = kSite;
  // A port with nothing listening, so every call below fails to connect.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::ClosedPort());
  std::string out;
  EXPECT_EQ(BaiduOcr(closed + "/baidu", "t", image_ + ".missing", out, ctx), -1);
  EXPECT_EQ(KimiOcr(closed + "/moonshot", "k", image_ + ".missing", out, ctx), -1);
  EXPECT_EQ(BaiduSpeech(closed + "/server_api", audio_ + ".missing", "t", "d", out, ctx), -1);
  // Nothing answering is no success either.
  EXPECT_EQ(BaiduOcr(closed + "/baidu", "t", image_, out, ctx), -1);
  EXPECT_EQ(KimiOcr(closed + "/moonshot", "k", image_, out, ctx), -1);
  EXPECT_EQ(BaiduSpeech(closed + "/server_api", audio_, "t", "d", out, ctx), -1);
  // No failing call writes anything into out.
  EXPECT_TRUE(out.empty());
}

TEST_F(RecognitionTest, SpeechRequestAndAnswer) {
  int status = 200;
  server_.Post("/server_api", [&status](const httplib::Request&, httplib::Response& res) {
    Answer(res, status, R"({"err_no":0,"result":["","你好世界",3]})");
  });
  server_.Start();
  Wire();
  // Without a speech token RecogniseSpeech refuses with -2, as
  // NothingStartsWithoutPathOrConfiguration shows.
  ServiceReply token;
  token.output = u"24.speech";
  client_.ApplySpeechToken(token);
  EXPECT_GT(client_.RecogniseSpeech(Utf8ToUtf16(audio_)), 0);
  ServiceReply r = Take(MessageFor<WM_USER_SPEECH_EVENT>());
  EXPECT_EQ(r.errorCode, 0);
  // The empty string and the number in the result array are dropped; each remaining string ends
  // with a newline.
  EXPECT_EQ(r.output, u"你好世界\n");
  EXPECT_EQ(stats_, std::vector<int>{kStatSpeech});

  const auto req = server_.Requests().at(0);
  EXPECT_EQ(req.Header("Accept"), "application/json");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Referer"), kSite);
  const std::string pcm("\x01\x00\xFF\x7F\x00\x80", 6);
  // Members appear in alphabetical order, len is the PCM byte count (6), cuid comes from the
  // deviceId hook and token from ApplySpeechToken, so the whole body can be compared as one exact
  // string.
  EXPECT_EQ(req.body, R"({"channel":1,"cuid":"dev-42","format":"pcm","len":6,"rate":16000,"speech":")" +
                          Base64Encode(pcm) + R"(","token":"24.speech"})");

  status = 502;
  EXPECT_GT(client_.RecogniseSpeech(Utf8ToUtf16(audio_)), 0);
  r = Take(MessageFor<WM_USER_SPEECH_EVENT>());
  EXPECT_EQ(r.errorCode, 502);
  EXPECT_TRUE(r.output.empty());
  // Unlike an empty path, a missing file still starts a job; the failure comes back later as -1 in
  // the posted outcome.
  EXPECT_GT(client_.RecogniseSpeech(Utf8ToUtf16(audio_ + ".missing")), 0);
  EXPECT_EQ(Take(MessageFor<WM_USER_SPEECH_EVENT>()).errorCode, -1);
}

// Each reader returns an empty string for an answer of the wrong shape: a result that is not an
// array, an error reply, a numeric id, a non-object, nested content, or bytes that do not parse.
TEST(RecognitionAnswers, Readers) {
  EXPECT_EQ(ReadSpeechAnswer(R"({"result":"x"})"), "");
  EXPECT_EQ(ReadSpeechAnswer(R"({"err_no":3301,"err_msg":"speech quality error."})"), "");
  EXPECT_EQ(ReadSpeechAnswer(R"({"result":["a","","b"]})"), "a\nb\n");
  EXPECT_EQ(ReadKimiFileId(R"({"id":7})"), "");
  EXPECT_EQ(ReadKimiFileId("[]"), "");
  EXPECT_EQ(ReadKimiContent(R"({"content":{"text":"x"}})"), "");
  EXPECT_EQ(ReadBaiduOcrAnswer("\xFF\xFE"), "");
}

}  // namespace
}  // namespace qv
