#include "capture/clipboard_copy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/diag.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/vk.h"

namespace qv {
namespace {

bool IsTrimSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// WM_CLASS names (lower case) of terminal emulators: Ctrl+C there interrupts
// the running program instead of copying.
constexpr std::array<const char*, 44> kTerminalClasses = {"xterm",
                                                          "uxterm",
                                                          "mintty",
                                                          "gnome-terminal",
                                                          "gnome-terminal-server",
                                                          "org.gnome.terminal",
                                                          "konsole",
                                                          "org.kde.konsole",
                                                          "yakuake",
                                                          "xfce4-terminal",
                                                          "terminator",
                                                          "tilix",
                                                          "com.gexperts.tilix",
                                                          "alacritty",
                                                          "kitty",
                                                          "urxvt",
                                                          "rxvt",
                                                          "rxvt-unicode",
                                                          "st",
                                                          "st-256color",
                                                          "lxterminal",
                                                          "mate-terminal",
                                                          "qterminal",
                                                          "terminology",
                                                          "wezterm",
                                                          "org.wezfurlong.wezterm",
                                                          "foot",
                                                          "footclient",
                                                          "guake",
                                                          "tilda",
                                                          "deepin-terminal",
                                                          "sakura",
                                                          "eterm",
                                                          "cool-retro-term",
                                                          "x-terminal-emulator",
                                                          "io.elementary.terminal",
                                                          "kgx",
                                                          "org.gnome.console",
                                                          "blackbox",
                                                          "com.raggesilver.blackbox",
                                                          "tabby",
                                                          "contour",
                                                          "ptyxis",
                                                          "org.gnome.ptyxis"};

// Terminals whose Shift+Insert pastes PRIMARY and that have no clipboard
// paste chord by default.
constexpr std::array<const char*, 7> kPrimaryPasteTerminals = {"xterm",        "uxterm", "rxvt",  "urxvt",
                                                               "rxvt-unicode", "eterm",  "mintty"};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool CtrlHeld() { return GetDesktop().input->IsKeyDown(vk::Control); }

}  // namespace

bool SelectionPublishedSince(uint32_t since) {
  const uint32_t ownerTime = GetDesktop().clipboard->SelectionOwnerTime();
  return ownerTime != 0 && static_cast<int32_t>(ownerTime - since) >= 0;
}

namespace {

// Whether PRIMARY was set by this gesture or later. The program publishes
// its selection when it has handled the button release, which on a busy
// machine (or from a slow program) comes after our settle time: wait a
// little for it rather than lose the selection.
bool FreshSelection(uint32_t since) {
  if (since == kAnySelectionTime) return true;
  constexpr int kStepMs = 10;
  for (int waited = 0; waited < kSelectionOwnerWaitMs; waited += kStepMs) {
    if (SelectionPublishedSince(since)) return true;
    Sleep(kStepMs);
  }
  return SelectionPublishedSince(since);
}

}  // namespace

std::u16string TrimSelectionText(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsTrimSpace(text[b])) ++b;
  while (e > b && IsTrimSpace(text[e - 1])) --e;
  return std::u16string(text.substr(b, e - b));
}

std::u16string GetClipboardText(WindowHandle) {
  std::u16string text = GetDesktop().clipboard->GetText();
  if (text.empty()) Diag("Quorvane GetClipboardText IsClipboardFormatAvailable\n");
  return text;
}

bool SetClipboardText(const std::u16string& text) { return GetDesktop().clipboard->SetText(text); }

bool IsTerminalName(const std::string& cls, const std::string& instance, const std::u16string& title) {
  if (title.find(u"MINGW") != std::u16string::npos) return true;
  if (cls == "mintty") return true;
  const std::string c = Lower(cls), i = Lower(instance);
  return std::any_of(kTerminalClasses.begin(), kTerminalClasses.end(),
                     [&](const char* name) { return c == name || i == name; });
}

PasteChord PasteChordFor(const std::string& cls, const std::string& instance, const std::u16string& title) {
  if (!IsTerminalName(cls, instance, title)) return PasteChord::CtrlV;
  const std::string c = Lower(cls), i = Lower(instance);
  const bool primary = std::any_of(kPrimaryPasteTerminals.begin(), kPrimaryPasteTerminals.end(),
                                   [&](const char* name) { return c == name || i == name; });
  return primary || title.find(u"MINGW") != std::u16string::npos ? PasteChord::ShiftInsertPrimary
                                                                 : PasteChord::CtrlShiftV;
}

