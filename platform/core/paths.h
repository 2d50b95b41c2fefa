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
// $XDG_RUNTIME_DIR (private to the user), falling back to the private folder
// "quorvane-runtime" in the user's cache folder (never a shared folder that
// another user could create first); empty when no private folder can be had.
std::string GetRuntimeFolder();
// $XDG_CACHE_HOME, by default ~/.cache (no trailing '/').
std::string GetCacheHome();
// $XDG_CONFIG_HOME, by default ~/.config (no trailing '/').
std::string GetConfigHome();
// $XDG_DATA_HOME, by default ~/.local/share (no trailing '/').
std::string GetXdgDataHome();

// Creates every missing folder of path, each with the given mode. True when
// the full path exists afterwards.
bool CreateDirectories(const std::string& path, unsigned mode = 0700);
// Creates path (and its parents) 0700 and makes sure it is a real folder of
// ours that nobody else can enter, tightening a looser mode of our own
// folder. False when it is not ours, not a folder, or cannot be had.
bool EnsurePrivateFolder(const std::string& path);

}  // namespace qv
