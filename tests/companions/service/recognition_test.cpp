// OCR and speech through the service with the real engines, read by the
// program's own recognition client.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <fstream>
#include <random>

#include "base/base64.h"
#include "base/json.h"
#include "base/utf.h"
#include "service/recognition.h"
#include "service/service_messages.h"
#include "tests/companions/service/service_fixture.h"

namespace qv::svc::test {
namespace {

std::unique_ptr<Engines> RealEngines() {
  return std::make_unique<Engines>(QUORVANE_BINARY_DIR "/bin/", "chi_sim+eng", 6);
}

// Interface text as a screenshot shows it: dark on light, 16 px.
std::string RenderPicture(const std::filesystem::path& path) {
  // Two lines, one Chinese and one English, are drawn dark on a white canvas and saved as JPEG at
  // quality 90, in the form of a screenshot.
  QImage image(520, 90, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  QFont font("WenQuanYi Micro Hei");
  font.setPixelSize(18);
  p.setFont(font);
  p.setPen(QColor(30, 30, 30));
  p.drawText(12, 32, QString::fromUtf8("明天上午九点开会"));
  p.drawText(12, 70, QString::fromUtf8("Meeting with the design team"));
  // Painting is ended before the save, so the saved file has all the drawn text.
  p.end();
  image.save(QString::fromStdString(path.string()), "JPG", 90);
  return path.string();
}

std::string RandomBytes(size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be reproduced.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

class RecognitionTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The offscreen platform is set only if nothing is set already, since setenv is called with
    // its overwrite flag off.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "recognition_test";
    static char* argv[] = {name, nullptr};
    // argc, argv and the application are static because QGuiApplication keeps references to them
    // and must outlive every test in the process.
    static QGuiApplication app(argc, argv);  // one per process, for the fonts
  }
  // The OCR config request is answered by a message to the fake window, and the reply found among
  // the settled messages is applied to the client.
  void FetchOcrProviders() {
    client_.FetchOcrConfig();
    for (auto& m : Settle())
      if (const ServiceReply* r = PeekPayload<WM_USER_OCR_CONFIG>(m)) {
        ASSERT_TRUE(client_.ApplyOcrConfig(*r));
      }
  }
};

TEST_F(RecognitionTest, ARenderedPictureOfChineseAndEnglishIsReadBack) {
  // The real engines are set before the service starts, so this test's service recognises with
  // them.
  engines_ = RealEngines();
  StartService(false, {});
  WireClient(false, SignUp());
  FetchOcrProviders();
  const auto providers = client_.OcrProviders();
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_NE(providers.begin()->first.find("baidu"), std::string::npos);
  // The engine loads lazily: fetching the OCR config does not load it.
  EXPECT_FALSE(service_->Context().engines->OcrLoaded()) << "the engine loads on the first picture, not before";

  const std::string picture = RenderPicture(dir_ / "quorvane.jpg");
  // A positive result means the client accepted the job; the answer comes later as a window
  // message.
  ASSERT_GT(client_.RecogniseImage(Utf8ToUtf16(picture), MessageFor<WM_USER_OCR_TRANSLATE>()), 0);
  const auto all = Settle();
  const ServiceReply* r = Outcome(all, MessageFor<WM_USER_OCR_TRANSLATE>());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorCode, 0);
  const std::string text = Utf16ToUtf8(r->output);
  // Each recognised line must come back whole and end in a newline.
  EXPECT_NE(text.find("明天上午九点开会\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Meeting with the design team\n"), std::string::npos) << text;
}

TEST_F(RecognitionTest, BadPicturesAndTokensGetClearAnswers) {
  engines_ = RealEngines();
  StartService(false, {});
  WireClient(false, SignUp());
  FetchOcrProviders();
  // Each provider pairs an address with its access token; the only one is used directly.
  const auto [api, token] = *client_.OcrProviders().begin();
  httplib::Client cli("127.0.0.1", service_->Port());
  // The request goes to the same path on the service, from /1.0 on.
  const std::string path = api.substr(api.find("/1.0"));
  struct Case {
    std::string query;
    std::string image;
    int status;
  } cases[] = {
      {"?access_token=wrong", "data:image/jpeg;base64,AAAA", 401},
      {"?access_token=" + token, "data:image/jpeg;base64,%%%", 400},
      {"?access_token=" + token, "data:image/jpeg;base64," + Base64Encode(std::string(1000, 'x')), 500},
      // 10 MB that pass the upload limit but are no picture.
      {"?access_token=" + token, "data:image/jpeg;base64," + Base64Encode(RandomBytes(10 << 20)), 500},
      {"?access_token=" + token, "data:image/jpeg;base64," + Base64Encode(RandomBytes(17 << 20)), 413},
  };
  for (const auto& c : cases) {
    // The image is sent as a form field, like the program's own upload.
    auto res = cli.Post(path + c.query, httplib::Params{{"image", c.image}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    // Every refusal, whatever its status, carries an error_msg in its body.
    EXPECT_TRUE(Json::parse(res->body).contains("error_msg")) << res->body;
  }
}

TEST_F(RecognitionTest, EnglishSpeechIsRecognisedOffline) {
  const auto wav = dir_ / "phrase.wav";
  const auto pcm = dir_ / "quorvane_voice.pcm";
  // espeak-ng speaks the phrase into a WAV file, and sox turns it into raw 16 kHz mono 16-bit
  // signed PCM with 0.3 s of silence at each end.
  const std::string make = "espeak-ng -v en-us -s 120 -w " + wav.string() + " 'one two three four five' && sox " +
                           wav.string() + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + pcm.string() +
                           " pad 0.3 0.3";
  // The test is skipped rather than failed when either tool is missing.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "espeak-ng or sox missing";
  engines_ = RealEngines();
  StartService(false, {});
  WireClient(false, SignUp());
  client_.FetchSpeechToken();
  for (auto& m : Settle())
    if (const ServiceReply* r = PeekPayload<WM_USER_SPEECH_TOKEN>(m)) client_.ApplySpeechToken(*r);
  ASSERT_FALSE(client_.SpeechToken().empty());
  ASSERT_GT(client_.RecogniseSpeech(Utf8ToUtf16(pcm.string())), 0);
  const auto all = Settle();
  const ServiceReply* r = Outcome(all, MessageFor<WM_USER_SPEECH_EVENT>());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorCode, 0);
  const std::string text = Utf16ToUtf8(r->output);
  // The offline model hears a synthetic voice only roughly; the digits are
  // its surest words.
  EXPECT_NE(text.find("three four five"), std::string::npos) << text;
}

TEST_F(RecognitionTest, WithATranscriptionUpstreamSpeechGoesThere) {
  upstream_.Post("/v1/audio/transcriptions", [](const httplib::Request& req, httplib::Response& res) {
    // The fake transcription upstream checks the upload: a file that starts with a RIFF header, so
    // raw PCM was wrapped as WAV, plus the configured model and bearer key.
    const bool ok = req.has_file("file") && req.get_file_value("file").content.rfind("RIFF", 0) == 0 &&
                    req.get_file_value("model").content == "whisper-x" &&
                    req.get_header_value("Authorization") == "Bearer sk-speech";
    res.status = ok ? 200 : 400;
    // The answer has spaces at both ends, which the service must trim; it also adds the newline
    // checked below.
    res.set_content(ok ? R"({"text":" 明天上午九点开会 "})" : R"({"error":{"message":"bad upload"}})",
                    "application/json");
  });
  StartService(false, [this](ServiceConfig& c) {
    c.speechUrl = upstream_.Url("/v1");
    c.speechModel = "whisper-x";
    c.speechKey = "sk-speech";
  });
  WireClient(false, SignUp());
  client_.FetchSpeechToken();
  for (auto& m : Settle())
    if (const ServiceReply* r = PeekPayload<WM_USER_SPEECH_TOKEN>(m)) client_.ApplySpeechToken(*r);
  const auto pcm = dir_ / "quorvane_voice.pcm";
  // 32000 zero bytes are one second of silence at 16 kHz and two bytes a sample; the fake upstream
  // answers whatever the sound.
  std::ofstream(pcm, std::ios::binary) << std::string(32000, '\0');
  ASSERT_GT(client_.RecogniseSpeech(Utf8ToUtf16(pcm.string())), 0);
  const auto all = Settle();
  const ServiceReply* r = Outcome(all, MessageFor<WM_USER_SPEECH_EVENT>());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errorCode, 0);
  EXPECT_EQ(r->output, u"明天上午九点开会\n");
  // The upstream is called exactly once; no engines are set here, so nothing is recognised
  // locally.
  EXPECT_EQ(upstream_.Count(), 1u);
}

}  // namespace
}  // namespace qv::svc::test
