/*
 * Runs the four-step first-run guide. A constant table holds each step's texts, whether the back
 * button shows, the forward button's label and the one view to show; ShowStep copies the entry at
 * step_ into the skin's named controls. Notify moves step_ on clicks, closes after the last step
 * and passes settings and homepage clicks to the host. OnSkinChanged recolours controls and swaps
 * images for mode 1 (light) or any other mode (dark). The window manager's close and Escape only
 * hide the window; OnFinalMessage deletes the object.
 */
#include "ui/welcome_wnd.h"

#include <QWidget>

#include "ui/ui_util.h"

namespace qv::ui {

namespace {

// pre says whether the "pre" button is visible; view names the control shown only during that
// step.
struct StepText {
  const char16_t* title;
  const char16_t* desc;
  const char16_t* step;
  bool pre;
  const char16_t* next;
  const char* view;
};

// Index equals step_, so entry 3 is the last step that Notify checks for.
constexpr StepText kSteps[4] = {
    {u"欢迎使用 Quorvane", u"接入国内顶尖 DeepSeek 大模型，让效率与 AI 同频！", u"1/4", false, u"继续", "step1_view"},
    {u"AI 日程", u"颠覆您的日程管理体验，一键智能捕获，无需手动输入！", u"2/4", true, u"继续", "step2_view"},
    {u"更多 AI 体验", u"不止日程管理，智能翻译、百科解释、聊天回复，等您探索！", u"3/4", true, u"继续", "step3_view"},
    {u"准备好了！", u"让 Quorvane 更懂您", u"4/4", true, u"完成", "step4_view"},
};

}  // namespace

// host_ is kept as a reference, so the host must outlive the window.
CWelcomeWnd::CWelcomeWnd(WindowHost& host, std::string homepage) : host_(host), homepage_(std::move(homepage)) {}

CWelcomeWnd::~CWelcomeWnd() = default;

WindowHandle CWelcomeWnd::Open(int dpi) {
  SetDPI(dpi);
  const WindowHandle h =
      Create(0, u"Quorvane Welcome", kit::WS_POPUP, kit::WS_EX_TOOLWINDOW | kit::WS_EX_TOPMOST, 0, 0, 0, 0);
  if (h) CenterWindow();
  return h;
}

void CWelcomeWnd::InitWindow() {
  // true turns the window manager's close into a hide; no deactivation callback is wanted.
  events_ = new WindowEvents(this, true, nullptr);
  step_ = 0;
  ShowStep();
  OnSkinChanged(host_.ResolvedTheme());
}

void CWelcomeWnd::ShowStep() {
  // step_ must be 0 to 3; Notify keeps it there.
  const StepText& s = kSteps[step_];
  if (kit::Control* c = FindControl("title")) c->SetText(std::u16string(s.title));
  if (kit::Control* c = FindControl("desc")) c->SetText(std::u16string(s.desc));
  if (kit::Control* c = FindControl("step")) c->SetText(std::u16string(s.step));
  if (kit::Control* c = FindControl("pre")) c->SetVisible(s.pre);
  if (kit::Control* c = FindControl("next")) c->SetText(std::u16string(s.next));
  for (const StepText& other : kSteps)
    if (kit::Control* v = FindControl(other.view)) v->SetVisible(&other == &s);
}

void CWelcomeWnd::Notify(kit::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  const std::string name = msg.Name();
  if (name == "close_button") {
    // Posted, so the close is handled after Notify returns.
    Post<WM_CLOSE>(GetHWND(), kCloseSelf);
  } else if (name == "pre") {
    // Back on the first step stays at step 0 and just redraws it.
    if (step_ > 0) --step_;
    ShowStep();
  } else if (name == "next") {
    // On the last step the forward button closes instead of advancing, so step_ never exceeds 3.
    if (step_ == 3) {
      Post<WM_CLOSE>(GetHWND(), kCloseSelf);
      return;
    }
    ++step_;
    ShowStep();
  } else if (name == "settings") {
    host_.OpenSettings();
  } else if (name == "homepage") {
    const std::string& url = homepage_;
    // Only a web address goes to the desktop's opener.
    if (url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0) host_.OpenUrl(url);
  }
}

bool CWelcomeWnd::HandleCustomMessage(Message& msg) {
  if (msg.msg == WM_DPICHANGED) {
    // keepSize false lets the window take its size at the new DPI.
    HandleDpiChanged(*this, GetWindowClassName(), msg.wParam, false);
    return true;
  }
  return false;
}

bool CWelcomeWnd::OnKeyDown(uint32_t vkey, uint32_t) {
  if (vkey != kVkEscape) return false;
  // Escape only hides; the object and its current step stay.
  ShowWindow(false);
  return true;
}

// The window owns itself, so no pointer to it may be used after this.
void CWelcomeWnd::OnFinalMessage() { delete this; }

void CWelcomeWnd::OnSkinChanged(int mode) {
  // Skips recolouring when the window is not alive, since the skin observer can still be called.
  if (!IsAlive()) return;
  // Only mode 1 is light; every other value, hand-edited ones included, is treated as dark.
  const bool light = mode == 1;
  if (kit::Control* bg = FindControl("background")) {
    bg->SetBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
    bg->SetBorderColor(Argb(light ? 0xFFE2E4E7 : 0xFF2E3947));
  }
  for (const char* name : {"step1_split1", "step1_split2", "step1_split3"})
    if (kit::Control* c = FindControl(name)) c->SetBkColor(Argb(light ? 0xFFE2E4E7 : 0xFF2E3947));
  const QColor strong = Argb(light ? 0xFF1D2837 : 0xFFE4E5E7);
  for (const char* name : {"title", "desc", "settings", "homepage", "step1_desc", "step2_desc", "step3_desc",
                           "step1_tips5", "step1_tips6", "step1_tips7", "step1_tips8", "step3_tips1"})
    if (kit::Control* c = FindControl(name)) c->SetTextColor(strong);
  const QColor weak = Argb(light ? 0xFF969696 : 0xFFB6BABF);
  for (const char* name : {"step", "settings_desc", "step1_tips1", "step1_tips2", "step1_tips3", "step1_tips4",
                           "step2_tips1", "step2_tips2", "step2_tips3", "step3_tips2", "step3_tips3"})
    if (kit::Control* c = FindControl(name)) c->SetTextColor(weak);
  // The theme name selects the image folders used below.
  const std::string theme = light ? "light" : "dark";
  if (kit::Control* c = FindControl("settings_ico")) c->SetBkImage("images/welcome/" + theme + "/settings.png");
  if (kit::Control* c = FindControl("homepage_ico")) c->SetBkImage("images/welcome/" + theme + "/homepage.png");
  if (kit::Control* close = FindControl("close_button")) {
    const std::string dir = "images/titlebar/" + theme + "/";
    close->SetNormalImage(dir + "close.png");
    close->SetHotImage(dir + "close_hover.png");
    close->SetPushedImage(dir + "close_push.png");
  }
  SetShadowImage("images/" + theme + "/shadow.png");
  // Repaints so the new colours and images show at once.
  if (QWidget* w = NativeWidget()) w->update();
}

}  // namespace qv::ui
