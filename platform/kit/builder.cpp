/*
 * Turns a parsed layout tree into live controls. Build and BuildControl fetch the tree with
 * ParsedLayout, report a missing file only when a skin is loaded and lacks it, and then walk the
 * nodes under a LayoutFreeze so that no container lays itself out halfway through the build.
 * BuildNode applies a "Window" node's attributes to the window and puts its children straight into
 * the parent, hands "Font" nodes to ReadFontNode, and builds every other node through Make. Make
 * tries the window's factory first and then the kit's tags, applies the attributes, and swaps in
 * language text looked up by the control's name.
 */
#include "platform/kit/builder.h"

#include "base/utf.h"
#include "platform/kit/controls.h"
#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"

namespace qv::kit {

// "Label" and "Text" both give a Label; any other unlisted tag gives nullptr, which Make reports
// as an unknown tag.
Control* CreateKitControl(const std::string& tag) {
  if (tag == "Control") return new Control;
  if (tag == "Container") return new Container;
  if (tag == "VerticalLayout") return new VerticalLayout;
  if (tag == "HorizontalLayout") return new HorizontalLayout;
  if (tag == "TileLayout") return new TileLayout;
  if (tag == "TabLayout") return new TabLayout;
  if (tag == "Label" || tag == "Text") return new Label;
  if (tag == "Button") return new Button;
  if (tag == "CircleButton") return new CircleButton;
  if (tag == "Option") return new Option;
  if (tag == "Edit") return new Edit;
  if (tag == "RichEdit") return new RichEdit;
  if (tag == "HotKey") return new HotKey;
  if (tag == "GifAnim") return new GifAnim;
  if (tag == "WebBrowser") return new WebBrowser;
  return nullptr;
}

bool LayoutBuilder::Build(const std::string& file, Container* root) {
  if (file.empty()) return false;
  const LayoutNode* node = ParsedLayout(file);
  if (!node) {
    if (IsSkinLoaded() && !SkinFileExists(file)) KitDiag(file, 0, "layout not found in the skin");
    return false;
  }
  {
    // The freeze must end before root->Relayout below, because Relayout returns without doing
    // anything while a freeze is held.
    LayoutFreeze freeze;
    BuildNode(*node, file, root);
  }
  root->Relayout();
  return true;
}

void LayoutBuilder::BuildNode(const LayoutNode& node, const std::string& file, Container* parent) {
  if (node.tag == "Window") {
    for (const auto& [k, v] : node.attrs) {
      AttrContext where(file, node.line);
      if (!window_ || !window_->ApplyWindowAttribute(k, v))
        KitDiag(file, node.line, "unknown attribute '" + k + "' on Window");
    }
    for (const auto& child : node.children) BuildNode(child, file, parent);
    return;
  }
  if (node.tag == "Font") {
    ReadFontNode(node, file);
    return;
  }
  Control* c = Make(node, file);
  if (!c) return;
  parent->Add(c);
  // A control that is not a Container keeps none of its child nodes: they are all dropped, with
  // one diagnostic at the first child's line.
  if (auto* k = dynamic_cast<Container*>(c)) {
    for (const auto& child : node.children) BuildNode(child, file, k);
  } else if (!node.children.empty()) {
    KitDiag(file, node.children.front().line, "'" + node.tag + "' cannot hold controls");
  }
}

Control* LayoutBuilder::Make(const LayoutNode& node, const std::string& file) {
  // The window's factory is asked first, so a window can take over even a tag the kit knows.
  Control* c = window_ ? window_->CreateControl(node.tag) : nullptr;
  if (!c) c = CreateKitControl(node.tag);
  if (!c) {
    KitDiag(file, node.line, "unknown tag '" + node.tag + "'");
    return nullptr;
  }
  AttrContext where(file, node.line);
  for (const auto& [k, v] : node.attrs)
    if (!c->SetAttribute(k, v)) KitDiag(file, node.line, "unknown attribute '" + k + "' on " + node.tag);
  if (const std::u16string* t = LanguageText(c->GetName())) c->SetText(*t);
  return c;
}

Control* LayoutBuilder::BuildControl(const std::string& file) {
  const LayoutNode* parsed = ParsedLayout(file);
  if (!parsed) {
    if (IsSkinLoaded() && !SkinFileExists(file)) KitDiag(file, 0, "layout not found in the skin");
    return nullptr;
  }
  const LayoutNode& node = *parsed;
  const LayoutNode* top = &node;
  if (node.tag == "Window") {
    // A row layout may be wrapped in a Window element: take its first control.
    top = nullptr;
    for (const auto& ch : node.children)
      if (ch.tag != "Font") {
        top = &ch;
        break;
      }
    // A Window whose only children are Font nodes builds nothing.
    if (!top) return nullptr;
  }
  LayoutFreeze freeze;
  Control* c = Make(*top, file);
  // Unlike Build, this lays nothing out, and the top control is not added to any container.
  if (auto* k = dynamic_cast<Container*>(c))
    for (const auto& child : top->children) BuildNode(child, file, k);
  return c;
}

}  // namespace qv::kit
