/*
 * Drives the popup that binds one calendar account. The constructor loads the account from
 * ConfigManager; InitWindow fills the name and password editors, their placeholders (from a table
 * keyed by account id) and the help address. Commit and Refresh set binding_, disable the commit
 * button and hand off to links_.startDiscovery or links_.openOutlookSignIn. The outcome comes back
 * as WM_USER_CALDAV_RESULT, which clears binding_, reloads the account and redraws through
 * UpdateBindState. An account counts as bound when it has discovered calendars (children).
 * Unbinding clears the credentials and discovery results, saves them and tells any open sync
 * window. Colours follow the skin mode, where mode 1 is light.
 */
#include "calendar/windows/caldav_edit_wnd.h"

#include <QCursor>
#include <QWidget>

#include "base/diag.h"
#include "base/utf.h"
#include "platform/kit/popup_menu.h"
#include "calendar/windows/window_chrome.h"
#include "ui/ui_util.h"

#ifndef QUORVANE_HELP_ICLOUD
// These defaults apply only when the build does not define the macro; the four help addresses
// below follow the same pattern.
#define QUORVANE_HELP_ICLOUD "https://support.apple.com/zh-cn/102654"
#endif
#ifndef QUORVANE_HELP_WECOM
#define QUORVANE_HELP_WECOM "https://open.work.weixin.qq.com/help2/pc/15338"
#endif
#ifndef QUORVANE_HELP_DINGTALK
#define QUORVANE_HELP_DINGTALK "https://alidocs.dingtalk.com/i/p/Y7kmbokZp3pgGLq2/docs/ZX6GRezwJl7D0XkPSNlYjnq7VdqbropQ"
#endif
#ifndef QUORVANE_HELP_QQ
#define QUORVANE_HELP_QQ "https://service.mail.qq.com/detail/0/75"
#endif
#ifndef QUORVANE_HELP_ALIMAIL
#define QUORVANE_HELP_ALIMAIL "https://help.aliyun.com/document_detail/606337.html"
#endif

