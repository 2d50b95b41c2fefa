/*
 * Builds the settings window from its skin and keeps it in step with the configuration store in
 * both directions. InitWindow reads every switch, the theme mode and both hotkeys from the store
 * into their controls. Notify then sends clicks, selection changes and hotkey edits back to the
 * store through OnSwitch, OnHotkey or SetThemeMode. Hotkey modifiers are stored in one bit order
 * and shown in the field's order, so ConvertHotkeyFlags sits on both paths. OnSkinChanged
 * recolours controls found by name, and InitWindow runs it once at its end.
 */
#include "ui/settings_wnd.h"

#include <QWidget>
#include <cstdio>

#include "base/utf.h"
#include "platform/desktop/vk.h"
#include "ui/ui_util.h"

namespace qv::ui {

namespace {
// InitWindow pairs these names by index with its values array, so the two lists must keep the same
// order; Notify uses the list to tell a switch change from other option changes.
constexpr const char* kSwitches[] = {"enable_autorun_button", "enable_trayicon_button",     "enable_ball_button",
                                     "enable_scratch_button", "enable_speech_event_button", "enable_stream_button"};
// Passed to ReportStat when the scratch switch turns on or off.
constexpr int kStatScratchOn = 16;
constexpr int kStatScratchOff = 17;
}  // namespace

uint32_t ConvertHotkeyFlags(uint32_t value) {
  // Bits 1 and 4 are the only ones whose meaning differs between the two orders; Ctrl (bit 2) and
  // any other bits pass through untouched.
  const uint32_t altShift = value & 5u;
  // When exactly one is set, XOR with 5 moves it to the other bit: Ctrl+Alt 3 gives (3 & ~5) | 4 =
  // 6. With both or neither set a swap changes nothing, so the value is returned as is.
  if (altShift == 1u || altShift == 4u) return (value & ~5u) | (altShift ^ 5u);
  return value;
}

std::u16string SettingsVersionText() {
  char buf[128];
  // snprintf cuts the text to fit the 128-byte buffer and always ends it with a null.
  std::snprintf(buf, sizeof buf, "%s %s Powered by DeepSeek", "Quorvane", kProductVersion);
  return Utf8ToUtf16(buf);
}

CSettingsWnd::CSettingsWnd(WindowHost& host, ConfigManager& config) : host_(host), config_(config) {}

CSettingsWnd::~CSettingsWnd() = default;

WindowHandle CSettingsWnd::Open(int dpi) {
  SetDPI(dpi);
  return Create(0, u"Quorvane Settings", kit::WS_POPUP, kit::WS_EX_TOOLWINDOW, 0, 0, 0, 0);
}

void CSettingsWnd::ShowHotkey(kit::HotKey* field, int vkey, int modifiers) {
  if (!field) return;
  // The field gets its own flag order, while GetHotkeyText is given the store's modifiers
  // unconverted.
  field->SetHotKey(static_cast<uint32_t>(vkey), ConvertHotkeyFlags(static_cast<uint32_t>(modifiers)));
  field->SetText(Utf8ToUtf16(GetHotkeyText(static_cast<uint32_t>(vkey), static_cast<uint32_t>(modifiers))));
}

void CSettingsWnd::InitWindow() {
  events_ = new WindowEvents(this, true, nullptr);
  const bool values[] = {config_.AutoRun(),       config_.TrayIcon(),          config_.ShowBall(),
                         config_.EnableScratch(), config_.EnableSpeechEvent(), config_.EnableStream()};
  // A switch missing from the skin is skipped; the others are set from the store.
  for (size_t i = 0; i < std::size(kSwitches); ++i)
    if (auto* sw = FindControl<kit::Option>(kSwitches[i])) sw->Selected(values[i], false);

  if (kit::Control* v = FindControl("version_label")) v->SetText(SettingsVersionText());

  // A theme mode other than 0, 1 or 2 leaves themeOption null, so none of the three options ends
  // up selected.
  const char* themeOption = nullptr;
  switch (config_.ThemeMode()) {
    case 1: themeOption = "skin_light_opt"; break;
    case 0: themeOption = "skin_dark_opt"; break;
    case 2: themeOption = "skin_auto_opt"; break;
    default: break;
  }
  for (const char* name : {"skin_light_opt", "skin_dark_opt", "skin_auto_opt"})
    if (auto* o = FindControl<kit::Option>(name)) o->Selected(themeOption && std::string(name) == themeOption, false);

  ShowHotkey(FindControl<kit::HotKey>("text_capture_hotkey"), config_.TextHotkeyVkey(), config_.TextHotkeyModifiers());
  ShowHotkey(FindControl<kit::HotKey>("image_capture_hotkey"), config_.ImageHotkeyVkey(),
             config_.ImageHotkeyModifiers());
  // Applies the colours of the current resolved theme now that the controls exist.
  OnSkinChanged(host_.ResolvedTheme());
}

void CSettingsWnd::OnSwitch(kit::Option* sw) {
  const std::string name = sw->GetName();
  const bool on = sw->IsSelected();
  if (name == "enable_autorun_button") {
    config_.SetAutoRun(on, true);
  } else if (name == "enable_trayicon_button") {
    config_.SetTrayIcon(on, true);
  } else if (name == "enable_ball_button") {
    config_.SetShowBall(on, true);
  } else if (name == "enable_scratch_button") {
    config_.SetEnableScratch(on, true);
    // Only the scratch switch reports a stat, with a separate number for on and for off.
    host_.ReportStat(on ? kStatScratchOn : kStatScratchOff);
  } else if (name == "enable_speech_event_button") {
    config_.SetEnableSpeechEvent(on, true);
  } else if (name == "enable_stream_button") {
    config_.SetEnableStream(on, true);
  }
}

void CSettingsWnd::OnHotkey(kit::HotKey* field) {
  // The field reports flags in its own order; they go back to the store's bit order before saving.
  const int vkey = static_cast<int>(field->GetVKey());
  const int modifiers = static_cast<int>(ConvertHotkeyFlags(field->GetFlags()));
  // The store keeps the key, registers the hotkey again (none for key 0; a
  // combination another program holds is kept all the same) and saves.
  if (field->GetName() == "text_capture_hotkey")
    config_.SetTextHotkey(vkey, modifiers, true);
  else
    config_.SetImageHotkey(vkey, modifiers, true);
  // Shows the key again, so the field's text is rebuilt from the same values the store now holds.
  ShowHotkey(field, vkey, modifiers);
}

void CSettingsWnd::Notify(kit::TNotifyUI& msg) {
  const std::string name = msg.Name();
  if (msg.sType == "click" && name == "close_button") {
    Post<WM_CLOSE>(GetHWND(), kCloseSelf);
    return;
  }
  if (msg.sType == "selectchanged") {
    auto* opt = dynamic_cast<kit::Option*>(msg.pSender);
    if (!opt) return;
    if (name == "skin_light_opt" || name == "skin_dark_opt" || name == "skin_auto_opt") {
      if (!opt->IsSelected()) return;  // only the option that becomes selected counts
      // Light 1, dark 0, auto 2: the same numbers InitWindow maps back to these options.
      config_.SetThemeMode(name == "skin_light_opt" ? 1 : name == "skin_dark_opt" ? 0 : 2);
      return;
    }
    // Only a name listed in kSwitches reaches OnSwitch; other option changes are ignored.
    for (const char* s : kSwitches)
      if (name == s) OnSwitch(opt);
    return;
  }
  // Both Return and every text change in a hotkey field save the key at once.
  if ((msg.sType == "return" || msg.sType == "textchanged") &&
      (name == "text_capture_hotkey" || name == "image_capture_hotkey")) {
    if (auto* field = dynamic_cast<kit::HotKey*>(msg.pSender)) OnHotkey(field);
  }
}

bool CSettingsWnd::HandleCustomMessage(Message& msg) {
  if (msg.msg == WM_DPICHANGED) {
    HandleDpiChanged(*this, GetWindowClassName(), msg.wParam, false);
    return true;
  }
  return false;
}

bool CSettingsWnd::OnKeyDown(uint32_t vkey, uint32_t) {
  if (vkey != kVkEscape) return false;
  ShowWindow(false);  // Escape hides; the controller makes a new window next time
  return true;
}

// The window deletes itself after its last message, so no pointer to it may be used once it has
// closed.
void CSettingsWnd::OnFinalMessage() { delete this; }

void CSettingsWnd::OnSkinChanged(int mode) {
  if (!IsAlive()) return;
  // Only mode 1 is light; every other value gets the dark colours.
  const bool light = mode == 1;
  if (kit::Control* bg = FindControl("background")) {
    bg->SetBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
    bg->SetBorderColor(Argb(light ? 0xFFE2E4E7 : 0xFF2E3947));
  }
  const QColor labelColor = Argb(light ? 0xFF1D2837 : 0xFFE4E5E7);
  if (kit::Control* t = FindControl("window_title")) t->SetTextColor(labelColor);
  if (auto* body = FindControl<kit::Container>("body_view")) {
    body->SetBkColor(Argb(light ? 0xFFF0F2F5 : 0xFF303948));
    // In each row of body_view that is a container, the first child gets the same colour as the
    // title.
    for (int i = 0; i < body->GetCount(); ++i)
      if (auto* row = dynamic_cast<kit::Container*>(body->GetItemAt(i)); row && row->GetCount() > 0)
        row->GetItemAt(0)->SetTextColor(labelColor);
  }
  for (const char* name : {"text_capture_hotkey", "image_capture_hotkey"})
    if (kit::Control* hk = FindControl(name)) {
      hk->SetBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
      hk->SetTextColor(Argb(light ? 0xFF1F2838 : 0xFFE4E5E7));
    }
  const QColor minor = Argb(light ? 0xFF8E939B : 0xFF8A8F97);
  for (const char* name : {"skin_light_opt", "skin_dark_opt", "skin_auto_opt", "version_label", "copyright_label"})
    if (kit::Control* c = FindControl(name)) c->SetTextColor(minor);
  // The close button's normal, hover and pushed images come from the light or the dark folder.
  if (kit::Control* close = FindControl("close_button")) {
    const std::string dir = light ? "images/titlebar/light/" : "images/titlebar/dark/";
    close->SetNormalImage(dir + "close.png");
    close->SetHotImage(dir + "close_hover.png");
    close->SetPushedImage(dir + "close_push.png");
  }
  SetShadowImage(light ? "images/light/shadow.png" : "images/dark/shadow.png");
  // Repaints the native widget so the new colours show at once.
  if (QWidget* w = NativeWidget()) w->update();
}

}  // namespace qv::ui
