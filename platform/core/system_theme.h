#pragma once
// The desktop's light/dark preference, read from the freedesktop portal's
// "org.freedesktop.appearance" "color-scheme" setting, and a watcher thread
// that reports each change. Without a portal (or a session bus) the desktop
// counts as dark, as a missing preference did in the original design.
#include <functional>

namespace qv {

enum class ColorScheme { NoPreference = 0, Dark = 1, Light = 2, Unknown = -1 };

// One synchronous read with a short time limit.
ColorScheme ReadColorScheme();
// Light when the portal says light or has no preference (the usual desktop
// default look); dark when it says dark or cannot be asked.
bool IsSystemLightTheme();

// Runs a thread with its own D-Bus connection that calls onChange (on that
// thread) whenever the color-scheme setting changes. Returns false when no
// portal answers; the thread then does not start. The thread is never joined:
// it ends with the process.
bool StartSystemThemeWatcher(std::function<void(ColorScheme)> onChange);

}  // namespace qv
