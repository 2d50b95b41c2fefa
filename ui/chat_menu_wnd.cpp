/*
 * Builds a popup menu of prompt categories from the configuration's chat data: one option tab per
 * category, paired with a tiled page of prompt buttons. InitWindow first looks up the fixed
 * controls, then builds the menu, then applies the current theme so the new tabs and items are
 * coloured too. Clicking a prompt builds "title(explanation)" and either sends the stored picture
 * for recognition with the prompt pending, or asks the host for a chat reply on the current text.
 * Closing is always posted as WM_CLOSE, and the window deletes itself in OnFinalMessage.
 */
#include "ui/chat_menu_wnd.h"

#include <QByteArray>
#include <QWidget>

#include "base/utf.h"
#include "platform/kit/layout_xml.h"
#include "platform/kit/skin.h"
#include "ui/prompt_library.h"
#include "ui/ui_util.h"

namespace qv::ui {

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Attribute lists copied from the skin's template nodes and applied to each created tab, page or
// prompt button.
struct Templates {
  Attrs tab, page, item;
};

// Walks depth first, so a later node with the same name overwrites an earlier one.
void FindTemplate(const kit::LayoutNode& node, Templates& t) {
  if (const std::string* name = node.Attr("name")) {
    if (*name == "tab_item") t.tab = node.attrs;
    if (*name == "chat_page") t.page = node.attrs;
    if (*name == "chat_item") t.item = node.attrs;
  }
  for (const auto& c : node.children) FindTemplate(c, t);
}

// The look of tabs, pages and prompt buttons comes from the skin's
// "chat_category.xml"; these stand in when the skin lacks it.
Templates LoadTemplates() {
  Templates t;
  QByteArray data;
  if (kit::ReadSkinFile("chat_category.xml", &data)) {
    kit::LayoutNode root;
    kit::ParseLayoutXml(data, "chat_category.xml", &root);
    FindTemplate(root, t);
  }
  // The built-in look is used only when no template node supplied attributes for that kind.
  if (t.tab.empty())
    t.tab = {{"height", "24"},
             {"autocalcwidth", "true"},
             {"textpadding", "20,0,8,0"},
             {"borderround", "12"},
             {"font", "14"},
             {"cursor", "hand"},
             {"bordersize", "1"},
             {"bordercolor", "#FF2E3947"},
             {"textcolor", "#FFE0E0E0"},
             {"selectedtextcolor", "#FFE0E0E0"},
             {"hotbkcolor", "#FF3F3F46"},
             {"selectedbkcolor", "#FF3F3F46"},
             {"align", "center"},
             {"group", "tab_group"}};
  if (t.page.empty()) t.page = {{"columns", "3"}, {"childpadding", "6"}, {"vscrollbar", "true"}};
  if (t.item.empty())
    t.item = {{"height", "30"},
              {"borderround", "8"},
              {"font", "14"},
              {"hotbkcolor", "#FF303948"},
              {"pushedbkcolor", "#FF303948"},
              {"cursor", "hand"},
              {"bordersize", "1"},
              {"bordercolor", "#FF2E3947"},
              {"textcolor", "#FFE0E0E0"},
              {"align", "center"}};
  return t;
}

// Applied in list order, so a key listed twice ends with its last value.
void Apply(kit::Control* c, const Attrs& attrs) {
  for (const auto& [k, v] : attrs) c->SetAttribute(k, v);
}

}  // namespace

CChatMenuWnd::CChatMenuWnd(WindowHost& host, std::u16string picturePath, ConfigManager& config)
    : host_(host), picturePath_(std::move(picturePath)), config_(config) {}

CChatMenuWnd::~CChatMenuWnd() = default;

WindowHandle CChatMenuWnd::Open(int dpi) {
  SetDPI(dpi);
  return Create(0, u"Quorvane", kit::WS_POPUP, kit::WS_EX_TOOLWINDOW | kit::WS_EX_TOPMOST, 0, 0, 0, 0);
}

void CChatMenuWnd::InitWindow() {
  background_ = FindControl("background");
  tabList_ = FindControl<kit::Container>("tab_list");
  tabView_ = FindControl<kit::TabLayout>("tab_view");
  close_ = FindControl("close");
  events_ = new WindowEvents(this, true, [this] { OnFocusLost(); });
  BuildPromptMenu();
  // Runs after BuildPromptMenu so that tabs_ and items_ are already filled when colours are set.
  OnSkinChanged(host_.ResolvedTheme());
}

void CChatMenuWnd::BuildPromptMenu() {
  if (!tabList_ || !tabView_) return;
  // Any failure to parse leaves the menu empty; the chat data is not otherwise checked.
  const auto library = ParsePromptLibrary(config_.GetChatData());
  if (!library) return;  // not an array: an empty menu
  const Templates t = LoadTemplates();
  int index = 0;
  for (const PromptCategory& cat : *library) {
    auto* tab = new kit::Option;
    Apply(tab, t.tab);
    tab->SetName("tab_item");
    tab->SetText(cat.category);
    // As the normal picture it shows in every state, selected included.
    tab->SetNormalImage(PromptIconImage(cat.icon));
    // Tabs and pages are added in pairs, so the index stored here names the matching page, which
    // Notify selects via atoi.
    tab->SetUserData(std::to_string(index));
    auto* page = new kit::TileLayout;
    Apply(page, t.page);
    page->SetName("chat_page");
    if (tabList_->GetCount() == 0) tab->Selected(true, false);
    tabList_->Add(tab);
    tabView_->Add(page);
    tabs_.push_back(tab);
    for (const PromptItem& p : cat.items) {
      auto* item = new kit::Button;
      Apply(item, t.item);
      item->SetName("chat_item");
      item->SetText(p.title);
      item->SetToolTip(p.explan);
      // The explanation is kept as UTF-8 user data and read back when the prompt is clicked.
      item->SetUserData(Utf16ToUtf8(p.explan));
      page->Add(item);
      items_.push_back(item);
    }
    ++index;
  }
  tabView_->SelectItem(0);
}

