// Screen capture in the real program on a real X11 desktop (Xvfb + openbox,
// one 1280x800 screen), at 96 and 192 DPI: the image hotkey brings up the
// capture library's overlay over the whole screen, a real drag marks a
// region, the toolbar comes up under it, and its translate button sends the
// region as a quality-60 JPEG at device pixels to the OCR provider the
// service names, then the recognised text to translation. The service and
// the OCR provider are fakes on 127.0.0.1 speaking their wire protocols.
// gtest and httplib first: Xlib defines macros (None, Success, Status) that clash with them.
#include <gtest/gtest.h>
#include <httplib.h>

#include "road_session.h"

#include <string>
#include <vector>

#include "base/base64.h"
#include "tests/tools/jpeg_facts.h"

namespace {

using namespace qvtest;

constexpr char kOcrToken[] = "OCR-ACCESS";
constexpr char kWords[] = "Captured words";
// The overlay's window title (companions/capture).
constexpr char kOverlayTitle[] = "belvora_capture";
// The capture toolbar's width the program hands the library (230 at scale 1),
// and its gap under the region.
constexpr int kCaptureToolbarWidth = 230, kToolbarGap = 6;

// The OCR side: the service's /ocr/config names one provider of the Baidu
// kind on this same server, which answers every picture with kWords.
class FakeOcr {
 public:
  struct Seen {
    std::string accessToken, image;
  };
  explicit FakeOcr(std::unique_ptr<qv::FakeAccountService>& service) : service_(service) {}

  void AddRoutes(httplib::Server& server) {
    server.Get("/1.0/ocr/config", [this](const httplib::Request&, httplib::Response& res) {
      const qv::Json providers = qv::Json::array({{{"api", service_->Origin() + "/baidu/ocr"}, {"token", kOcrToken}}});
      res.set_content(qv::WriteJson(qv::Json{{"errcode", 0}, {"errmsg", ""}, {"out", qv::WriteJson(providers)}}),
                      "application/json");
      std::lock_guard lock(mutex_);
      configAsked_ = true;
    });
    server.Post("/baidu/ocr", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.get_param_value("access_token"), req.get_param_value("image")});
      }
      res.set_content(qv::WriteJson(qv::Json{{"words_result", {{{"words", kWords}}}}}), "application/json");
    });
  }
  bool ConfigAsked() {
    std::lock_guard lock(mutex_);
    return configAsked_;
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::unique_ptr<qv::FakeAccountService>& service_;
  std::mutex mutex_;
  bool configAsked_ = false;
  std::vector<Seen> seen_;
};

// The colour on screen at (x, y), as 0xRRGGBB.
unsigned long RootPixel(Display* dpy, int x, int y) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  const unsigned long pixel = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return pixel;
}

class CaptureRoadTest : public RoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(CaptureRoadTest, CaptureTranslateSendsTheRegionAsAJpegAtDevicePixels) {
  const int scale = GetParam();
  WriteConfig(R"({"enable_scratch":false,"show_ball":false})");
  ScriptedAi ai;
  FakeOcr ocr(service_);
  StartService([&](httplib::Server& s) {
    ai.AddRoutes(s);
    ocr.AddRoutes(s);
  });
  StopFake stopFake{[&] { ai.Stop(); }, service_};
  Desktop desktop;
  ASSERT_TRUE(desktop.Open());
  // The desktop's scale, as a desktop sets it: the X resources' DPI (the
  // program does its own scaling and keeps Qt's off).
  ASSERT_EQ(Shell("echo 'Xft.dpi: " + std::to_string(96 * scale) + "' | timeout 10 xrdb -merge"), 0);
  ASSERT_NO_FATAL_FAILURE(StartSignedIn());
  Child& program = *program_;
  ASSERT_TRUE(WaitFor([&] { return ocr.ConfigAsked(); })) << program.Log();

  // The image hotkey: the overlay covers the whole screen in device pixels.
  ASSERT_EQ(Shell("timeout 30 xdotool key --clearmodifiers ctrl+alt+q"), 0);
  std::optional<WindowInfo> overlay;
  ASSERT_TRUE(WaitFor([&] {
    overlay = FindWindow(desktop, [](const WindowInfo& w) { return w.title == kOverlayTitle && w.viewable; });
    return overlay.has_value();
  })) << desktop.Describe()
      << program.Log();
  EXPECT_EQ(overlay->x, 0);
  EXPECT_EQ(overlay->y, 0);
  EXPECT_EQ(overlay->width, 1280);
  EXPECT_EQ(overlay->height, 800);
  std::this_thread::sleep_for(300ms);  // its pointer grab and first paint

  // A real drag from (300, 200) to (700, 450): 400 x 250 device pixels.
  ASSERT_EQ(Shell("timeout 30 xdotool mousemove --sync 300 200 mousedown 1 sleep 0.1 mousemove --sync 500 300 "
                  "sleep 0.1 mousemove --sync 700 450 sleep 0.1 mouseup 1"),
            0);
  // The toolbar under the region, its right end at the region's.
  std::optional<WindowInfo> bar;
  ASSERT_TRUE(WaitFor([&] { return (bar = ShownToolbar(desktop, scale)).has_value(); }))
      << desktop.Describe() << program.Log();
  EXPECT_NEAR(bar->x, 700 - kCaptureToolbarWidth * scale, 1) << desktop.Describe();
  EXPECT_NEAR(bar->y, 450 + kToolbarGap * scale, 1) << desktop.Describe();

  // The capture leaves a hole for the toolbar once it is up: click it when
  // it can be seen (white between its first two buttons, not the dimmed
  // black of the screen).
  const int gapX = bar->x + (12 + 32 + 4) * scale, gapY = bar->y + 24 * scale;
  ASSERT_TRUE(WaitFor([&] { return (RootPixel(desktop.Dpy(), gapX, gapY) & 0xFF) > 200; }))
      << "the toolbar stays covered: " << std::hex << RootPixel(desktop.Dpy(), gapX, gapY) << std::dec << "\n"
      << desktop.Describe() << program.Log();
  ASSERT_TRUE(ClickToolbarButton(*bar, kTranslateButton));
  ASSERT_TRUE(WaitFor([&] { return !ocr.Requests().empty(); })) << program.Log();
  const FakeOcr::Seen sent = ocr.Requests().front();
  EXPECT_EQ(sent.accessToken, kOcrToken);
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  ASSERT_EQ(sent.image.substr(0, kPrefix.size()), kPrefix);
  const std::string jpeg = qv::Base64Decode(std::string_view(sent.image).substr(kPrefix.size())).value_or("");
  EXPECT_EQ(JpegSize(jpeg), std::make_pair(400, 250));
  EXPECT_EQ(FirstQuantTable(jpeg), LuminanceTable(60));
  EXPECT_FALSE(FindWindow(desktop, [](const WindowInfo& w) { return w.title == kOverlayTitle && w.viewable; }))
      << "the overlay stayed\n"
      << desktop.Describe();

  // The recognised text goes on to translation.
  ASSERT_TRUE(WaitFor([&] { return ai.Count() > 0; })) << program.Log();
  EXPECT_EQ(ai.Request(0), std::make_pair(std::string("/1.0/translate/text"), std::string(kWords) + "\n"));
  ai.End(0);

  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(std::chrono::duration_cast<std::chrono::seconds>(Left())), 0) << program.Log();
}

INSTANTIATE_TEST_SUITE_P(Scales, CaptureRoadTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Scale" + std::to_string(info.param);
                         });

}  // namespace
