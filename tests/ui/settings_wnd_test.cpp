// The settings window: values shown, switches, hotkeys, the theme choice,
// Escape.
#include <QApplication>
#include <QTest>

#include "tests/ui/ui_test_util.h"
#include "ui/settings_wnd.h"
#include "ui/ui_util.h"

using namespace qv;
using namespace qv::ui;
using namespace qv::ui::test;

namespace {

// Tests open settings at 96 dpi and close them through WM_CLOSE or the window's own buttons.
class SettingsTest : public UiTest {
 protected:
  // Stores the handle for CloseAndWait. Recorded host calls are cleared after showing and pumping,
  // so each test sees only calls caused by its own actions.
  CSettingsWnd* OpenSettings() {
    auto* w = new CSettingsWnd(host, config);
    handle = w->Open(96);
    EXPECT_NE(handle, 0u);
    ShowAndActivate(*w);
    Pump();
    configHost.calls.clear();
    return w;
  }
  // A missing control records a failure and counts as not selected.
  bool Selected(CSettingsWnd* w, const char* name) {
    auto* o = w->FindControl<kit::Option>(name);
    EXPECT_NE(o, nullptr) << name;
    return o && o->IsSelected();
  }
  void CloseAndWait() {
    PostMessage(handle, WM_CLOSE, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
  }
  WindowHandle handle = 0;
};

}  // namespace

// Bits 1 and 4 swap only when exactly one of them is set. For example 3 (1|2) becomes 6 (4|2); 5
// and 7 hold both and stay the same; 9 (8|1) becomes 12 (8|4), so other bits pass through. The
// second check shows the mapping is its own inverse.
TEST(HotkeyFlags, AltAndShiftSwapWhenExactlyOneIsSet) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 4}, {4, 1}, {3, 6}, {6, 3}, {2, 2}, {5, 5}, {7, 7}, {0, 0}, {9, 12},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(ConvertHotkeyFlags(in), out) << in;
    EXPECT_EQ(ConvertHotkeyFlags(out), in) << out;
  }
}

TEST_F(SettingsTest, DefaultsAreShown) {
  CSettingsWnd* w = OpenSettings();
  EXPECT_TRUE(Selected(w, "enable_autorun_button"));
  EXPECT_TRUE(Selected(w, "enable_trayicon_button"));
  EXPECT_TRUE(Selected(w, "enable_ball_button"));
  EXPECT_FALSE(Selected(w, "enable_scratch_button"));
  EXPECT_TRUE(Selected(w, "enable_speech_event_button"));
  EXPECT_TRUE(Selected(w, "enable_stream_button"));
  EXPECT_TRUE(Selected(w, "skin_light_opt"));
  EXPECT_FALSE(Selected(w, "skin_dark_opt"));
  EXPECT_FALSE(Selected(w, "skin_auto_opt"));
  auto* text = w->FindControl<kit::HotKey>("text_capture_hotkey");
  auto* image = w->FindControl<kit::HotKey>("image_capture_hotkey");
  EXPECT_EQ(text->GetText(), u"Alt +Q");
  EXPECT_EQ(image->GetText(), u"Ctrl +Alt +Q");
  // The field holds the key with its own flags (Alt is 4 there).
  EXPECT_EQ(text->GetVKey(), 0x51u);
  // Configuration keeps Alt as 1, as the bare-keys test's default shows, and ConvertHotkeyFlags(1)
  // is 4. The image hotkey's 6 is 2|4, which converts back to the 3 seen in the hotkey test.
  EXPECT_EQ(text->GetFlags(), 4u);
  EXPECT_EQ(image->GetFlags(), 6u);
  EXPECT_EQ(w->FindControl("version_label")->GetText(), u"Quorvane 1.1.0.2 Powered by DeepSeek");
  EXPECT_FALSE(w->FindControl("copyright_label")->GetText().empty());
  // Opening changes nothing.
  EXPECT_TRUE(configHost.calls.empty());
  // No save timer means opening the window scheduled no write of the configuration.
  EXPECT_FALSE(mainSink.HasTimer(TIMER_SAVE_CONFIG));
  CloseAndWait();
}