// Refuses with a notice when not signed in or when busy. Otherwise it sets busy before starting
// any request. Title "A" with explanation "B" yields the prompt "A(B)".
void CChatMenuWnd::OnPromptClicked(kit::Control* item) {
  if (!host_.IsSignedIn()) {
    host_.ShowResponse(u"AI 回复功能仅对Quorvane注册会员开放。\n如果您已经注册账号，请先登录。");
    return;
  }
  if (host_.IsBusy()) {
    host_.ShowResponse(u"请等待当前操作完成");
    return;
  }
  host_.SetBusy(true);
  const std::u16string prompt = item->GetText() + u"(" + Utf8ToUtf16(item->GetUserData()) + u")";
  // With a picture, the prompt waits on the host while recognition runs. The menu closes only if
  // recognition returned a positive id.
  if (!picturePath_.empty()) {
    host_.SetPendingPrompt(prompt);
    if (host_.RecogniseImage(picturePath_, MessageFor<WM_USER_OCR_CHAT>()) <= 0) {
      // Nothing was started (no recognition provider yet): do not stay busy
      // with no request that could ever end it.
      host_.SetBusy(false);
      return;
    }
    CloseSelf();
    return;
  }
  if (!host_.CheckInput()) return;  // the controller showed its notice
  host_.RequestChatReply(host_.CurrentText(), prompt);
  CloseSelf();
}

void CChatMenuWnd::OnFocusLost() {
  // Focus messages can arrive after a close was posted, so a window no longer alive does nothing.
  if (!IsAlive()) return;
  // With the toolbar shown the menu stays; over the ball it goes.
  if (!host_.IsMainWindowVisible() || config_.ViewType() == 1) CloseSelf();
}

bool CChatMenuWnd::HandleCustomMessage(Message& msg) {
  if (msg.msg == WM_DPICHANGED) {
    HandleDpiChanged(*this, GetWindowClassName(), msg.wParam, false);
    return true;
  }
  // A WM_ACTIVATE whose low word is 0 means the window is being deactivated.
  if (msg.msg == WM_KILLFOCUS || (msg.msg == WM_ACTIVATE && (msg.wParam & 0xFFFF) == 0)) {
    OnFocusLost();
    return true;
  }
  return false;
}

void CChatMenuWnd::Notify(kit::TNotifyUI& msg) {
  const std::string name = msg.Name();
  if (msg.sType == "click") {
    if (name == "close")
      CloseSelf();
    else if (name == "chat_item" && msg.pSender)
      OnPromptClicked(msg.pSender);
  } else if (msg.sType == "selectchanged" && name == "tab_item" && msg.pSender && tabView_) {
    auto* tab = dynamic_cast<kit::Option*>(msg.pSender);
    // Only the newly selected tab switches pages; the deselect notice for the old tab is ignored.
    if (tab && tab->IsSelected()) tabView_->SelectItem(atoi(tab->GetUserData().c_str()));
  }
}

bool CChatMenuWnd::OnKeyDown(uint32_t vkey, uint32_t) {
  if (vkey != kVkEscape) return false;
  ShowWindow(false);  // Escape only hides the menu
  return true;
}

void CChatMenuWnd::CloseSelf() {
  // Posting lets the current handler return before the window is torn down. kCloseSelf is sent as
  // the message's wParam.
  if (IsAlive()) Post<WM_CLOSE>(GetHWND(), kCloseSelf);
}

// The window owns itself: every instance is created with new and freed only here.
void CChatMenuWnd::OnFinalMessage() { delete this; }

// Mode 1 is light; any other value gets the dark colours. textHex repeats the text colour in the
// string form that SetAttribute takes.
void CChatMenuWnd::OnSkinChanged(int mode) {
  if (!IsAlive()) return;
  const bool light = mode == 1;
  const QColor border = Argb(light ? 0xFFE2E4E7 : 0xFF2E3947);
  const QColor text = Argb(light ? 0xFF111111 : 0xFFE0E0E0);
  const QColor hot = Argb(light ? 0xFFE4E5E6 : 0xFF3F3F46);
  if (background_) {
    background_->SetBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
    background_->SetBorderColor(border);
  }
  if (close_) {
    close_->SetHotBkColor(Argb(light ? 0xFFF0F2F5 : 0xFF303948));
    close_->SetPushedBkColor(Argb(light ? 0xFFF0F2F5 : 0xFF303948));
  }
  for (kit::Option* tab : tabs_) {
    tab->SetBorderColor(border);
    tab->SetTextColor(text);
    tab->SetSelectedTextColor(text);
    tab->SetHotBkColor(hot);
    tab->SetSelectedBkColor(hot);
  }
  const std::string textHex = light ? "#FF111111" : "#FFE0E0E0";
  for (kit::Control* item : items_) {
    item->SetBorderColor(border);
    item->SetTextColor(text);
    item->SetAttribute("hottextcolor", textHex);
    item->SetHotBkColor(hot);
    item->SetPushedBkColor(hot);
  }
  SetShadowImage(light ? "images/light/shadow.png" : "images/dark/shadow.png");
  if (QWidget* w = NativeWidget()) w->update();
}

}  // namespace qv::ui