namespace qv::cal {
namespace {

using ui::Argb;

// One entry per account id: the placeholder texts for the account and password editors, and the
// help address.
struct ProviderText {
  int id;
  const char16_t* accountTip;
  const char16_t* passwordTip;
  const char* help;
};

// Each id appears once. An id with no entry gets no placeholders and an empty help address.
constexpr ProviderText kProviders[] = {
    {2, u"Apple ID (手机号开头请加上+86)", u"App 专用密码", QUORVANE_HELP_ICLOUD},
    {3, u"企业微信的日历账号/用户名", u"企业微信授权的密码", QUORVANE_HELP_WECOM},
    {4, u"钉钉 CalDav 授权的用户名", u"钉钉 CalDav 授权的密码", QUORVANE_HELP_DINGTALK},
    {5, u"QQ邮箱地址", u"QQ邮箱 CalDav 的授权码", QUORVANE_HELP_QQ},
    {6, u"阿里企业邮箱地址", u"阿里企业邮箱密码", QUORVANE_HELP_ALIMAIL},
};

// Linear search over the small table; because ids are unique, the first match is the only one.
const ProviderText* FindProvider(int id) {
  for (const ProviderText& p : kProviders)
    if (p.id == id) return &p;
  return nullptr;
}

// Unscaled horizontal distance between the cursor and the point where the calendar menu opens.
constexpr int kMenuOffset = 8;
// Tooltip for the password editor and the commit button, shown only when links_.secretsPersistent
// exists and reports false.
constexpr char16_t kSessionOnlyNotice[] = u"系统密钥环不可用：密码只保留到程序退出";

// The editor may be a plain or a rich edit, and the casts pick whichever it is. Any other control,
// or a null one, is left unchanged.
void SetPlaceholder(kit::Control* c, const std::u16string& text) {
  if (auto* e = dynamic_cast<kit::Edit*>(c))
    e->SetPlaceholder(text);
  else if (auto* r = dynamic_cast<kit::RichEdit*>(c))
    r->SetPlaceholder(text);
}

void SetPlaceholderColor(kit::Control* c, const QColor& color) {
  if (auto* e = dynamic_cast<kit::Edit*>(c))
    e->SetPlaceholderColor(color);
  else if (auto* r = dynamic_cast<kit::RichEdit*>(c))
    r->SetPlaceholderColor(color);
}

}  // namespace

// The table's char pointer becomes the returned string. Ids the table lacks give an empty string.
std::string ProviderHelpAddress(int accountId) {
  const ProviderText* p = FindProvider(accountId);
  return p ? p->help : "";
}

CCalDavEditWnd::CCalDavEditWnd(ConfigManager& config, CalendarWindowLinks links, int accountId)
    : config_(config), links_(std::move(links)) {
  // An account missing from the config starts as a default CalDavAccount. Either way the id is set
  // to the requested one, so later saves and result matching use that id.
  if (!config_.GetCalDavAccount(accountId, account_)) account_ = CalDavAccount{};
  account_.id = accountId;
}

CCalDavEditWnd::~CCalDavEditWnd() = default;

// Position and size are zero here; placing and showing the window is left to the caller, as
// CalendarWindows does.
WindowHandle CCalDavEditWnd::Open(int dpi) {
  SetDPI(dpi);
  return Create(0, u"Quorvane CalDav Settings", kit::WS_POPUP, kit::WS_EX_TOOLWINDOW, 0, 0, 0, 0);
}

void CCalDavEditWnd::InitWindow() {
  // The window manager's close button hides the window, as Escape does.
  new ui::WindowEvents(this, true, nullptr);
  if (kit::Control* c = FindControl("account")) c->SetText(Utf8ToUtf16(account_.username));
  // Placeholders are set only for ids found in the table.
  if (const ProviderText* p = FindProvider(account_.id)) {
    SetPlaceholder(FindControl("account"), p->accountTip);
    SetPlaceholder(FindControl("password"), p->passwordTip);
  }
  help_ = ProviderHelpAddress(account_.id);
  // kOutlookAccountId signs in through links_.openOutlookSignIn instead of a name and password, so
  // its help link text is blanked.
  if (account_.id == kOutlookAccountId)
    if (kit::Control* c = FindControl("help_link")) c->SetText(std::u16string());
  if (kit::Control* c = FindControl("password")) c->SetText(Utf8ToUtf16(account_.password));
  // An unset secretsPersistent link counts as persistent, so the session-only notice needs the
  // link to exist and return false.
  if (links_.secretsPersistent && !links_.secretsPersistent()) {
    for (const char* name : {"password", "commit_button"})
      if (kit::Control* c = FindControl(name)) c->SetToolTip(kSessionOnlyNotice);
  }
  if (kit::Control* c = FindControl("window_title")) c->SetText(u"绑定到 " + account_.name);
  // The first draw shows no failure; OnSkinChanged then applies the current skin's colours.
  UpdateBindState(false);
  OnSkinChanged(kit::SkinManager::GetInstance().Resolve());
}

// The window owns itself and is deleted here when its native window is destroyed. For this reason
// CalendarWindows checks the handle with IsWindow before it uses the pointer.
void CCalDavEditWnd::OnFinalMessage() { delete this; }

// Recomputes everything visible from account_, binding_ and failed, so it is safe to call after
// any change. Unbound status picks failure first, then binding, then unbound: failed=false with
// binding_=true shows the binding text. When bound, the button offers unbinding and the chosen
// calendar's name is shown.
void CCalDavEditWnd::UpdateBindState(bool failed) {
  // The Outlook account hides the name and password editors and shows its logo instead.
  const bool outlook = account_.id == kOutlookAccountId;
  if (kit::Control* c = FindControl("outlook_logo")) c->SetVisible(outlook);
  for (const char* name : {"account", "password"})
    if (kit::Control* c = FindControl(name)) c->SetVisible(!outlook);
  kit::Control* status = FindControl("status_text");
  kit::Control* commit = FindControl("commit_button");
  kit::Control* syncView = FindControl("sync_view");
  if (!IsBound()) {
    if (syncView) syncView->SetVisible(false);
    if (commit) commit->SetText(std::u16string(u"绑定"));
    if (status) status->SetText(std::u16string(failed ? u"绑定失败" : binding_ ? u"绑定中..." : u"未绑定"));
  } else {
    if (syncView) syncView->SetVisible(true);
    if (commit) commit->SetText(std::u16string(u"解绑"));
    if (binding_) {
      if (status) status->SetText(std::u16string(u"绑定中..."));
    } else {
      if (status) status->SetText(std::u16string(u"绑定成功"));
      if (kit::Control* r = FindControl("refresh")) r->SetVisible(true);
    }
    // The label shows the calendar whose href equals cur_href. If none matches, for example when
    // cur_href is empty, the label keeps its previous text.
    for (const CalDavCalendar& c : account_.children) {
      if (c.href != account_.cur_href) continue;
      if (kit::Control* cal = FindControl("calendar")) {
        cal->SetText(c.name + u" >");
        cal->NeedParentUpdate();
      }
      break;
    }
  }
  // The visibility changes above alter the layout, so the root is laid out again.
  if (kit::Container* root = GetRoot()) root->Relayout();
}

void CCalDavEditWnd::StartDiscovery() {
  if (links_.startDiscovery) links_.startDiscovery(account_);
}

// Clicks during a bind in flight are ignored. A bound account is unbound. Otherwise the Outlook
// account goes to its sign-in, and any other account reads the editors and starts discovery.
void CCalDavEditWnd::Commit() {
  if (binding_) return;
  kit::Control* commit = FindControl("commit_button");
  if (IsBound()) {
    for (const char* name : {"account", "password"})
      if (kit::Control* c = FindControl(name)) c->SetText(std::u16string());
    // Clearing the credentials and every discovery result makes IsBound false. It also returns the
    // sync window's row badge to the unbound text.
    account_.username.clear();
    account_.password.clear();
    account_.principal.clear();
    account_.home_set.clear();
    account_.cur_href.clear();
    account_.children.clear();
    config_.UpdateCalDavAccount(account_.id, account_);
    // wParam 0 carries the account id in lParam; the sync window then reloads that account's row.
    if (links_.syncWindow) Post<WM_USER_CALDAV_RESULT>(links_.syncWindow(), 0, account_.id);
    UpdateBindState(false);
    return;
  }
  if (account_.id == kOutlookAccountId) {
    if (links_.openOutlookSignIn) links_.openOutlookSignIn(account_.id);
    return;
  }
  kit::Control* user = FindControl("account");
  kit::Control* pass = FindControl("password");
  account_.username = user ? Utf16ToUtf8(user->GetText()) : std::string();
  account_.password = pass ? Utf16ToUtf8(pass->GetText()) : std::string();
  // Both fields are required. When either is empty, nothing is saved and binding_ stays false.
  if (account_.username.empty() || account_.password.empty()) {
    if (kit::Control* status = FindControl("status_text")) status->SetText(std::u16string(u"账号/密码为空"));
    return;
  }
  // The button stays disabled and binding_ stays true until a WM_USER_CALDAV_RESULT carrying this
  // account's id arrives.
  if (commit) commit->SetEnabled(false);
  binding_ = true;
  UpdateBindState(false);
  // The credentials are saved before discovery starts, so they stay in the config whatever the
  // outcome.
  config_.UpdateCalDavAccount(account_.id, account_);
  StartDiscovery();
}

// Uses the stored account rather than the editors, and re-runs either discovery or the Outlook
// sign-in.
void CCalDavEditWnd::Refresh() {
  if (binding_) return;
  if (kit::Control* commit = FindControl("commit_button")) commit->SetEnabled(false);
  binding_ = true;
  UpdateBindState(false);
  if (account_.id == kOutlookAccountId) {
    if (links_.openOutlookSignIn) links_.openOutlookSignIn(account_.id);
    return;
  }
  // Discovery starts only when host, path, user name and password are all stored.
  if (!account_.host.empty() && !account_.path.empty() && !account_.username.empty() && !account_.password.empty())
    StartDiscovery();
}

// Offers every discovered calendar as an href and name pair; the chosen href returns as
// WM_MENU_CHOICE. The menu skin follows the light or dark mode.
void CCalDavEditWnd::ShowCalendarMenu() {
  std::vector<kit::PopupMenu::Item> items;
  for (const CalDavCalendar& c : account_.children) items.push_back({c.href, c.name});
  const bool light = kit::SkinManager::GetInstance().Resolve() == 1;
  const QPoint at = QCursor::pos();
  kit::PopupMenu::Open(GetHWND(), light ? "empty_menu_light.xml" : "empty_menu_dark.xml", items,
                       at.x() - S(kMenuOffset), at.y(), kit::PopupMenu::Anchor::BottomRight, GetDPI());
}

// Only click notifications are handled; unknown control names do nothing.
void CCalDavEditWnd::Notify(kit::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  const std::string name = msg.Name();
  if (name == "close_button") {
    // The close is posted, so it runs after this notification has returned.
    Post<WM_CLOSE>(GetHWND(), ui::kCloseSelf);
  } else if (name == "commit_button") {
    Commit();
  } else if (name == "refresh") {
    Refresh();
  } else if (name == "help_link") {
    // Ids without a help address make the link do nothing.
    if (!help_.empty() && links_.shellOpen) links_.shellOpen(help_);
  } else if (name == "calendar") {
    ShowCalendarMenu();
  }
}

bool CCalDavEditWnd::HandleCustomMessage(Message& msg) {
  switch (msg.msg) {
    case WM_MENU_CHOICE: {
      // A choice without a payload is consumed with no change. Otherwise the chosen href becomes
      // the target calendar and is saved at once.
      const std::string* href = PeekPayload<WM_MENU_CHOICE>(msg);
      if (!href) return true;
      account_.cur_href = *href;
      config_.UpdateCalDavAccount(account_.id, account_);
      UpdateBindState(false);
      return true;
    }
    case WM_USER_CALDAV_RESULT:
      // Only the outcome for this window's account.
      if (static_cast<int>(msg.lParam) != account_.id) return true;
      // A nonzero wParam means success: the account is reloaded from the config and no failure is
      // shown. Zero keeps the local account, and the failure text appears only if the account is
      // still unbound.
      binding_ = false;
      if (kit::Control* commit = FindControl("commit_button")) commit->SetEnabled(true);
      if (msg.wParam != 0) config_.GetCalDavAccount(account_.id, account_);
      UpdateBindState(msg.wParam == 0);
      return true;
    case WM_DPICHANGED:
      // HandleDpiChanged reports whether it applied the new DPI; only then is the font reset.
      if (ui::HandleDpiChanged(*this, GetWindowClassName(), msg.wParam, false)) {
        // The editor's font follows the new DPI.
        if (kit::Control* c = FindControl("account")) c->SetFont(c->GetFontId());
      }
      return true;
    case WM_TIMER: return true;
    default: return false;
  }
}

// Keys other than Escape are left to the base class. Escape only hides the window, so the object
// and its state survive.
bool CCalDavEditWnd::OnKeyDown(uint32_t vkey, uint32_t) {
  if (vkey != ui::kVkEscape) return false;
  ShowWindow(false);
  return true;
}

void CCalDavEditWnd::OnSkinChanged(int mode) {
  // IsAlive keeps a skin change from recolouring a window that no longer exists.
  if (!IsAlive()) return;
  const bool light = mode == 1;
  if (kit::Control* bg = FindControl("background")) {
    bg->SetBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
    bg->SetBorderColor(Argb(light ? 0xFFE2E4E7 : 0xFF2E3947));
  }
  for (const char* name : {"window_title", "sync_label"})
    if (kit::Control* c = FindControl(name)) c->SetTextColor(Argb(light ? 0xFF1D2837 : 0xFFE4E5E7));
  for (const char* name : {"account", "password"}) {
    kit::Control* c = FindControl(name);
    if (!c) continue;
    c->SetBkColor(Argb(light ? 0xFFFFFFFF : 0xFF303948));
    c->SetBorderColor(Argb(light ? 0xFFE2E4E7 : 0xFF2E3947));
    c->SetTextColor(Argb(light ? 0xFF1F2838 : 0xFFE4E5E7));
    // The placeholder colour needs the edit-specific setter. OnColorsChanged then makes the
    // control take up all the new colours.
    SetPlaceholderColor(c, Argb(light ? 0xFFA9ADB3 : 0xFF747A83));
    c->OnColorsChanged();
  }
  ApplyWindowChrome(*this, light);
  if (QWidget* w = NativeWidget()) w->update();
}

}  // namespace qv::cal
