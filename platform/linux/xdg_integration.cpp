#include "platform/linux/xdg_integration.h"

#include <sys/wait.h>

#include <thread>

#include "platform/core/files.h"
#include "platform/core/process.h"
#include "platform/core/kvstore.h"
#include "platform/core/paths.h"

namespace qv {
namespace {

// Quoting of the Desktop Entry Exec key: inside double quotes, ", `, $ and
// \ are escaped with a backslash, and % is doubled (it starts field codes);
// the whole value then escapes \ once more as a string value does.
std::string QuoteExecArgument(const std::string& arg) {
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q.push_back('\\');
    if (c == '%') q.push_back('%');
    q.push_back(c);
  }
  q.push_back('"');
  std::string escaped;
  for (char c : q) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string QuotedPath(const std::string& executable) { return "\"" + executable + "\""; }

constexpr const char* kXdgMime = "/usr/bin/xdg-mime";

// One desktop entry of ours: the program with its arguments, then the lines
// that make it an autostart entry or an application entry.
std::string DesktopEntry(const std::string& executable, const char* arguments, const char* extra) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Quorvane\n"
             "Comment=AI assistant for selected text\n"
             "Exec=") +
         QuoteExecArgument(executable) + " " + arguments +
         "\n"
         "Icon=quorvane\n"
         "Terminal=false\n" +
         extra;
}

// Writes the entry at path (inside folder) when its content differs (an unchanged
// file keeps its inode and time). True when it was written.
bool WriteEntryIfChanged(const std::string& folder, const std::string& path, const std::string& wanted) {
  if (ReadFileLimited(path, wanted.size() + 1) == wanted) return false;
  return CreateDirectories(folder, 0700) && WriteFileAtomic(path, wanted, 0644);
}

}  // namespace

std::string AutostartFilePath() { return GetConfigHome() + "/autostart/quorvane.desktop"; }

std::string AutostartEntry(const std::string& executable) {
  return DesktopEntry(executable, "--autorun", "X-GNOME-Autostart-enabled=true\n");
}

void XdgIntegration::ApplyAutoRun(bool on, const std::string& executable) {
  const std::string path = AutostartFilePath();
  if (!on) {
    RemoveFile(path);
    return;
  }
  if (executable.empty()) return;
  WriteEntryIfChanged(GetConfigHome() + "/autostart", path, AutostartEntry(executable));
}

void XdgIntegration::WriteInstallPath(const std::string& executable) {
  if (executable.empty()) return;
  const std::string wanted = QuotedPath(executable);
  if (ReadStateValue("Path") == wanted) return;
  WriteStateValue("Path", wanted);
}

std::string ApplicationFilePath() { return GetXdgDataHome() + "/applications/quorvane.desktop"; }

std::string ApplicationEntry(const std::string& executable) {
  return DesktopEntry(executable, "--redirect %u", "Categories=Utility;\nMimeType=x-scheme-handler/quorvane;\n");
}

bool XdgIntegration::RegisterUrlScheme(const std::string& executable) {
  if (executable.empty()) return false;
  if (!WriteEntryIfChanged(GetXdgDataHome() + "/applications", ApplicationFilePath(), ApplicationEntry(executable)))
    return false;  // registered already (or the folder cannot be written)
  // xdg-mime records the default in mimeapps.list; desktops that read the
  // entries' MimeType lines directly find us without it.
  if (FileExists(kXdgMime)) {
    const pid_t pid = StartProcess(kXdgMime, {"default", "quorvane.desktop", "x-scheme-handler/quorvane"});
    if (pid > 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  return true;
}

std::string AppIconPath(int size) {
  const std::string n = std::to_string(size);
  return GetXdgDataHome() + "/icons/hicolor/" + n + "x" + n + "/apps/quorvane.png";
}

bool XdgIntegration::InstallAppIcon(int size, const std::string& png) {
  if (size <= 0 || png.empty()) return false;
  const std::string path = AppIconPath(size);
  return WriteEntryIfChanged(path.substr(0, path.rfind('/')), path, png);
}

std::unique_ptr<DesktopIntegration> MakeDesktopIntegration() { return std::make_unique<XdgIntegration>(); }

}  // namespace qv
