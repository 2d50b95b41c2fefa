#pragma once
// Where the program keeps its files.
#include <string>

namespace qv {

// $XDG_DATA_HOME/Quorvane, by default ~/.local/share/Quorvane, created (mode
// 0700, with any missing parents) on first use and cached for the process.
// The path is returned even when it could not be created.
std::string GetDataFolder();
// $TMPDIR or /tmp, with a trailing '/'.
std::string GetTempFolder();
// Full path of the running executable and its folder (with a trailing '/').
std::string GetExecutablePath();
std::string GetExecutableFolder();
// $XDG_RUNTIME_DIR (private to the user), falling back to a 0700 folder under
// the temporary folder named after the user id; empty when no private folder
// can be had.
std::string GetRuntimeFolder();
// $XDG_CONFIG_HOME, by default ~/.config (no trailing '/').
std::string GetConfigHome();
// $XDG_DATA_HOME, by default ~/.local/share (no trailing '/').
std::string GetXdgDataHome();

// Creates every missing folder of path, each with the given mode. True when
// the full path exists afterwards.
bool CreateDirectories(const std::string& path, unsigned mode = 0700);

// Forgets the cached data folder (tests change XDG_DATA_HOME between cases).
void ResetPathCacheForTests();

}  // namespace qv
