#pragma once
// Layout files parsed into plain records first (testable without widgets,
// every element with its line for diagnostics), then built into controls.
#include <QByteArray>
#include <string>
#include <utility>
#include <vector>

namespace qv::kit {

struct LayoutNode {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;  // in file order
  std::vector<LayoutNode> children;
  int line = 0;

  const std::string* Attr(const std::string& name) const;
};

// Parses a layout. Malformed XML yields what was read before the fault and a
// diagnostic naming the file and line; the result is false then. The root is
// the document element (for a layout, "Window").
bool ParseLayoutXml(const QByteArray& data, const std::string& fileName, LayoutNode* root);

// Writes "Quorvane kit: <file>:<line>: <text>" as a diagnostic and keeps it
// for tests (KitDiagnostics).
void KitDiag(const std::string& file, int line, const std::string& text);
std::vector<std::string>& KitDiagnostics();

}  // namespace qv::kit
