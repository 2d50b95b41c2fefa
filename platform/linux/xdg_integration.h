#pragma once
// The desktop integration on Linux: start at log-on through an XDG autostart
// entry, an application entry that handles quorvane:// addresses, the icon in
// the user's icon theme, and the install path as a state value.
#include <string>

#include "platform/desktop/integration.h"

namespace qv {

class XdgIntegration final : public DesktopIntegration {
 public:
  void ApplyAutoRun(bool on, const std::string& executable) override;
  void WriteInstallPath(const std::string& executable) override;
  bool RegisterUrlScheme(const std::string& executable) override;
  bool InstallAppIcon(int size, const std::string& png) override;
};

// The pieces, where the entries go and what they hold.

// ~/.config/autostart/quorvane.desktop (under $XDG_CONFIG_HOME).
std::string AutostartFilePath();
// The entry's content for an executable: its Exec line is the quoted path
// followed by --autorun.
std::string AutostartEntry(const std::string& executable);
// The "Path" state value holds the quoted executable path.

// The application entry (~/.local/share/applications/quorvane.desktop under
// $XDG_DATA_HOME): a menu launcher that also handles quorvane:// addresses,
// so the browser's sign-in page can hand its token back with
// `quorvane --redirect quorvane://user/login?token=...`.
std::string ApplicationFilePath();
std::string ApplicationEntry(const std::string& executable);
// RegisterUrlScheme writes the entry when it differs from what is there and
// then makes it the scheme's default handler with xdg-mime (in the
// background, when xdg-utils is installed).

// The program's icon in the user's icon theme
// (~/.local/share/icons/hicolor/<size>x<size>/apps/quorvane.png), which the
// entries' "Icon=quorvane" names; written when it differs.
std::string AppIconPath(int size);

}  // namespace qv
