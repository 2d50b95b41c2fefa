#pragma once
// A popup menu in the look of a style layout ("empty_menu_dark.xml" /
// "empty_menu_light.xml"). Choosing an item posts WM_MENU_CHOICE (1027) to
// the owner with wParam 1, lParam the item's index and the item's name as a
// std::string payload; the menu then closes. Clicking elsewhere, Escape or
// losing the focus closes it without a choice.
#include <string>
#include <utility>
#include <vector>

#include "platform/kit/window_impl_base.h"

namespace qv::kit {

class PopupMenu : public WindowImplBase {
 public:
  enum class Anchor { TopLeft, BottomRight };
  struct Item {
    std::string name;  // what the choice reports
    std::u16string text;
  };

  // Makes, fills and shows a menu; it deletes itself when it closes.
  static PopupMenu* Open(WindowHandle owner, const std::string& styleFile, const std::vector<Item>& items, int x, int y,
                         Anchor anchor, int dpi);

  std::string GetWindowClassName() const override { return "MenuWnd"; }
  std::string GetSkinFile() const override { return style_; }
  void InitWindow() override;
  void Notify(TNotifyUI& n) override;
  bool HandleCustomMessage(qv::Message& msg) override;
  void OnFinalMessage() override { delete this; }

  // The item controls, in order (tests click them).
  const std::vector<Button*>& ItemControls() const { return controls_; }

 private:
  PopupMenu(WindowHandle owner, std::string style) : owner_(owner), style_(std::move(style)) {}
  void AddItems(const std::vector<Item>& items);
  void Place(int x, int y, Anchor anchor);

  WindowHandle owner_;
  std::string style_;
  std::vector<std::pair<std::string, std::string>> itemStyle_;
  std::vector<Item> items_;
  std::vector<Button*> controls_;
  bool chosen_ = false;
};

}  // namespace qv::kit
