#pragma once
// Builds controls from a parsed layout: a registry from tag to factory, the
// window's own factory for custom tags, and diagnostics naming file and line
// for anything the kit does not understand (the rest is built regardless).
#include <string>

#include "platform/kit/container.h"
#include "platform/kit/layout_xml.h"

namespace qv::kit {

class WindowImplBase;

// A control for a tag known to the kit; nullptr otherwise.
Control* CreateKitControl(const std::string& tag);

class LayoutBuilder {
 public:
  // window may be nullptr (building a fragment, e.g. a list row).
  explicit LayoutBuilder(WindowImplBase* window) : window_(window) {}
  // Reads the layout file from the skin and adds its controls to root.
  // False when the file is missing or unreadable (root stays as it was).
  bool Build(const std::string& file, Container* root);
  // Builds from an already parsed layout ("Window" root or a control root).
  void BuildNode(const LayoutNode& node, const std::string& file, Container* parent);
  // A single control tree from a layout whose root is a control (rows).
  Control* BuildControl(const std::string& file);

 private:
  Control* Make(const LayoutNode& node, const std::string& file);
  WindowImplBase* window_;
};

}  // namespace qv::kit
