/*
 * Implements one account row of the sync window: a fixed 92 by 36 layout built from
 * caldav_item.xml, holding a name button, a status badge and a loading animation. Init has to run
 * before SetAccount, because SetAccount writes to the parts that Init finds. SetAccount stores the
 * account and writes its id as user data on the button and the badge; the window's click handler
 * parses that id back. ApplyTheme derives colours from the skin mode and the badge from the
 * account. A right-button release anywhere on the row opens the account through openAccount_.
 */
#include "calendar/windows/caldav_item_ui.h"

#include <QEvent>
#include <QMouseEvent>

#include "base/utf.h"
#include "platform/kit/builder.h"
#include "platform/kit/layout_xml.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"

namespace qv::cal {
namespace {

constexpr char kItemLayout[] = "caldav_item.xml";
constexpr int kItemWidth = 92;
constexpr int kItemHeight = 36;

QColor Argb(uint32_t v) { return QColor::fromRgba(v); }

}  // namespace

CCalDavItemUI::CCalDavItemUI(std::function<void(int)> openAccount, QWidget* parent)
    : kit::HorizontalLayout(parent), openAccount_(std::move(openAccount)) {
  SetFixedWidth(kItemWidth);
  SetFixedHeight(kItemHeight);
}

void CCalDavItemUI::Init(kit::WindowImplBase* window) {
  // The layout is built only on the first call. Later calls only find the parts again and re-apply
  // the theme.
  if (!container_) {
    if (const kit::LayoutNode* node = kit::ParsedLayout(kItemLayout))
      kit::LayoutBuilder(window).BuildNode(*node, kItemLayout, this);
  }
  container_ = FindControl("container");
  button_ = dynamic_cast<kit::Button*>(FindControl("item_button"));
  status_ = dynamic_cast<kit::Button*>(FindControl("item_status"));
  loading_ = dynamic_cast<kit::GifAnim*>(FindControl("loading_gif"));
  if (loading_) {
    loading_->StopGif();
    loading_->SetVisible(false);
  }
  // The button, the badge and the row itself are all filtered, so a right click anywhere on the
  // row is seen here.
  for (kit::Control* c : {static_cast<kit::Control*>(button_), static_cast<kit::Control*>(status_)})
    if (c) c->installEventFilter(this);
  installEventFilter(this);
  ApplyTheme();
}

void CCalDavItemUI::SetAccount(const CalDavAccount& account) {
  account_ = account;
  const std::string id = std::to_string(account.id);
  if (button_) {
    button_->SetUserData(id);
    button_->SetText(account.name);
    // The server the account really talks to (after a discovery that was
    // redirected, the final host).
    button_->SetToolTip(Utf8ToUtf16(account.host));
  }
  if (status_) status_->SetUserData(id);
  ApplyTheme();
}

// No user name means the account was never bound. A user name without discovered calendars gets
// the invalid text, and only both together give the bound text.
std::u16string CCalDavItemUI::BadgeText(const CalDavAccount& account) {
  if (account.username.empty()) return u"未绑";
  return account.children.empty() ? u"失效" : u"已绑";
}

void CCalDavItemUI::ApplyTheme() {
  const bool light = kit::SkinManager::GetInstance().Resolve() == 1;
  if (button_) {
    button_->SetBkColor(Argb(light ? 0xFFF0F2F5 : 0xFF303948));
    button_->SetTextColor(Argb(light ? 0xFF1D2837 : 0xFFE4E5E7));
    button_->SetBorderColor(Argb(light ? 0xFFE2E4E7 : 0xFF1F2838));
    const QColor hot = Argb(light ? 0xFFE4E5E6 : 0xFF3F3F46);
    button_->SetHotBkColor(hot);
    button_->SetPushedBkColor(hot);
  }
  if (status_) {
    // Uses the same test as BadgeText, so the highlighted badge always goes with the bound text.
    const bool bound = !account_.username.empty() && !account_.children.empty();
    status_->SetText(BadgeText(account_));
    if (bound) {
      status_->SetBkColor(Argb(0xFFF58B2A));
      status_->SetTextColor(Argb(0xFFFFFFFF));
    } else {
      status_->SetBkColor(Argb(light ? 0xFFE4E5E6 : 0xFF3F3F46));
      status_->SetTextColor(Argb(light ? 0xFF969696 : 0xFFB6BABF));
    }
  }
  update();
}

bool CCalDavItemUI::eventFilter(QObject* watched, QEvent* event) {
  // The row takes the right button's press: left to the window, the press
  // would start a caption gesture and the release would never reach the row.
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
    return true;
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
      openAccount_ && account_.id != 0) {
    // A release the badge or button leaves unhandled reaches the row too:
    // one release opens one window.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // A second release with the same timestamp is dropped. A zero timestamp cannot be told apart,
    // so it always opens. The starting value ~0 lets the first release through.
    if (mouse->timestamp() != lastRightRelease_ || mouse->timestamp() == 0) {
      lastRightRelease_ = mouse->timestamp();
      openAccount_(account_.id);
    }
  }
  // Every event still reaches the base filter; only the right-button press above is consumed.
  return kit::HorizontalLayout::eventFilter(watched, event);
}

}  // namespace qv::cal
