#pragma once
// The base of every window of the program: a frameless top-level window
// built from a layout of the skin, with a handle that takes posted messages
// and numbered timers (platform/core/messages.h), notifications from its
// controls, key handling and a final step in which it may delete itself.
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class QTimer;

#include "base/geometry.h"
#include "platform/core/messages.h"
#include "platform/kit/container.h"
#include "platform/kit/control.h"
#include "platform/kit/controls.h"

class QWidget;

namespace qv::kit {

// Window styles, with the values of the original design.
enum : uint32_t {
  WS_POPUP = 0x80000000u,
  WS_VISIBLE = 0x10000000u,
  WS_BORDER = 0x00800000u,
  WS_SYSMENU = 0x00080000u,
  WS_EX_TOPMOST = 0x00000008u,
  WS_EX_TOOLWINDOW = 0x00000080u,
  WS_EX_NOACTIVATE = 0x08000000u,
};

// Flags of SetWindowPos.
enum : uint32_t {
  SWP_NOSIZE = 0x0001,
  SWP_NOMOVE = 0x0002,
  SWP_NOACTIVATE = 0x0010,
  SWP_SHOWWINDOW = 0x0040,
  SWP_HIDEWINDOW = 0x0080,
};

// Virtual-key codes the kit reports (the program keeps the original numbers).
enum : uint32_t {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
};

// The system close command (the window manager's close button).
enum : uint32_t { SC_CLOSE = 0xF060 };

// A notification from a control: "click", "selectchanged", "return",
// "textchanged".
struct TNotifyUI {
  std::string sType;
  Control* pSender = nullptr;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
  std::string Name() const { return pSender ? pSender->GetName() : std::string(); }
};

class NativeWindow;
class Dispatcher;

class WindowImplBase : public qv::MessageSink {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  virtual std::string GetWindowClassName() const = 0;
  // The layout file in the skin, e.g. "main.xml".
  virtual std::string GetSkinFile() const = 0;

  // Makes the native window, builds the layout (a missing skin or layout
  // leaves it empty), registers the handle, runs InitWindow and shows the
  // window when WS_VISIBLE is given. The layout's size, when it has one,
  // wins over cx, cy (scaled by the DPI). Returns the handle.
  WindowHandle Create(WindowHandle parent, const std::u16string& title, uint32_t style, uint32_t exStyle, int x, int y,
                      int cx, int cy);
  WindowHandle GetHWND() const { return hwnd_; }
  // False once the window is destroyed (or before Create).
  bool IsAlive() const { return widget_ != nullptr; }

  virtual void InitWindow() {}
  // After the native window is gone and the handle unregistered; the
  // window may delete itself here.
  virtual void OnFinalMessage() {}
  // Every posted message and every timer (WM_TIMER, wParam = id) arrives
  // here on the UI thread. True when handled.
  virtual bool HandleCustomMessage(qv::Message& msg);
  virtual void Notify(TNotifyUI& msg);
  // A key pressed in the window. The default closes the window on Escape.
  virtual bool OnKeyDown(uint32_t vkey, uint32_t modifiers);
  // Controls of tags the kit does not know ("CalDavItem"); nullptr when
  // this window does not know the tag either.
  virtual Control* CreateControl(const std::string& tag);

  // Asks the window to close (posts WM_CLOSE).
  void Close();
  // Destroys the window now (what WM_CLOSE does when not handled).
  void DestroyWindow();

  void ShowWindow(bool show = true, bool takeFocus = true);
  bool IsVisible() const;
  // Screen pixels; the rectangle is the window's own, without its shadow.
  void SetWindowPos(int x, int y, int cx, int cy, uint32_t flags = SWP_NOACTIVATE);
  Rect GetWindowRect() const;
  void CenterWindow();
  void SetTopmost(bool topmost);
  uint32_t GetStyle() const { return style_; }
  uint32_t GetExStyle() const { return exStyle_; }
  void SetExStyle(uint32_t exStyle);
  void BringToForeground();
  bool HasFocus() const;
  // Brings the window forward with the keyboard focus, asking again every
  // intervalMs while it has not got it, `tries` times in all. Returns at
  // once: the window manager grants activation asynchronously (and a window
  // is activated only once it is mapped), so waiting on the UI thread would
  // only freeze it without ever seeing the focus arrive.
  void ActivateWithRetries(int tries, int intervalMs);

