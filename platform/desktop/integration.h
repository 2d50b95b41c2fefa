#pragma once
// The program's place in the user's desktop: start at log-on, the record of
// where it is installed (for installers and updaters outside the program),
// the handler of quorvane:// addresses (the browser's sign-in page hands its
// token back through it) and the icon the desktop shows. Plain C++; the
// backend provides it (XDG entries on Linux).
#include <memory>
#include <string>

namespace qv {

class DesktopIntegration {
 public:
  virtual ~DesktopIntegration() = default;
  // on: start the executable at log-on (an entry rewritten only when it
  // differs); off: no longer. Failures are ignored: a start-up setting must
  // never stop the program.
  virtual void ApplyAutoRun(bool on, const std::string& executable) = 0;
  // Records the executable's path when it differs from the record.
  virtual void WriteInstallPath(const std::string& executable) = 0;
  // Makes the executable the handler of quorvane:// addresses; true when the
  // registration was (re)written.
  virtual bool RegisterUrlScheme(const std::string& executable) = 0;
  // The program's icon at size x size pixels (PNG bytes); true when written.
  virtual bool InstallAppIcon(int size, const std::string& png) = 0;
};

// The backend's integration for this user.
std::unique_ptr<DesktopIntegration> MakeDesktopIntegration();

}  // namespace qv
