#include "ui/response_wnd.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/diag.h"
#include "capture/clipboard_copy.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/vk.h"
#include "ui/text_measure.h"
#include "ui/ui_util.h"

namespace qv::ui {

namespace {

// Chat programs whose input box sits at the bottom of their window: a click
// there focuses it before the paste.
bool IsBottomInputChatWindow(const std::string& cls) {
  return cls == "StandardFrame_DingTalk" || cls == "WeWorkWindow";
}

// A carriage return is dropped: CR LF is one line break, as the service
// means it (also when the pair is split between two pieces), where the text
// field would otherwise start a paragraph for each of them.
std::u16string NormaliseBreaks(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != u'\r') out.push_back(c);
  return out;
}

Rect WorkAreaAt(int x, int y) {
  const std::vector<MonitorInfo> monitors = GetDesktop().monitors->Monitors();
  for (const MonitorInfo& m : monitors)
    if (m.work.Contains({x, y})) return m.work;
  // The corner lies on no work area (a panel, or off screen): use the
  // nearest monitor rather than growing above the top of the screen.
  return NearestMonitor(monitors, {x, y}).work;
}

}  // namespace

CResponseWnd::CResponseWnd(WindowHost& host) : host_(host) {}

CResponseWnd::~CResponseWnd() = default;

WindowHandle CResponseWnd::Open(const std::u16string& text, int dpi) {
  SetDPI(dpi);
  const WindowHandle h = Create(0, u"Quorvane", kit::WS_POPUP, kit::WS_EX_TOOLWINDOW | kit::WS_EX_TOPMOST, 0, 0, 0, 0);
  if (!h) return 0;
  SetResponseText(text);
  return h;
}

void CResponseWnd::InitWindow() {
  background_ = FindControl("background");
  bodyView_ = FindControl("body_view");
  toolbarView_ = FindControl("toolbar_view");
  close_ = FindControl("close");
  copy_ = FindControl("copy");
  inject_ = FindControl("inject");
  tips_ = FindControl("tips");
  text_ = FindControl<kit::RichEdit>("text");
  // A streamed reply often comes as one long paragraph: appending must not
  // lay the whole paragraph out again for every unit.
  if (text_) text_->SetStreamWrap(true);
  OnSkinChanged(host_.ResolvedTheme());
}

std::u16string CResponseWnd::GetResponseText() const { return text_ ? text_->GetText() : std::u16string(); }

std::u16string CResponseWnd::Admit(std::u16string_view text) {
  if (cut_) return {};
  const size_t room = kMaxReplyUnits - shownUnits_;
  if (text.size() <= room) {
    shownUnits_ += text.size();
    return std::u16string(text);
  }
  size_t n = room;
  // Never half a surrogate pair.
  if (n > 0 && QChar::isHighSurrogate(text[n - 1])) --n;
  cut_ = true;
  shownUnits_ = kMaxReplyUnits;
  return std::u16string(text.substr(0, n)) + kReplyCutNote;
}

void CResponseWnd::AppendPending() {
  if (!text_ || !IsAlive() || pending_.empty()) return;
  size_t n = std::min(pending_.size(), kReplyPieceUnits);
  if (n < pending_.size() && QChar::isHighSurrogate(pending_[n - 1])) --n;
  text_->AppendText(NormaliseBreaks(std::u16string_view(pending_).substr(0, n)));
  pending_.erase(0, n);
  if (!pending_.empty()) PostMessage(GetHWND(), WM_RESPONSE_APPEND_TEXT);
}

