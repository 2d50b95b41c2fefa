// Pictures of every window in both themes at 100 % and 200 %, for a person
// to look at (written when QUORVANE_UI_SCREENSHOTS names a folder).
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include "tests/ui/ui_test_util.h"
#include "ui/chat_menu_wnd.h"
#include "ui/response_wnd.h"
#include "ui/settings_wnd.h"
#include "ui/ui_util.h"
#include "ui/welcome_wnd.h"

using namespace qv;
using namespace qv::ui;
using namespace qv::ui::test;

namespace {

// Shoot shows the window, grabs its widget and, only when a folder was named, saves the picture.
// It then closes the window and waits until the handle is gone, so each window is destroyed before
// the next one is opened.
class ScreenshotTest : public UiTest {
 protected:
  void Shoot(kit::WindowImplBase* w, const std::string& name) {
    ShowAndActivate(*w);
    Pump();
    const QPixmap pm = w->NativeWidget()->grab();
    // The grab must succeed even when nothing is saved, so every run still checks that each window
    // renders.
    EXPECT_FALSE(pm.isNull()) << name;
    if (!folder.isEmpty()) {
      EXPECT_TRUE(pm.save(folder + "/" + QString::fromStdString(name) + ".png")) << name;
    }
    const WindowHandle h = w->GetHWND();
    PostMessage(h, WM_CLOSE, 1);
    // Waits up to 10 seconds for the handle to stop naming a window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(h); }, 10000));
  }
  // Computed once per fixture. An unset or empty variable yields an empty folder and no files;
  // otherwise mkpath creates the folder along with any missing parents.
  QString folder = [] {
    const char* f = getenv("QUORVANE_UI_SCREENSHOTS");
    if (!f || !*f) return QString();
    QDir().mkpath(QString::fromUtf8(f));
    return QString::fromUtf8(f);
  }();
};

}  // namespace

TEST_F(ScreenshotTest, EveryWindowInBothThemesAtTwoScales) {
  const std::u16string reply =
      u"好的，下面是一段更得体的回复：\n\n感谢您的邀请！周五下午三点我可以参加会议，"
      u"届时我会提前准备好项目进度的汇报材料。如有其他需要，请随时告诉我。";
  // Dpi 96 and 192 give the _100 and _200 suffixes; mode 0 gives _dark and mode 1 gives _light.
  for (int dpi : {96, 192}) {
    for (int mode : {0, 1}) {
      config.SetThemeMode(mode);  // the settings window shows the choice too
      const std::string suffix = std::string(mode ? "_light" : "_dark") + (dpi == 96 ? "_100" : "_200");
      // The toolbar rectangle and its dpi are set on the fake host in that dpi's units, so windows
      // placed against the toolbar see the same scale as their own.
      host.toolbar = {100, 100, 100 + kit::ScaleForDpi(308, dpi), 100 + kit::ScaleForDpi(48, dpi)};
      host.toolbarDpi = dpi;

      auto* r = new CResponseWnd(host);
      ASSERT_NE(r->Open(reply, dpi), 0u);
      ShowAndActivate(*r);  // streamed text arrives while the window is shown
      Pump();
      PostPayload<WM_RESPONSE_APPEND_TEXT>(r->GetHWND(), u"\n\n祝好！");
      Pump();
      r->Copy();
      Shoot(r, "response" + suffix);

      auto* m = new CChatMenuWnd(host, u"", config);
      ASSERT_NE(m->Open(dpi), 0u);
      Shoot(m, "chat_menu" + suffix);

      auto* s = new CSettingsWnd(host, config);
      ASSERT_NE(s->Open(dpi), 0u);
      Shoot(s, "settings" + suffix);

      // Step n is reached by sending n "next" clicks straight through Notify, with no mouse
      // involved.
      for (int step = 0; step < 4; ++step) {
        auto* w = new CWelcomeWnd(host, "https://quorvane.example/");
        ASSERT_NE(w->Open(dpi), 0u);
        for (int i = 0; i < step; ++i) {
          kit::TNotifyUI next{"click", w->FindControl("next")};
          w->Notify(next);
        }
        Shoot(w, "welcome_step" + std::to_string(step + 1) + suffix);
      }
    }
  }
  // Leaves the configuration on mode 1, the mode UiTest::SetUp gives the skin manager.
  config.SetThemeMode(1);
}