  Control* FindControl(const std::string& name) const;
  template <class T>
  T* FindControl(const std::string& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  Container* GetRoot() const { return root_; }
  // Size and minimum size the layout file gives (96 DPI), empty when none.
  QSize GetInitSize() const { return initSize_; }
  QSize GetMinInfo() const { return minSize_; }

  // DPI of this window; sizes of the layout are scaled by S(n).
  void SetDPI(int dpi);
  int GetDPI() const { return dpi_; }
  int ScalePercent() const { return scale_; }
  int S(int n) const;

  // The window's drop shadow (translucent windows only).
  void SetShadowVisible(bool visible);
  bool IsShadowVisible() const { return shadowVisible_; }
  void SetShadowImage(const std::string& file);
  const std::string& GetShadowImage() const { return shadowImage_; }

  QWidget* NativeWidget() const;
  // Whether the window is drawn translucent with rounded corners (a
  // compositing manager runs); otherwise opaque and square.
  bool IsTranslucent() const { return translucent_; }
  QPoint ContentOrigin() const;

  // MessageSink: any thread; the message reaches HandleCustomMessage on the
  // UI thread.
  void Deliver(qv::Message msg) override;
  void StartTimer(uint32_t id, uint32_t elapseMs) override;
  void StopTimer(uint32_t id) override;

  // Kit internals.
  static WindowImplBase* FromWidget(QWidget* w);
  void SendNotify(Control* sender, const std::string& type, intptr_t wParam, intptr_t lParam);
  void DispatchMessage(qv::Message& msg);
  void OnTimerEvent(int qtTimerId);
  bool ApplyWindowAttribute(const std::string& name, const std::string& value);
  bool InCaption(QPoint local) const;
  int ShadowMargin() const;
  QColor OpaqueFill() const;

 private:
  void BuildLayout();
  void ApplyWindowFlags();
  void UpdateGeometry(const QRect& content);
  void NotePositionRequest();
  void RecomputeOpaqueFill();

  WindowHandle hwnd_ = 0;
  WindowHandle parent_ = 0;
  uint32_t style_ = 0;
  uint32_t exStyle_ = 0;
  NativeWindow* widget_ = nullptr;
  // The top-left corner last asked of the window system and when, until
  // the server shows the window there (see GetWindowRect).
  mutable std::optional<QPoint> requestedPos_;
  int64_t requestedAtMs_ = 0;
  Dispatcher* dispatcher_ = nullptr;
  Container* root_ = nullptr;
  std::map<uint32_t, int> timers_;  // our id -> Qt timer id
  int dpi_ = 96;
  int scale_ = 100;
  bool translucent_ = false;
  QSize initSize_;
  QSize minSize_;
  bool captionAll_ = false;
  int captionHeight_ = 0;
  std::string shadowImage_;
  int shadowSize_ = 0;
  QMargins shadowCorner_;
  bool shadowVisible_ = true;
  bool destroyed_ = false;
  QPointer<QTimer> activation_;
  int activationTriesLeft_ = 0;
};

// Process-wide DPI that new windows start with (96 until set).
void SetDefaultDPI(int dpi);
int GetDefaultDPI();
// S(n) for a DPI: MulDiv(n, P, 100) with P = MulDiv(dpi, 100, 96).
int ScaleForDpi(int n, int dpi);
int MulDiv(int number, int numerator, int denominator);

// The shared rule for WM_DPICHANGED: a change that comes within a second
// (or with the clock gone back) of the last one a window of the same class
// took is left alone. True when the window should take it; records the time.
bool AcceptDpiChange(const std::string& windowClass, int64_t nowSeconds);

// The skin and language (see skin.h); the message loop.
bool LoadSkinArchive();
void SetLanguage(const std::string& name);
int RunMessageLoop();
void PostQuitMessage(int code);

}  // namespace qv::kit