// Every switch starts on, except scratch, and is clicked once. Each click must deselect it, make
// the expected host call, and arm the save timer.
TEST_F(SettingsTest, SwitchesApplyAndSave) {
  CSettingsWnd* w = OpenSettings();
  struct Case {
    const char* name;
    std::string call;  // expected host call after turning it off, "" for none
  };
  // "view 0 1" is view mode 0 with save true. The stream switch changes only the configuration, so
  // no host call is expected.
  const Case cases[] = {{"enable_autorun_button", "autorun 0"},
                        {"enable_trayicon_button", "tray 0"},
                        {"enable_ball_button", "view 0 1"},
                        {"enable_speech_event_button", "speech 0"},
                        {"enable_stream_button", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configHost.calls.clear();
    QTest::mouseClick(w->FindControl(c.name), Qt::LeftButton);
    Pump();
    EXPECT_FALSE(Selected(w, c.name));
    if (!c.call.empty()) {
      EXPECT_EQ(configHost.calls, std::vector<std::string>{c.call});
    }
    EXPECT_TRUE(mainSink.HasTimer(TIMER_SAVE_CONFIG));
  }
  EXPECT_FALSE(config.AutoRun());
  EXPECT_FALSE(config.TrayIcon());
  EXPECT_FALSE(config.ShowBall());
  EXPECT_FALSE(config.EnableSpeechEvent());
  EXPECT_FALSE(config.EnableStream());

  // Selection detection reports its statistic both ways.
  QTest::mouseClick(w->FindControl("enable_scratch_button"), Qt::LeftButton);
  QTest::mouseClick(w->FindControl("enable_scratch_button"), Qt::LeftButton);
  Pump();
  EXPECT_EQ(host.stats, (std::vector<int>{16, 17}));
  EXPECT_EQ(configHost.calls.back(), "hook 0");
  EXPECT_NE(std::find(configHost.calls.begin(), configHost.calls.end(), "hook 1"), configHost.calls.end());
  CloseAndWait();
}

// F2 is virtual key 0x71 (113). Configuration stores Shift as 4, and the register call carries the
// configuration's flags under id 5024; the image field uses id 5025.
TEST_F(SettingsTest, ShiftF2InTheTextHotkeyFieldStoresAndRegistersIt) {
  CSettingsWnd* w = OpenSettings();
  auto* text = w->FindControl<kit::HotKey>("text_capture_hotkey");
  QTest::mouseClick(text, Qt::LeftButton);
  QTest::keyClick(text, Qt::Key_F2, Qt::ShiftModifier);
  Pump();
  EXPECT_EQ(config.TextHotkeyVkey(), 0x71);
  EXPECT_EQ(config.TextHotkeyModifiers(), 4);
  EXPECT_EQ(configHost.calls, std::vector<std::string>{"hotkey 5024 113 4"});
  EXPECT_TRUE(mainSink.HasTimer(TIMER_SAVE_CONFIG));
  EXPECT_EQ(text->GetText(), u"Shift +F2");

  // Clearing the field stores key 0; the image field goes to its own hotkey.
  configHost.calls.clear();
  // Backspace empties the field, storing key 0 and registering it with no modifiers.
  QTest::keyClick(text, Qt::Key_Backspace);
  Pump();
  EXPECT_EQ(config.TextHotkeyVkey(), 0);
  EXPECT_EQ(configHost.calls, std::vector<std::string>{"hotkey 5024 0 0"});
  auto* image = w->FindControl<kit::HotKey>("image_capture_hotkey");
  QTest::mouseClick(image, Qt::LeftButton);
  QTest::keyClick(image, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  Pump();
  EXPECT_EQ(config.ImageHotkeyVkey(), 0x53);
  // Ctrl+Alt is 3 in the configuration's flags, while the field's own value is 6.
  EXPECT_EQ(config.ImageHotkeyModifiers(), 3);
  EXPECT_EQ(configHost.calls.back(), "hotkey 5025 83 3");
  CloseAndWait();
}

TEST_F(SettingsTest, ThemeOptionsStoreTheModeAndRecolourAtOnce) {
  CSettingsWnd* w = OpenSettings();
  kit::Control* bg = w->FindControl("background");
  // A light-mode background is the default, since SetUp set the skin manager to mode 1.
  EXPECT_EQ(bg->GetBkColor(), Argb(0xFFFFFFFF));

  QTest::mouseClick(w->FindControl("skin_dark_opt"), Qt::LeftButton);
  Pump();
  EXPECT_EQ(config.ThemeMode(), 0);
  EXPECT_EQ(bg->GetBkColor(), Argb(0xFF1F2838));
  EXPECT_EQ(w->FindControl("window_title")->GetTextColor(), Argb(0xFFE4E5E7));

  // Follow the system: stores 2 and takes the system's look.
  systemLight = true;
  configHost.calls.clear();
  QTest::mouseClick(w->FindControl("skin_auto_opt"), Qt::LeftButton);
  Pump();
  EXPECT_EQ(config.ThemeMode(), 2);
  EXPECT_EQ(configHost.calls, std::vector<std::string>{"theme 2"});  // only the newly selected option counts
  EXPECT_EQ(bg->GetBkColor(), Argb(0xFFFFFFFF));
  EXPECT_TRUE(Selected(w, "skin_auto_opt"));
  EXPECT_FALSE(Selected(w, "skin_dark_opt"));
  CloseAndWait();
}

TEST_F(SettingsTest, AnUnknownThemeModeSelectsNoOption) {
  config.SetThemeMode(7);
  CSettingsWnd* w = OpenSettings();
  EXPECT_FALSE(Selected(w, "skin_light_opt"));
  EXPECT_FALSE(Selected(w, "skin_dark_opt"));
  EXPECT_FALSE(Selected(w, "skin_auto_opt"));
  CloseAndWait();
  // The skin manager is shared across tests, so it is set back to light here.
  kit::SkinManager::GetInstance().SetThemeMode(1);
}

// Escape, Enter and Space in a hotkey field would take those keys from
// every program on the desktop.
TEST_F(SettingsTest, BareKeysInAHotkeyFieldStoreNothingAndEscapeThenCloses) {
  CSettingsWnd* w = OpenSettings();
  auto* text = w->FindControl<kit::HotKey>("text_capture_hotkey");
  QTest::mouseClick(text, Qt::LeftButton);
  // Return, Space and A are sent without modifiers, followed by one Escape, all to the focused
  // field.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_A, Qt::Key_Escape}) QTest::keyClick(text, key);
  Pump();
  EXPECT_EQ(config.TextHotkeyVkey(), 'Q');
  EXPECT_EQ(config.TextHotkeyModifiers(), 1);
  EXPECT_TRUE(configHost.calls.empty()) << configHost.calls.front();
  EXPECT_FALSE(mainSink.HasTimer(TIMER_SAVE_CONFIG));
  EXPECT_TRUE(w->IsVisible()) << "the first Escape belongs to the field";
  // The second Escape goes to whatever widget holds focus, or to the window itself if none does.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w->NativeWidget(), Qt::Key_Escape);
  Pump();
  EXPECT_FALSE(w->IsVisible());
}

TEST_F(SettingsTest, EscapeHidesAndTheCloseButtonCloses) {
  CSettingsWnd* w = OpenSettings();
  QTest::keyClick(w->NativeWidget(), Qt::Key_Escape);
  Pump();
  // Escape only hides: the handle still names a window until the close button destroys it.
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_FALSE(w->IsVisible());
  ShowAndActivate(*w);
  Pump();
  QTest::mouseClick(w->FindControl("close_button"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !IsWindow(handle); }, 10000));
}
