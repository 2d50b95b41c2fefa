/*
 * Shows the program's notification-area icon and its right-click menu. A click on the icon is not
 * handled here but posted to the main window as WM_USER_TRAY_ICON with kIconLeftDown or
 * kIconRightDown in lParam. OnIconMessage then turns those codes into the menu or the toolbar, and
 * OnCommand carries out a menu choice through the owner window and ConfigManager. Add reads the
 * owner's window handle once, so it needs that window to exist already.
 */
#include "app/tray_icon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/config_manager.h"
#include "app/main_wnd.h"
#include "base/utf.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"

namespace qv {

TrayIcon::TrayIcon(CMainWnd* owner, ConfigManager& config, const kit::SkinManager& skins)
    : owner_(owner), config_(config), skins_(skins) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::Add() {
  // Dropping any current icon first makes a repeated Add replace the icon rather than leave two.
  Remove();
  icon_ = std::make_unique<QSystemTrayIcon>();
  QIcon picture;
  // Both sizes go into one QIcon so the tray can take whichever fits its size.
  picture.addFile(kit::SkinPath("images/logo/logo_s.png"));
  picture.addFile(kit::SkinPath("images/logo/logo.png"));
  icon_->setIcon(picture);
  icon_->setToolTip(QStringLiteral("Quorvane"));
  // The handle is copied into the lambda, so a click only posts a message and never reaches owner_
  // directly.
  const WindowHandle target = owner_->GetHWND();
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [target](QSystemTrayIcon::ActivationReason reason) {
    // Only Trigger and Context are passed on; a double or middle click posts nothing.
    if (reason == QSystemTrayIcon::Trigger) Post<WM_USER_TRAY_ICON>(target, 0, kIconLeftDown);
    if (reason == QSystemTrayIcon::Context) Post<WM_USER_TRAY_ICON>(target, 0, kIconRightDown);
  });
  icon_->show();
}

void TrayIcon::Remove() {
  if (!icon_) return;
  icon_->hide();
  icon_.reset();
}

// Entries with id 0 are separators; the check marks are read from the config on every call, so
// each menu shows the current settings.
std::vector<TrayMenuEntry> TrayIcon::MenuEntries() const {
  return {
      {IDM_CAPTURE, u"屏幕截图", false, false},
      {0, {}, false, false},
      {IDM_BALL, u"桌面悬浮", true, config_.ShowBall()},
      {IDM_SCRATCH, u"划词触发", true, config_.EnableScratch()},
      {IDM_SETTINGS, u"更多设置", false, false},
      {0, {}, false, false},
      {IDM_EXIT, u"退出软件", false, false},
  };
}

void TrayIcon::ShowMenu() {
  QMenu menu;
  // The menu wears the program's theme, not the desktop's widget style.
  const bool light = skins_.Resolve() == 1;
  menu.setStyleSheet(QString::fromLatin1(light ? "QMenu{background:#FFFFFF;color:#1F2838;border:1px solid #E2E4E7;}"
                                                 "QMenu::item:selected{background:#F0F2F5;}"
                                                 "QMenu::separator{height:1px;background:#E2E4E7;margin:4px 8px;}"
                                               : "QMenu{background:#1F2838;color:#E4E5E7;border:1px solid #2E3947;}"
                                                 "QMenu::item:selected{background:#303948;}"
                                                 "QMenu::separator{height:1px;background:#2E3947;margin:4px 8px;}") +
                     QStringLiteral("QMenu{padding:4px;}QMenu::item{padding:6px 24px 6px 24px;}"));
  for (const TrayMenuEntry& e : MenuEntries()) {
    if (e.id == 0) {
      menu.addSeparator();
      continue;
    }
    QAction* a = menu.addAction(QString::fromStdU16String(e.text));
    // The command id rides on the action so the chosen action can be mapped back to OnCommand.
    a->setData(e.id);
    a->setCheckable(e.checkable);
    a->setChecked(e.checked);
  }
  // The menu closes when the user clicks elsewhere; it returns the choice.
  QAction* chosen = menu.exec(QCursor::pos());
  // exec returns null when the menu is dismissed, and then nothing is done.
  if (chosen) OnCommand(chosen->data().toInt());
}

void TrayIcon::OnIconMessage(uint32_t mouseMessage) {
  if (mouseMessage == kIconRightDown) {
    ShowMenu();
  } else if (mouseMessage == kIconLeftDown) {
    // Shows the toolbar focused with its capture button, without pause or voice, at 0,0.
    owner_->ShowToolbar(false, true, false, true, false, 0, 0);
  }
}

void TrayIcon::OnCommand(int id) {
  switch (id) {
    case IDM_CAPTURE:
      owner_->StartCapture(500);  // after the menu has closed
      break;
    case IDM_BALL: {
      // Each check item toggles: it reads the setting and writes back its opposite.
      const bool on = !config_.ShowBall();
      config_.SetShowBall(on, true);
      break;
    }
    case IDM_SCRATCH: {
      const bool on = !config_.EnableScratch();
      config_.SetEnableScratch(on, true);
      // The reported stat differs by whether scratch was turned on or off.
      owner_->ReportStat(on ? 16 : 17);
      break;
    }
    case IDM_SETTINGS: owner_->OpenSettings(); break;
    case IDM_EXIT: owner_->Close(); break;
    default: break;
  }
}

}  // namespace qv
