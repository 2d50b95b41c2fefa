#pragma once
// CCalDavItemUI: one calendar account in the event sync window's list: a
// button with the account's name, a badge saying whether it is bound and a
// loading animation while events go to it.
#include <functional>

#include "calendar/caldav_account.h"
#include "platform/kit/container.h"
#include "platform/kit/controls.h"

namespace qv::cal {

class CCalDavItemUI : public kit::HorizontalLayout {
 public:
  // openAccount: the accounts window for an id (right-click on the row).
  explicit CCalDavItemUI(std::function<void(int id)> openAccount, QWidget* parent = nullptr);
  std::string GetClass() const override { return "CalDavItem"; }

  // Builds the row from its layout inside `window`, then finds its parts,
  // stops and hides the animation and applies the theme.
  void Init(kit::WindowImplBase* window);
  void SetAccount(const CalDavAccount& account);
  const CalDavAccount& Account() const { return account_; }
  int Id() const { return account_.id; }
  void ApplyTheme();

  kit::Button* ItemButton() const { return button_; }
  kit::Button* StatusBadge() const { return status_; }
  kit::GifAnim* LoadingGif() const { return loading_; }

  // Badge text for an account: "未绑", "已绑" or "失效".
  static std::u16string BadgeText(const CalDavAccount& account);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(int)> openAccount_;
  CalDavAccount account_;
  kit::Control* container_ = nullptr;
  kit::Button* button_ = nullptr;
  kit::Button* status_ = nullptr;
  kit::GifAnim* loading_ = nullptr;
  unsigned long long lastRightRelease_ = ~0ull;
};

}  // namespace qv::cal