void CResponseWnd::SetResponseText(const std::u16string& raw) {
  if (!IsAlive()) return;
  shownUnits_ = 0;
  cut_ = false;
  pending_.clear();
  std::u16string text = Admit(NormaliseBreaks(raw));
  // A long text goes in piece by piece; the first piece sizes the window
  // (a piece this long fills the largest window already).
  if (text.size() > kReplyPieceUnits) {
    size_t n = kReplyPieceUnits;
    if (QChar::isHighSurrogate(text[n - 1])) --n;
    pending_ = text.substr(n);
    text.resize(n);
  }
  if (text_) text_->SetText(text);
  if (!pending_.empty()) PostMessage(GetHWND(), WM_RESPONSE_APPEND_TEXT);

  const Rect t = host_.ToolbarRect();
  const int width = std::max(t.Width(), S(320));
  auto inset = [](kit::Control* c) {
    auto* k = dynamic_cast<kit::Container*>(c);
    return k ? k->GetInset() : QMargins();
  };
  const QMargins body = inset(bodyView_), back = inset(background_);
  ResponseLayout layout;
  layout.scalePercent = ScalePercent();
  layout.textWidth = width - S(body.left()) - S(body.right()) - S(back.left()) - S(back.right());
  layout.fixedHeight = (toolbarView_ ? S(toolbarView_->GetFixedHeight()) : 0) + S(back.top()) + S(back.bottom()) +
                       S(body.top()) + S(body.bottom());
  layout.maxHeight = S(480);
  const QFont font = ResponseMeasureFont();
  const ResponseSize size =
      ComputeResponseSize(text, layout, [&](std::u16string_view line) { return MeasureTextLine(line, font); });

  const int gap = kit::ScaleForDpi(12, host_.ToolbarDpi());
  SetWindowPos(t.left, t.bottom + gap, width, size.height, kit::SWP_NOACTIVATE);
  if (text_) {
    text_->SetSel(0, 0);  // the view shows the beginning
    text_->SetScrollPos(0);
  }
}

bool CResponseWnd::HandleCustomMessage(Message& msg) {
  if (msg.msg == WM_RESPONSE_APPEND_TEXT || msg.msg == WM_DPICHANGED) return HandleTranslateStreamResponse(msg);
  return false;
}

bool CResponseWnd::HandleTranslateStreamResponse(Message& msg) {
  if (msg.msg == WM_DPICHANGED) {
    HandleDpiChanged(*this, GetWindowClassName(), msg.wParam, true);
    return true;
  }
  // The payload is ours now; it is freed with the message whatever happens.
  if (const std::u16string* text = PeekPayload<WM_RESPONSE_APPEND_TEXT>(msg))
    AppendStreamText(*text);
  else
    AppendPending();
  return true;
}

void CResponseWnd::AppendStreamText(const std::u16string& piece) {
  if (!text_ || !IsAlive()) return;
  const std::u16string admitted = Admit(piece);
  if (admitted.empty()) return;
  // Behind text still waiting, or too long for one turn: it waits its turn
  // too (the window is at full height long before then).
  if (!pending_.empty() || admitted.size() > kReplyPieceUnits) {
    const bool idle = pending_.empty();
    pending_ += admitted;
    if (idle) AppendPending();
    return;
  }
  const std::u16string& text = admitted;
  const Rect r = GetWindowRect();
  const int left = r.left, top0 = r.top, width = r.Width();
  int height = r.Height();
  const int maxHeight = S(480), step = S(48);
  // The work area and the toolbar are looked up when the window first
  // grows: a piece of one unit mostly starts no row, and the lookup asks
  // the display server.
  std::optional<Rect> work;
  Rect toolbar;
  int lastRange = 0;
  int top = top0;
  const int bottom0 = r.bottom;

  for (size_t i = 0; i < text.size(); ++i) {
    if (height >= maxHeight) {
      // At full height a new row changes nothing but the remembered range:
      // the rest of the piece goes in at once.
      text_->AppendText(NormaliseBreaks(std::u16string_view(text).substr(i)));
      break;
    }
    const char16_t unit = text[i];
    if (unit == u'\r') continue;
    // A surrogate pair is one character: its halves go in together.
    size_t n = 1;
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1])) n = 2;
    text_->AppendText(text.substr(i, n));
    i += n - 1;
    if (!text_->IsVScrollBarVisible()) continue;
    const int range = text_->GetScrollRange();
    if (range == lastRange) continue;
    lastRange = range;
    if (height >= maxHeight) continue;
    Diag("HandleTranslateStreamResponse: window_height:%d\n", height);
    height = std::min(height + step, maxHeight);
    if (!work) {
      work = WorkAreaAt(left, top0);
      toolbar = host_.ToolbarRect();
    }
    const bool besideToolbar = host_.IsMainWindowVisible() && (top0 >= toolbar.bottom || bottom0 <= toolbar.top);
    if (besideToolbar) {
      // Next to its toolbar the window never grows over it: below while
      // there is room, else above it, growing upward.
      const ui::VerticalPlace p =
          ui::PlaceBesideToolbar(toolbar, *work, height, kit::ScaleForDpi(12, host_.ToolbarDpi()));
      top = p.top;
      height = p.height;
    } else if (top0 + height > work->bottom) {
      top = std::max(work->top, work->bottom - height);
    }
    SetWindowPos(left, top, width, height, kit::SWP_NOACTIVATE);
  }
  // The view shows the newest line: the end of the text is the bottom of
  // the scroll range. A selection gives way to a caret at the end, as text
  // replaces it; a bare caret (which a read-only field does not draw) is
  // left where it is, since a caret at the end would move with every unit
  // and have the field report each move.
  QTextEdit* edit = text_->Editor();
  if (edit->textCursor().hasSelection()) edit->moveCursor(QTextCursor::End);
  text_->EndDown();
}

