// The windows the controller opens: at most one of each kind, each placed
// next to the toolbar or centred, each given the current DPI.
#include "app/main_wnd.h"
#include "platform/desktop/desktop.h"
#include "service/reply_cancel.h"
#include "service/service_client.h"
#include "ui/chat_menu_wnd.h"
#include "ui/response_wnd.h"
#include "ui/settings_wnd.h"
#include "ui/welcome_wnd.h"
#include "ui/ui_util.h"

namespace qv {

// A slot counts only while its stored handle still names a window. A child window that is gone
// makes this return null, so its pointer is never used.
kit::WindowImplBase* CMainWnd::Alive(const ChildSlot& slot) {
  return (slot.handle && IsWindow(slot.handle)) ? slot.wnd : nullptr;
}

// The handle is kept beside the pointer so Alive can test the window without touching the object.
// A null window clears both.
void CMainWnd::Remember(ChildSlot& slot, kit::WindowImplBase* wnd) {
  slot.handle = wnd ? wnd->GetHWND() : 0;
  slot.wnd = wnd;
}

// The slot is reset even when no window was alive, so a later Alive returns null.
void CMainWnd::CloseChild(ChildSlot& slot) {
  if (kit::WindowImplBase* w = Alive(slot)) w->DestroyWindow();
  slot = {};
}

kit::WindowImplBase* CMainWnd::ResponseWindow() const { return Alive(responseWnd_); }
kit::WindowImplBase* CMainWnd::PromptMenu() const { return Alive(promptMenuWnd_); }
kit::WindowImplBase* CMainWnd::SettingsWindow() const { return Alive(settingsWnd_); }

void CMainWnd::ShowResponse(const std::u16string& text) {
  CloseChild(responseWnd_);
  responseOpen_ = false;
  // In capture mode, the source window is re-read at a point 10 pixels above and to the left of
  // the toolbar.
  if (captureMode_) {
    const Rect t = GetWindowRect();
    sourceWindow_ = GetDesktop().windows->TopLevelAt(Point{t.left - 10, t.top - 10});
  }
  auto* wnd = new ui::CResponseWnd(*this);
  // A window that fails to open is deleted, and the slot stays empty with responseOpen_ false.
  if (!wnd->Open(text, GetDPI())) {
    delete wnd;
    return;
  }
  Remember(responseWnd_, wnd);
  responseOpen_ = true;
  PlaceNear(wnd);
  ui::ShowAndActivate(*wnd);
}

void CMainWnd::CloseResponse() {
  kit::WindowImplBase* w = Alive(responseWnd_);
  if (w && w->IsVisible()) CloseChild(responseWnd_);
  responseOpen_ = false;
}

// Only a close of the current response window counts; a notice from a window that was already
// replaced is ignored.
void CMainWnd::OnResponseClosed(WindowHandle handle) {
  if (handle == responseWnd_.handle) {
    responseOpen_ = false;
    responseWnd_ = {};
    // Stop the reply that may still be streaming into the closed window.
    if (responseRequest_) CancelReply(responseRequest_);
    responseRequest_ = 0;
  }
}

// Deletes the window when Open fails, so callers remember only windows that opened.
template <class W>
static bool OpenWith(W* wnd, int dpi) {
  if (wnd->Open(dpi)) return true;
  delete wnd;
  return false;
}

void CMainWnd::OpenPromptMenu(const std::u16string& imagePath) {
  CloseChild(promptMenuWnd_);
  auto* wnd = new ui::CChatMenuWnd(*this, imagePath, config_);
  if (!OpenWith(wnd, GetDPI())) return;
  Remember(promptMenuWnd_, wnd);
  PlaceNear(wnd);
  ui::ShowAndActivate(*wnd);
}

void CMainWnd::OpenSettings() {
  // A hidden settings window (Escape hides it) counts too: one at most.
  CloseChild(settingsWnd_);
  auto* wnd = new ui::CSettingsWnd(*this, config_);
  if (!OpenWith(wnd, GetDPI())) return;
  Remember(settingsWnd_, wnd);
  // A toolbar that is visible and has been moved from its off-screen creation point anchors the
  // settings window; otherwise the settings window is centred.
  if (IsVisible() && GetWindowRect().left > -10000) {
    PlaceNear(wnd);
  } else {
    wnd->CenterWindow();
  }
  ui::ShowAndActivate(*wnd);
}

void CMainWnd::OpenWelcome() {
  CloseChild(welcomeWnd_);
  auto* wnd = new ui::CWelcomeWnd(*this, service_.Addresses().site);
  if (!OpenWith(wnd, GetDPI())) return;
  Remember(welcomeWnd_, wnd);
  ui::ShowAndActivate(*wnd);
}

}  // namespace qv
