#pragma once
// What the reply window, the prompt menu, the settings window and the
// welcome window need from the main controller. The controller implements
// this interface; tests use a recording fake. Every call happens on the UI
// thread.
#include <cstdint>
#include <string>

#include "platform/desktop/desktop_types.h"
#include "platform/kit/window_impl_base.h"

namespace qv::ui {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // --- toolbar --------------------------------------------------------
  // The toolbar's (main window's) screen rectangle, without its shadow.
  virtual Rect ToolbarRect() = 0;
  // The toolbar's DPI (96 = 100 %), for the gap between it and a child.
  virtual int ToolbarDpi() = 0;
  // Whether the main window is shown (toolbar or ball).
  virtual bool IsMainWindowVisible() = 0;
  // Clears the current text and hides the toolbar (or collapses it).
  virtual void HideToolbar() = 0;

  // --- reply window ---------------------------------------------------
  // The top-level window the current text came from (0 when none).
  virtual NativeWindow SourceWindow() = 0;
  // The reply window `handle` is gone; the controller clears its
  // "reply window open" flag when `handle` is the one it remembers.
  virtual void OnResponseClosed(WindowHandle handle) = 0;

  // --- actions --------------------------------------------------------
  virtual bool IsSignedIn() = 0;
  // True while an action or a voice recording runs.
  virtual bool IsBusy() = 0;
  virtual void SetBusy(bool on) = 0;
  // Shows a text (or notice) in a new reply window.
  virtual void ShowResponse(const std::u16string& text) = 0;
  // True when there is something to work on; otherwise the controller has
  // shown its own notice and switched busy off.
  virtual bool CheckInput() = 0;
  virtual std::u16string CurrentText() = 0;
  // The prompt to use when the recognised text of a picture arrives.
  virtual void SetPendingPrompt(const std::u16string& prompt) = 0;
  // The service requests.
  virtual void RequestChatReply(const std::u16string& text, const std::u16string& prompt) = 0;
  virtual int64_t RecogniseImage(const std::u16string& path, MessageOf<ServiceReply> resultMessage) = 0;

  // --- theme ------------------------------------------------------------
  // The theme the windows wear now: 0 dark, 1 light (or a hand-edited value).
  virtual int ResolvedTheme() = 0;

  // --- settings and welcome ------------------------------------------
  // Usage statistic through the account bridge (16 selection on, 17 off).
  virtual void ReportStat(int action) = 0;
  // Opens the settings window (at most one).
  virtual void OpenSettings() = 0;
  // Opens an address in the desktop's browser; the default uses xdg-open.
  virtual void OpenUrl(const std::string& url);
};

}  // namespace qv::ui
