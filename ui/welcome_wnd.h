#pragma once
// CWelcomeWnd: the first-run guide in four steps, ending with the way to
// the settings window and the product's web site.
#include <string>

#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"
#include "ui/window_host.h"

namespace qv::ui {

class WindowEvents;

class CWelcomeWnd : public kit::WindowImplBase, public kit::CSkinObserver {
 public:
  // homepage: the product's web site (the service's site address).
  CWelcomeWnd(WindowHost& host, std::string homepage);
  ~CWelcomeWnd() override;

  // Makes the guide (title "Quorvane Welcome", topmost tool window, hidden)
  // at the DPI and centres it; the controller remembers the handle and
  // calls ShowAndActivate.
  WindowHandle Open(int dpi = kit::GetDefaultDPI());

  std::string GetWindowClassName() const override { return "WelcomeWnd"; }
  std::string GetSkinFile() const override { return "welcome.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  bool OnKeyDown(uint32_t vkey, uint32_t modifiers) override;
  void OnSkinChanged(int mode) override;

  int Step() const { return step_; }
  void ShowStep();

 private:
  WindowHost& host_;
  std::string homepage_;
  WindowEvents* events_ = nullptr;
  int step_ = 0;
};

}  // namespace qv::ui
