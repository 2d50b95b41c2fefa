#include "app/autorun.h"

#include "platform/core/files.h"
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

}  // namespace qv
