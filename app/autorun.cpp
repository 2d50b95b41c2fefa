#include "app/autorun.h"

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

}  // namespace

std::string AutostartFilePath() { return GetConfigHome() + "/autostart/quorvane.desktop"; }

std::string AutostartEntry(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "Comment=AI assistant for selected text\n"
         "Exec=" +
         QuoteExecArgument(executable) +
         " --autorun\n"
         "Icon=quorvane\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void ApplyAutoRun(bool on, const std::string& executable) {
  const std::string path = AutostartFilePath();
  if (!on) {
    RemoveFile(path);
    return;
  }
  if (executable.empty()) return;
  const std::string wanted = AutostartEntry(executable);
  if (ReadFileLimited(path, 1 << 16) == wanted) return;  // unchanged: leave the file alone
  CreateDirectories(GetConfigHome() + "/autostart", 0700);
  WriteFileAtomic(path, wanted, 0644);
}

void WriteInstallPath(const std::string& executable) {
  if (executable.empty()) return;
  const std::string wanted = QuotedPath(executable);
  if (ReadStateValue("Path") == wanted) return;
  WriteStateValue("Path", wanted);
}

std::string ApplicationFilePath() { return GetXdgDataHome() + "/applications/quorvane.desktop"; }

std::string ApplicationEntry(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "Comment=AI assistant for selected text\n"
         "Exec=" +
         QuoteExecArgument(executable) +
         " --redirect %u\n"
         "Icon=quorvane\n"
         "Terminal=false\n"
         "Categories=Utility;\n"
         "MimeType=x-scheme-handler/quorvane;\n";
}

bool RegisterUrlScheme(const std::string& executable) {
  if (executable.empty()) return false;
  const std::string path = ApplicationFilePath();
  const std::string wanted = ApplicationEntry(executable);
  if (ReadFileLimited(path, 1 << 16) == wanted) return false;  // registered already
  if (!CreateDirectories(GetXdgDataHome() + "/applications", 0700) || !WriteFileAtomic(path, wanted, 0644))
    return false;
  // xdg-mime records the default in mimeapps.list; desktops that read the
  // entries' MimeType lines directly find us without it.
  if (FileExists(kXdgMime)) {
    const pid_t pid = StartProcess(kXdgMime, {"default", "quorvane.desktop", "x-scheme-handler/quorvane"});
    if (pid > 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  return true;
}

}  // namespace qv
