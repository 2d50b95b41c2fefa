// The windows the controller opens: at most one of each kind, each placed
// next to the toolbar or centred, each given the current DPI.
#include "app/main_wnd.h"
#include "platform/desktop/desktop.h"
#include "service/reply_cancel.h"
#include "ui/response_wnd.h"
#include "ui/ui_util.h"

namespace qv {

kit::WindowImplBase* CMainWnd::Alive(const ChildSlot& slot) {
  return (slot.handle && IsWindow(slot.handle)) ? slot.wnd : nullptr;
}

void CMainWnd::Remember(ChildSlot& slot, kit::WindowImplBase* wnd) {
  slot.handle = wnd ? wnd->GetHWND() : 0;
  slot.wnd = wnd;
}

void CMainWnd::CloseChild(ChildSlot& slot) {
  if (kit::WindowImplBase* w = Alive(slot)) w->DestroyWindow();
  slot = {};
}

kit::WindowImplBase* CMainWnd::ResponseWindow() const { return Alive(responseWnd_); }
kit::WindowImplBase* CMainWnd::PromptMenu() const { return Alive(promptMenuWnd_); }
kit::WindowImplBase* CMainWnd::SettingsWindow() const { return Alive(settingsWnd_); }
kit::WindowImplBase* CMainWnd::WelcomeWindow() const { return Alive(welcomeWnd_); }

void CMainWnd::ShowResponse(const std::u16string& text) {
  CloseChild(responseWnd_);
  responseOpen_ = false;
  if (captureMode_) {
    const kit::WinRect t = GetWindowRect();
    sourceWindow_ = GetDesktop().windows->TopLevelAt(Point{t.left - 10, t.top - 10});
  }
  auto* wnd = new ui::CResponseWnd(*this);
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

void CMainWnd::OnResponseClosed(WindowHandle handle) {
  if (handle == responseWnd_.handle) {
    responseOpen_ = false;
    responseWnd_ = {};
  }
}

void CMainWnd::OpenPromptMenu(const std::u16string&) {}
void CMainWnd::OpenSettings() {}
void CMainWnd::OpenWelcome() {}

}  // namespace qv
