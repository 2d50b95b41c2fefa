/*
 * Builds a popup menu window from a style layout; the window owns itself. Open creates it, adds
 * one Button per item copied from the layout's hidden menu_item, sizes and places it, then shows
 * it. The first click on an item posts the choice to the owner and closes the menu; deactivation
 * or focus loss closes it with no choice.
 */
#include "platform/kit/popup_menu.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/kit/layout_xml.h"
#include "platform/kit/skin.h"

namespace qv::kit {

namespace {
// Depth-first search that checks a node before its children and returns the first match.
const LayoutNode* FindNamed(const LayoutNode& n, const std::string& name) {
  if (const std::string* v = n.Attr("name"); v && *v == name) return &n;
  for (const auto& c : n.children)
    if (const LayoutNode* f = FindNamed(c, name)) return f;
  return nullptr;
}
}  // namespace

PopupMenu* PopupMenu::Open(WindowHandle owner, const std::string& styleFile, const std::vector<Item>& items, int x,
                           int y, Anchor anchor, int dpi) {
  auto* m = new PopupMenu(owner, styleFile);
  m->SetDPI(dpi);
  m->Create(0, u"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, x, y, 0, 0);
  m->AddItems(items);
  m->Place(x, y, anchor);
  m->ShowWindow(true, true);
  return m;
}

void PopupMenu::InitWindow() {
  // Items copy the attributes of the style's hidden "menu_item".
  const LayoutNode* root = ParsedLayout(style_);
  if (!root) return;
  if (const LayoutNode* n = FindNamed(*root, "menu_item"))
    for (const auto& a : n->attrs)
      if (a.first != "name" && a.first != "visible") itemStyle_.push_back(a);
}

void PopupMenu::AddItems(const std::vector<Item>& items) {
  auto* list = FindControl<Container>("menu_list");
  // Without a menu_list the buttons go straight into the root, though Place then leaves the
  // window's size as Create made it.
  if (!list) list = GetRoot();
  if (!list) return;
  for (const Item& it : items) {
    auto* b = new Button;
    for (const auto& [k, v] : itemStyle_) b->SetAttribute(k, v);
    // Numbered by items_.size(), so names stay unique across repeated calls.
    b->SetName("menu_item_" + std::to_string(items_.size()));
    b->SetUserData(it.name);
    b->SetText(it.text);
    list->Add(b);
    items_.push_back(it);
    controls_.push_back(b);
  }
}

void PopupMenu::Place(int x, int y, Anchor anchor) {
  auto* list = FindControl<Container>("menu_list");
  if (!list) return;
  const QMargins in = list->GetInset();
  // Example: insets 5 and 5, three buttons 30 high and padding 4 give S(10) + 3·S(30) + 2·S(4);
  // the width is the widest estimate plus S of the side insets.
  int w = 0, h = S(in.top() + in.bottom());
  for (Button* b : controls_) {
    const QSize s = b->EstimateSize({0, 0});
    w = std::max(w, s.width());
    h += S(b->GetFixedHeight());
  }
  if (controls_.size() > 1) h += S(list->GetChildPadding()) * static_cast<int>(controls_.size() - 1);
  w += S(in.left() + in.right());
  if (anchor == Anchor::BottomRight) {
    x -= w;
    y -= h;
  }
  // Keep the menu on the screen that holds the anchor point.
  if (QScreen* s = QGuiApplication::screenAt(QPoint(x, y))) {
    const QRect a = s->availableGeometry();
    // The upper bound never falls below the left edge, so a menu wider than the screen is pinned
    // to that edge.
    x = std::clamp(x, a.left(), std::max(a.left(), a.right() + 1 - w));
    y = std::clamp(y, a.top(), std::max(a.top(), a.bottom() + 1 - h));
  }
  SetWindowPos(x, y, w, h);
}

void PopupMenu::Notify(TNotifyUI& n) {
  // chosen_ keeps a second click from posting another choice before the close takes effect.
  if (n.sType != "click" || chosen_) return;
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i] != n.pSender) continue;
    chosen_ = true;
    PostPayload<WM_MENU_CHOICE>(owner_, items_[i].name, 1, static_cast<LPARAM>(i));
    Close();
    return;
  }
}

bool PopupMenu::HandleCustomMessage(qv::Message& msg) {
  // A WM_ACTIVATE whose low word is 0 means the window is being deactivated.
  if ((msg.msg == WM_ACTIVATE && (msg.wParam & 0xFFFF) == 0) || msg.msg == WM_KILLFOCUS) {
    Close();
    return true;
  }
  return false;
}

}  // namespace qv::kit
