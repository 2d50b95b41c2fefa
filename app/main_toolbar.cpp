// The main window's two faces, the toolbar and the floating ball, and where
// they and the windows opened next to them go on the screen.
#include <QWidget>
#include <algorithm>

#include "app/config_manager.h"
#include "app/main_wnd.h"
#include "base/diag.h"
#include "capture/clipboard_copy.h"
#include "capture/selection_hook.h"
#include "platform/desktop/desktop.h"
#include "platform/kit/skin_manager.h"
#include "ui/ui_util.h"

namespace qv {
namespace {

// The toolbar's buttons, whose pictures follow the theme.
struct ThemedButton {
  const char* name;
  const char* picture;
};
// OnSkinChanged joins each picture to images/light/ or images/dark/ and sets the result as the
// named control's normal image. A name that has no control in the skin is skipped.
constexpr ThemedButton kThemedButtons[] = {
    {"calendar", "calendar.png"}, {"translate", "translate.png"}, {"explan", "question.png"},
    {"reply", "message.png"},     {"settings", "settings.png"},   {"capture", "scissors.png"},
};
// These controls take the theme's hover colour as both their hot and their pushed background. The
// list includes headimg and power_off, which get no themed picture from kThemedButtons.
constexpr const char* kHoverButtons[] = {"headimg", "calendar", "translate", "explan",
                                         "reply",   "settings", "capture",   "power_off"};
// These are the four buttons that act on text. ShowToolbar shows them only for a capture or when
// copied text exists, and expanding the ball shows them only when copied text exists.
constexpr const char* kTextButtons[] = {"calendar", "translate", "explan", "reply"};

}  // namespace

// A name with no control is ignored, so callers can toggle controls that the skin does not define.
void CMainWnd::SetControlVisible(const char* name, bool visible) {
  if (kit::Control* c = FindControl(name)) c->SetVisible(visible);
}

MonitorInfo CMainWnd::MonitorAt(Point pt) const { return GetDesktop().monitors->MonitorNearest(pt); }

// Takes the DPI of the monitor nearest pt. A monitor that reports zero or a negative DPI falls
// back to 96.
int CMainWnd::DpiAt(Point pt) const {
  const int dpi = MonitorAt(pt).dpi;
  return dpi > 0 ? dpi : 96;
}

// Sets the kit-wide default DPI, then this window's own DPI, then repaints.
void CMainWnd::ApplyDpi(int dpi) {
  kit::SetDefaultDPI(dpi);
  SetDPI(dpi);
  NativeWidget()->update();
}

Point CMainWnd::SelectionPoint() const { return selectionPoint_; }

NativeWindow CMainWnd::NativeId() const { return GetDesktop().windows->FromToolkitWindow(NativeWidget()->winId()); }

// In capture mode, x and y place the bar as given. Otherwise a positive x or y is the selection
// point; with both at zero or below, the anchor is the cursor, or the selection hook's point when
// scratch selection is on. voice keeps the bar's current position and plays the voice animation.
void CMainWnd::ShowToolbar(bool capture, bool focus, bool showPause, bool showCapture, bool voice, int x, int y) {
  DesktopInput& input = *GetDesktop().input;
  const Point cursor = input.CursorPos();
  const int dpi = DpiAt(cursor);
  // The DPI is refreshed from the monitor under the cursor before the bar's width and height are
  // measured, so they match that monitor. Nothing is re-applied when the DPI is unchanged.
  if (dpi != GetDPI()) {
    DiagWrite("Quorvane ShowToolbar xxxx\n");
    ApplyDpi(dpi);
  }
  Diag("Quorvane ShowToolbar x:%d y:%d DPI:%d isCapture:%d focus:%d\n", x, y, GetDPI(), capture ? 1 : 0, focus ? 1 : 0);
  // A call made while the window is a ball turns it back into the row without saving the mode, so
  // the stored view type is kept.
  if (config_.ViewType() == 1) SetViewMode(0, false);

  captureMode_ = capture;
  SetControlVisible("power_off", showPause);
  SetControlVisible("capture", showCapture);
  // The voice animation is stopped whenever it is hidden, so a hidden animation does not keep
  // playing.
  if (auto* gif = FindControl<kit::GifAnim>("voice_gif")) {
    gif->SetVisible(voice);
    if (voice) {
      gif->PlayGif();
    } else {
      gif->StopGif();
    }
  }
  // With no capture and no copied text, all four text buttons are hidden.
  const bool textButtons = capture || !currentText_.empty();
  for (const char* name : kTextButtons) SetControlVisible(name, textButtons);

  const int width = GetToolbarWidth();
  const int height = S(48);
  // Capture mode uses the caller's x and y without clamping. They become the stored position only
  // when they differ from it, so an unchanged position writes nothing.
  if (capture) {
    SetWindowPos(x, y, width, height, kit::SWP_NOACTIVATE | kit::SWP_SHOWWINDOW);
    SetTopmost(true);
    if (x != config_.PosX() || y != config_.PosY()) config_.SetPosition(x, y);
  } else {
    // Only one coordinate needs to be positive, so a point such as (0, 300) still counts as the
    // caller's point.
    if (x > 0 || y > 0) {
      selectionPoint_ = Point{x, y};
    } else if (!config_.EnableScratch()) {
      selectionPoint_ = cursor;
    } else {
      selectionPoint_ = selection_.SelectionPoint();
    }
    // Remembers the top-level window under the anchor as the window the text came from.
    sourceWindow_ = GetDesktop().windows->TopLevelAt(selectionPoint_);
    x = selectionPoint_.x;
    // The bar opens below the anchor, offset downward by S(16).
    y = selectionPoint_.y + S(16);

    // Horizontal limits use the monitor, the vertical one its work area.
    const MonitorInfo m = MonitorAt(Point{x, y});
    // The horizontal clamp works like this. With a right edge of 1920, a width of 300 and a margin
    // of 40, x = 1700 gives 1700 + 300 + 40 > 1920, so x becomes 1580. A point left of the monitor
    // moves a margin inside it.
    if (x < m.full.left) {
      x = m.full.left + S(12);
    } else if (x + width + S(40) > m.full.right) {
      x = m.full.right - width - S(40);
    }
    // A bar that would cross the work area's bottom is lifted to end a margin above it. The max
    // that follows runs after this lift, so the work area's top wins when the work area is shorter
    // than the bar.
    if (y + height + S(12) > m.work.bottom) y = m.work.bottom - height - S(12);
    y = std::max(y, m.work.top);

    SetTopmost(true);
    // With voice, only the size changes and the bar stays where it already is; the x and y
    // computed above are not used.
    if (voice) {
      SetWindowPos(0, 0, width, height, kit::SWP_NOMOVE | kit::SWP_NOACTIVATE);
    } else {
      SetWindowPos(x, y, width, height, kit::SWP_NOACTIVATE);
    }
  }

  // The toolbar never takes the focus (it is a no-activate window): the
  // program the user works in stays active, so "insert" goes back there.
  ShowWindow(true, false);
  NativeWidget()->update();
}

// Does nothing unless the row view (type 0) is active, so the ball keeps its square size.
void CMainWnd::FitToolbarWidth() {
  if (config_.ViewType() != 0) return;
  // The row's width follows what it shows (the busy animation is its last
  // item); the right edge stays on the monitor.
  const int width = GetToolbarWidth();
  const Rect r = GetWindowRect();
  const MonitorInfo m = MonitorAt(Point{r.left, r.top});
  // Only a visible bar that would overhang the right edge moves; it shifts left by the overhang
  // but never past the monitor's left edge. For example, with left 1700, width 300 and right edge
  // 1920, the bar moves to 1620. Otherwise only the size changes.
  if (IsVisible() && r.left + width > m.full.right) {
    SetWindowPos(std::max(m.full.left, m.full.right - width), r.top, width, S(48), kit::SWP_NOACTIVATE);
  } else {
    SetWindowPos(0, 0, width, S(48), kit::SWP_NOMOVE | kit::SWP_NOACTIVATE);
  }
}

// Adds the scaled fixed widths of the background container's visible children, one scaled child
// padding per gap between them, and the left and right insets. For example, three visible 32-wide
// buttons with padding 4 and insets of 8 sum 96 + 8 + 16 = 120 in unscaled units. Null or hidden
// children are skipped, and without the container a fixed default is returned.
int CMainWnd::GetToolbarWidth() {
  auto* bar = FindControl<kit::Container>("background");
  if (!bar) return S(220);
  int width = 0;
  int visible = 0;
  for (int i = 0; i < bar->GetCount(); ++i) {
    kit::Control* c = bar->GetItemAt(i);
    if (!c || !c->IsVisible()) continue;
    width += S(c->GetFixedWidth());
    ++visible;
  }
  const QMargins inset = bar->GetInset();
  if (visible > 1) width += S(bar->GetChildPadding()) * (visible - 1);
  return width + S(inset.left()) + S(inset.right());
}

// Mode 1 shows only the logo as a square ball; every other mode shows the row. save is passed on
// to the configuration. When expanding, save also resets the row's buttons.
void CMainWnd::SetViewMode(int mode, bool save) {
  config_.SetViewType(mode, save);
  if (mode == 1) {
    SetControlVisible("background", false);
    SetControlVisible("logo_only", true);
    if (auto* gif = FindControl<kit::GifAnim>("ball_loading_gif")) {
      // The ball shows its own loading animation while the window is busy.
      gif->SetVisible(IsBusy());
      if (IsBusy()) gif->PlayGif();
    }
    SetShadowVisible(false);
    const int side = S(48);
    // If save is false or the window is not yet shown, the ball goes to the stored position. A
    // saved collapse of a visible bar keeps its top-left corner and only shrinks.
    if (!save || !IsVisible()) {
      SetWindowPos(config_.PosX(), config_.PosY(), side, side, kit::SWP_NOACTIVATE);
    } else {
      SetWindowPos(0, 0, side, side, kit::SWP_NOMOVE | kit::SWP_NOACTIVATE);
    }
    ShowWindow(true, false);
    // The prompt menu is closed whenever the window becomes a ball.
    CloseChild(promptMenuWnd_);
  } else {
    SetControlVisible("background", true);
    SetControlVisible("logo_only", false);
    if (auto* gif = FindControl<kit::GifAnim>("ball_loading_gif")) {
      gif->StopGif();
      gif->SetVisible(false);
    }
    if (save) {
      // The user expanded the ball.
      SetControlVisible("power_off", false);
      SetControlVisible("capture", true);
      for (const char* name : kTextButtons) SetControlVisible(name, !currentText_.empty());
      // When copied text exists, the expanded row leaves capture mode, so it acts on that text.
      if (!currentText_.empty()) captureMode_ = false;
    }
    SetShadowVisible(true);
    const int width = GetToolbarWidth();
    const int height = S(48);
    // The anchor picks the monitor: the last selection point, or the cursor when that point is
    // (0,0), which counts as unset.
    const Point anchor =
        (selectionPoint_.x == 0 && selectionPoint_.y == 0) ? GetDesktop().input->CursorPos() : selectionPoint_;
    const MonitorInfo m = MonitorAt(anchor);
    const Rect r = GetWindowRect();
    // A bar that would overhang the monitor's right edge is moved left so that it ends at that
    // edge; otherwise only its size changes.
    if (r.left + width > m.full.right) {
      SetWindowPos(m.full.right - width, r.top, width, height, kit::SWP_NOACTIVATE);
    } else {
      SetWindowPos(0, 0, width, height, kit::SWP_NOMOVE | kit::SWP_NOACTIVATE);
    }
  }
  NativeWidget()->update();
}

// A press on the non-client area arms ncPressed_. The first release or move that follows disarms
// it, so each press leads to at most one click action or one drag-end save.
void CMainWnd::OnNcButtonDown() { ncPressed_ = true; }

void CMainWnd::OnNcButtonUp() {
  // The kit reports a release only for a press that never became a drag.
  if (!ncPressed_) return;
  ncPressed_ = false;
  // A click on the row does nothing here; only the ball expands.
  if (config_.ViewType() != 1) return;
  // A click on the ball: take the selection and open the toolbar.
  currentText_ = CopySelectedText(GetHWND());
  SetViewMode(0, true);
}

void CMainWnd::OnNcMouseMove() {
  // The first move after a press that became a drag: the drag is over.
  if (!ncPressed_) return;
  ncPressed_ = false;
  if (config_.ViewType() != 1) return;
  const Rect r = GetWindowRect();
  // The drop position becomes the stored ball position, and it is written only when it changed.
  if (r.left != config_.PosX() || r.top != config_.PosY()) config_.SetPosition(r.left, r.top);
}

// Run by the watch timer. It stores a visible ball's position when that position differs from the
// saved one. A window at kUnplacedPosition on both axes has not been placed yet and is skipped.
void CMainWnd::BallPositionCheck() {
  if (config_.ViewType() != 1 || !IsVisible()) return;
  const Rect r = GetWindowRect();
  if (r.left == kUnplacedPosition && r.top == kUnplacedPosition) return;
  if (r.left != config_.PosX() || r.top != config_.PosY()) config_.SetPosition(r.left, r.top);
}

void CMainWnd::HideToolbar() {
  // The copied text is cleared on every call, even when the bar then stays.
  currentText_.clear();
  // The bar stays when it is hidden, already a ball, busy, or a capture window is showing.
  // Otherwise it collapses into the ball when settings are applied and the ball is enabled, or
  // else it hides along with its prompt menu.
  if (!IsVisible() || config_.ViewType() == 1) return;
  if (IsBusy()) return;
  if (links_.capture.captureWindowVisible && links_.capture.captureWindowVisible()) return;
  if (config_.SettingsApplied() && config_.ShowBall()) {
    SetViewMode(1, false);
  } else {
    CloseChild(promptMenuWnd_);
    ShowWindow(false, false);
  }
}

// Tells the watch timer whether the bar must stay. It stays while a response window is open, while
// this window is the foreground window, while the cursor is over it, or while the settings,
// response or prompt-menu window is visible. A response flag whose window is gone or hidden is
// reset here, so it stops keeping the bar.
bool CMainWnd::ShouldKeepToolbar() {
  if (responseOpen_) {
    kit::WindowImplBase* r = Alive(responseWnd_);
    if (r && r->IsVisible()) return true;
    responseOpen_ = false;
    responseWnd_ = {};
  }
  // A zero id never counts as a match.
  if (GetDesktop().windows->GetForegroundWindow() == NativeId() && NativeId() != 0) return true;
  if (GetWindowRect().Contains(GetDesktop().input->CursorPos().x, GetDesktop().input->CursorPos().y)) return true;
  for (const ChildSlot* slot : {&settingsWnd_, &responseWnd_, &promptMenuWnd_}) {
    kit::WindowImplBase* w = Alive(*slot);
    if (w && w->IsVisible()) return true;
  }
  return false;
}

// Moves a child window next to the toolbar, within the work area of the monitor holding the
// toolbar's top-left corner. The child keeps its size and is made topmost.
void CMainWnd::PlaceNear(kit::WindowImplBase* child) {
  if (!child) return;
  const Rect t = GetWindowRect();
  const Rect c = child->GetWindowRect();
  const int w = c.Width();
  const int h = c.Height();
  const MonitorInfo m = MonitorAt(Point{t.left, t.top});
  int x = t.left;
  // The horizontal clamp works like this. With a work area of 0..1920, a child 600 wide, the
  // toolbar at 1500 and a margin of 12, 1500 + 600 + 12 > 1920, so x becomes 1308.
  if (x < m.work.left) {
    x = m.work.left + S(12);
  } else if (x + w + S(12) > m.work.right) {
    x = m.work.right - w - S(12);
  }
  x = std::max(x, m.work.left);  // wider than the work area: its left part shows
  // Below the toolbar, else above it; the size stays, so a window that fits
  // on neither side stays inside the work area from its top and, where
  // there is room, moves beside the toolbar rather than over it.
  const int gap = S(12);
  const ui::VerticalPlace v = ui::PlaceBesideToolbar(t, m.work, h, gap);
  int y = v.top;
  // When the place PlaceBesideToolbar found is shorter than the child, the child starts from its
  // chosen side and is clamped into the work area.
  if (v.height < h) {
    // std::max keeps the clamp's upper bound at or above its lower bound, as std::clamp requires,
    // even when the child is taller than the work area. In that case the child's top sits at the
    // work area's top.
    y = std::clamp(v.below ? v.top : t.top - gap - h, m.work.top, std::max(m.work.top, m.work.bottom - h));
    // A clamped child that overlaps the toolbar's rows moves to the toolbar's right, or else to
    // its left. When neither side has room, it stays over the toolbar.
    if (y < t.bottom && y + h > t.top) {
      if (t.right + gap + w <= m.work.right) {
        x = t.right + gap;
      } else if (t.left - gap - w >= m.work.left) {
        x = t.left - gap - w;
      }
    }
  }
  // SWP_NOSIZE keeps the child's own size, so the zero width and height passed here are not
  // applied.
  child->SetWindowPos(x, y, 0, 0, kit::SWP_NOSIZE | kit::SWP_NOACTIVATE);
  child->SetTopmost(true);
}

// Answers the selection host: true when the point lies in the visible toolbar or in a visible
// response, prompt menu or settings window. The welcome window is not checked.
bool CMainWnd::IsPointInOwnWindows(Point pt) const {
  if (IsVisible() && GetWindowRect().Contains(pt.x, pt.y)) return true;
  for (const ChildSlot* slot : {&responseWnd_, &promptMenuWnd_, &settingsWnd_}) {
    kit::WindowImplBase* w = Alive(*slot);
    if (w && w->IsVisible() && w->GetWindowRect().Contains(pt.x, pt.y)) return true;
  }
  return false;
}

// Mode 0 uses fixed dark colours and mode 1 fixed light colours. Any other mode takes its
// background, hover and border colours from skin palette entries 0, 1 and 6. Pictures come from
// the light folder only for mode 1, so every other mode uses the dark pictures.
void CMainWnd::OnSkinChanged(int mode) {
  const bool dark = mode == 0;
  const bool light = mode == 1;
  QColor background, border, hover;
  if (dark || light) {
    background = QColor::fromRgba(dark ? 0xFF1F2838 : 0xFFFFFFFF);
    border = QColor::fromRgba(dark ? 0xFF2E3947 : 0xFFE2E4E7);
    hover = QColor::fromRgba(dark ? 0xFF303948 : 0xFFF0F2F5);
  } else {
    background = QColor::fromRgba(skins_.PaletteColor(0));
    hover = QColor::fromRgba(skins_.PaletteColor(1));
    border = QColor::fromRgba(skins_.PaletteColor(6));
  }
  if (auto* bar = FindControl("background")) {
    bar->SetBkColor(background);
    bar->SetBorderColor(border);
  }
  for (const char* name : kHoverButtons) {
    if (auto* b = FindControl(name)) {
      b->SetHotBkColor(hover);
      b->SetPushedBkColor(hover);
    }
  }
  const std::string folder = light ? "images/light/" : "images/dark/";
  SetShadowImage(folder + "shadow.png");
  for (const ThemedButton& b : kThemedButtons) {
    if (auto* c = FindControl(b.name)) c->SetNormalImage("file='" + folder + b.picture + "' dest='4,4,28,28'");
  }
  if (auto* gif = FindControl<kit::GifAnim>("loading_gif")) gif->SetBkImage(folder + "loading.gif");
  if (auto* gif = FindControl<kit::GifAnim>("voice_gif")) gif->SetBkImage(folder + "voice.gif");
  NativeWidget()->update();
}

}  // namespace qv
