#pragma once
// Start at log-on through an XDG autostart entry, and the record of where the
// program is installed (for installers and updaters outside the program).
#include <string>

namespace qv {

// ~/.config/autostart/quorvane.desktop (under $XDG_CONFIG_HOME).
std::string AutostartFilePath();
// The entry's content for an executable: its Exec line is the quoted path
// followed by --autorun.
std::string AutostartEntry(const std::string& executable);
// on: write the entry when it differs from what is there; off: remove it.
// Failures are ignored, as a start-up setting must never stop the program.
void ApplyAutoRun(bool on, const std::string& executable);
// Stores the quoted executable path as the "Path" state value when it differs.
void WriteInstallPath(const std::string& executable);

// The application entry (~/.local/share/applications/quorvane.desktop under
// $XDG_DATA_HOME): a menu launcher that also handles quorvane:// addresses,
// so the browser's sign-in page can hand its token back with
// `quorvane --redirect quorvane://user/login?token=...`.
std::string ApplicationFilePath();
std::string ApplicationEntry(const std::string& executable);
// Writes the entry when it differs from what is there and then makes it the
// scheme's default handler with xdg-mime (in the background, when
// xdg-utils is installed). True when the entry was (re)written.
bool RegisterUrlScheme(const std::string& executable);

// The program's icon in the user's icon theme
// (~/.local/share/icons/hicolor/<size>x<size>/apps/quorvane.png), which the
// entries' "Icon=quorvane" names. Written when it differs; true when written.
std::string AppIconPath(int size);
bool InstallAppIcon(int size, const std::string& png);

}  // namespace qv