void SendPaste(NativeWindow target, const std::u16string& text) {
  const Desktop& d = GetDesktop();
  DesktopWindows& w = *d.windows;
  const PasteChord chord =
      target ? PasteChordFor(w.GetClassName(target), w.GetInstanceName(target), w.GetTitle(target)) : PasteChord::CtrlV;
  std::vector<uint32_t> keys;
  switch (chord) {
    case PasteChord::CtrlV: keys = {vk::Control, vk::V}; break;
    case PasteChord::CtrlShiftV: keys = {vk::Control, vk::Shift, vk::V}; break;
    case PasteChord::ShiftInsertPrimary:
      if (!d.clipboard->SetSelectionText(text)) Diag("Quorvane PRIMARY not taken for the paste\n");
      keys = {vk::Shift, vk::Insert};
      break;
  }
  for (uint32_t k : keys) d.input->SendKey(k, true);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) d.input->SendKey(*it, false);
}

bool IsExcludedWindow() {
  DesktopWindows& w = *GetDesktop().windows;
  NativeWindow fg = w.GetForegroundWindow();
  if (!fg) return false;
  return IsTerminalName(w.GetClassName(fg), w.GetInstanceName(fg), w.GetTitle(fg));
}

bool IsForcedCopyWindow() {
  DesktopWindows& w = *GetDesktop().windows;
  NativeWindow fg = w.GetForegroundWindow();
  if (!fg) return false;
  const std::string cls = w.GetClassName(fg);
  if (cls == "TXGuiFoundation" || w.GetInstanceName(fg) == "TXGuiFoundation") {
    // Its chat windows can be resized; the fixed-size main window is not copied.
    if (!w.IsResizable(fg)) return false;
    Diag("Quorvane 腾讯QQ窗口\n");
    return true;
  }
  return w.GetTitle(fg) == u"飞书";
}

void ReleaseHotkeyKeys(uint32_t vkey, uint32_t modifiers) {
  DesktopInput& in = *GetDesktop().input;
  in.SendKey(vkey, false);
  if (modifiers & MOD_ALT) in.SendKey(vk::Menu, false);
  if (modifiers & MOD_CONTROL) in.SendKey(vk::Control, false);
  if (modifiers & MOD_SHIFT) in.SendKey(vk::Shift, false);
}

std::u16string CopySelectedText(WindowHandle owner, uint32_t since) {
  const Desktop& d = GetDesktop();
  if (CtrlHeld()) {
    Diag("Quorvane VK_CONTROL 1 is pressed\n");
    return {};
  }
  Sleep(kCopySettleMs);
  if (CtrlHeld()) {
    Diag("Quorvane VK_CONTROL 2 is pressed\n");
    return {};
  }

  // The selection itself, when the program published it for this gesture;
  // without a gesture only when the program the user is in holds it (a
  // selection left in another program may be hours old).
  const bool takeSelection =
      since == kAnySelectionTime ? d.clipboard->SelectionOwnedByForeground() : FreshSelection(since);
  if (takeSelection) {
    std::u16string text = TrimSelectionText(d.clipboard->GetSelectionText());
    if (!text.empty()) return text;
  }

  if (IsExcludedWindow()) {
    Diag("Quorvane no copy keystroke into a terminal\n");
    return {};
  }

  if (!d.capabilities.keySynthesis) {
    static std::once_flag told;
    std::call_once(told, [] { Diag("Quorvane this desktop cannot synthesise keys: no Ctrl+C copy\n"); });
    return {};
  }

  // Ctrl+C into the program, watching the clipboard owner change; the
  // clipboard is only put back when the copy really replaced it.
  ClipboardContent saved = d.clipboard->Save();
  uint64_t changes = d.clipboard->ClipboardChangeCount();
  // A held Alt or Shift (from the hotkey) would turn Ctrl+C into another chord.
  for (uint32_t k : {vk::Menu, vk::Shift, vk::LWin, vk::RWin})
    if (d.input->IsKeyDown(k)) d.input->SendKey(k, false);
  d.input->SendKey(vk::Control, true);
  d.input->SendKey(vk::C, true);
  d.input->SendKey(vk::C, false);
  d.input->SendKey(vk::Control, false);
  bool changed = d.clipboard->WaitClipboardChange(changes, kCopyKeystrokeWaitMs);

  std::u16string text;
  if (changed) text = TrimSelectionText(GetClipboardText(owner));
  if (text.empty()) Diag("Quorvane strSelectText is empty\n");
  if (changed && !saved.Empty() && !d.clipboard->Restore(saved)) Diag("Quorvane clipboard restore failed\n");
  return text;
}

}  // namespace qv
