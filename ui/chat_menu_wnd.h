#pragma once
// CChatMenuWnd: the popup of reply tones. One tab per category of the
// prompt library, each a grid of prompt buttons; a click starts the reply
// (or, for a captured picture, its recognition first).
#include <string>
#include <vector>

#include "app/config_manager.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"
#include "ui/window_host.h"

namespace qv::ui {

class WindowEvents;

class CChatMenuWnd : public kit::WindowImplBase, public kit::CSkinObserver {
 public:
  // picturePath: the captured picture when the toolbar was opened on a
  // capture, otherwise empty.
  CChatMenuWnd(WindowHost& host, std::u16string picturePath, ConfigManager& config);
  ~CChatMenuWnd() override;

  // Makes the menu (title "Quorvane", tool window, hidden) at the DPI. The
  // controller then places it with PlaceNear and calls ShowAndActivate.
  WindowHandle Open(int dpi = kit::GetDefaultDPI());

  std::string GetWindowClassName() const override { return "ChatMenuWnd"; }
  std::string GetSkinFile() const override { return "chat_menu.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  bool OnKeyDown(uint32_t vkey, uint32_t modifiers) override;
  void OnSkinChanged(int mode) override;

  // Fills "tab_list" and "tab_view" from the configuration's library.
  void BuildPromptMenu();
  // A prompt button was clicked.
  void OnPromptClicked(kit::Control* item);
  // The menu lost the focus or was deactivated.
  void OnFocusLost();

  const std::u16string& PicturePath() const { return picturePath_; }

 private:
  void CloseSelf();

  WindowHost& host_;
  std::u16string picturePath_;
  ConfigManager& config_;
  WindowEvents* events_ = nullptr;
  kit::Control* background_ = nullptr;
  kit::Container* tabList_ = nullptr;
  kit::TabLayout* tabView_ = nullptr;
  kit::Control* close_ = nullptr;
  std::vector<kit::Option*> tabs_;
  std::vector<kit::Control*> items_;
};

}  // namespace qv::ui
