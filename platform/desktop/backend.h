#pragma once
// The desktop backend the build chose for this system (the library
// quorvane_desktop_backend links), so the program names no backend itself.
namespace qv {

// Creates the backend's desktop and makes it the process-wide one (UI
// thread, after the GUI application exists); says once in the log what the
// session cannot do. It lives until the process ends.
void StartDesktopBackend();

}  // namespace qv