void CResponseWnd::Copy() {
  if (!text_) return;
  if (!SetClipboardText(text_->GetText())) return;
  if (tips_) {
    tips_->SetText(u"已复制");
    tips_->SetVisible(true);
  }
}

void CResponseWnd::Insert() {
  if (text_ && SetClipboardText(text_->GetText())) {
    const Desktop& desktop = GetDesktop();
    const NativeWindow source = host_.SourceWindow();
    const std::string cls = source ? desktop.windows->GetClassName(source) : std::string();
    if (source && IsBottomInputChatWindow(cls)) {
      const Rect rc = desktop.windows->GetRect(source);
      const Point at{rc.left + static_cast<int>((rc.right - rc.left) * 0.66), rc.bottom - 100};
      desktop.input->MoveMouse(at);
      desktop.input->SendLeftButton(true);
      desktop.input->SendLeftButton(false);
    } else {
      ForceForegroundWindow(source);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Terminals paste with their own chord (Ctrl+V is a control character there).
    SendPaste(source, text_->GetText());
  }
  CloseSelf();
  host_.HideToolbar();
}

void CResponseWnd::CloseSelf() {
  if (IsAlive()) Post<WM_CLOSE>(GetHWND(), kCloseSelf);
}

void CResponseWnd::Notify(kit::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  const std::string name = msg.Name();
  if (name == "close")
    CloseSelf();
  else if (name == "copy")
    Copy();
  else if (name == "inject")
    Insert();
}

bool CResponseWnd::OnKeyDown(uint32_t vkey, uint32_t) {
  if (vkey != kVkEscape) return false;
  CloseSelf();
  return true;
}

void CResponseWnd::OnFinalMessage() {
  // The host stops the reply that may still be streaming into this window.
  host_.OnResponseClosed(GetHWND());
  delete this;
}

void CResponseWnd::OnSkinChanged(int mode) {
  if (!IsAlive()) return;
  const bool light = mode == 1;
  if (background_) {
    background_->SetBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
    background_->SetBorderColor(Argb(light ? 0xFFE2E4E7 : 0xFF2E3947));
  }
  if (bodyView_) bodyView_->SetBkColor(Argb(light ? 0xFFF0F2F5 : 0xFF303948));
  for (kit::Control* b : {close_, copy_, inject_}) {
    if (!b) continue;
    b->SetHotBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
    b->SetPushedBkColor(Argb(light ? 0xFFFFFFFF : 0xFF1F2838));
  }
  if (text_) {
    text_->SetBkColor(Argb(light ? 0xFFF0F2F5 : 0xFF303948));
    text_->SetAttribute("textcolor", light ? "#FF1F2838" : "#FFE4E5E7");
  }
  SetShadowImage(light ? "images/light/shadow.png" : "images/dark/shadow.png");
  if (QWidget* w = NativeWidget()) w->update();
}

}  // namespace qv::ui
