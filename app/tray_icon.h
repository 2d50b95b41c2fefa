#pragma once
// The notification-area icon and its menu.
#include <memory>
#include <string>
#include <vector>

#include "platform/core/messages.h"

class QSystemTrayIcon;
class QMenu;

namespace qv {

class CMainWnd;
class ConfigManager;
namespace kit {
class SkinManager;
}

// Menu command ids.
enum : int {
  IDM_EXIT = 2000,
  IDM_SETTINGS = 2001,
  IDM_SCRATCH = 2002,
  IDM_BALL = 2003,
  IDM_CAPTURE = 2004,
};

// Mouse messages an icon message carries in lParam.
enum : uint32_t { kIconLeftDown = 513, kIconRightDown = 516 };

struct TrayMenuEntry {
  int id = 0;  // 0 for a separator
  std::u16string text;
  bool checkable = false;
  bool checked = false;
};

class TrayIcon {
 public:
  TrayIcon(CMainWnd* owner, ConfigManager& config, const kit::SkinManager& skins);
  ~TrayIcon();

  // Removes the icon when present, then adds it again.
  void Add();
  void Remove();

  // The menu as it would show now (check marks from the settings).
  std::vector<TrayMenuEntry> MenuEntries() const;
  // Shows the menu at the cursor and carries out the choice.
  void ShowMenu();
  void OnIconMessage(uint32_t mouseMessage);
  void OnCommand(int id);

 private:
  CMainWnd* owner_;
  ConfigManager& config_;
  const kit::SkinManager& skins_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace qv
