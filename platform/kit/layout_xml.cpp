/*
 * Turns layout XML into a LayoutNode tree, tracking the open elements on a stack of pointers, and
 * reports faults through KitDiag, which writes each one out and also keeps it in a capped
 * process-wide list for tests.
 */
#include "platform/kit/layout_xml.h"

#include <QXmlStreamReader>

#include "base/diag.h"

namespace qv::kit {

const std::string* LayoutNode::Attr(const std::string& name) const {
  for (const auto& [k, v] : attrs)
    if (k == name) return &v;
  return nullptr;
}

std::vector<std::string>& KitDiagnostics() {
  static std::vector<std::string> list;
  return list;
}

void KitDiag(const std::string& file, int line, const std::string& text) {
  std::string s = file + ":" + std::to_string(line) + ": " + text;
  auto& list = KitDiagnostics();
  // Past 1000 entries the oldest one is dropped before the new one is added.
  if (list.size() > 1000) list.erase(list.begin());  // bounded: tests read the tail
  list.push_back(s);
  DiagWrite("Quorvane kit: " + s + "\n");
}

bool ParseLayoutXml(const QByteArray& data, const std::string& fileName, LayoutNode* root) {
  *root = LayoutNode{};
  QXmlStreamReader xml(data);
  std::vector<LayoutNode*> stack;
  bool haveRoot = false;
  // The root counts as one level, so at most 64 nested levels are accepted; a 65th level fails the
  // parse.
  constexpr size_t kMaxDepth = 64;  // layouts are shallow; deeper input is hostile
  // The reader's line is where a token ends; an element is reported at the
  // line where its tag begins, which is where the token before it ended.
  int startLine = 1;
  while (!xml.atEnd()) {
    auto token = xml.readNext();
    const int tokenStart = startLine;
    startLine = static_cast<int>(xml.lineNumber());
    if (token == QXmlStreamReader::StartElement) {
      LayoutNode node;
      node.tag = xml.name().toString().toStdString();
      node.line = tokenStart;
      for (const auto& a : xml.attributes())
        node.attrs.emplace_back(a.name().toString().toStdString(), a.value().toString().toStdString());
      if (stack.empty()) {
        // A second top-level element ends reading; only the first root is kept.
        if (haveRoot) break;
        *root = std::move(node);
        haveRoot = true;
        stack.push_back(root);
      } else {
        if (stack.size() >= kMaxDepth) {
          KitDiag(fileName, node.line, "elements nested too deeply");
          return false;
        }
        stack.back()->children.push_back(std::move(node));
        // Pointers on the stack stay valid: a children vector only grows while its owner is the
        // top of the stack, and by then the child stored in it before has been popped.
        stack.push_back(&stack.back()->children.back());
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (!stack.empty()) stack.pop_back();
    }
  }
  if (xml.hasError()) {
    KitDiag(fileName, static_cast<int>(xml.lineNumber()), "malformed XML: " + xml.errorString().toStdString());
    return false;
  }
  if (!haveRoot) {
    KitDiag(fileName, 1, "no document element");
    return false;
  }
  return true;
}

}  // namespace qv::kit
