#pragma once
// CResponseWnd: the small window under the toolbar that shows an AI reply
// or a notice, grows while a streamed reply is appended, and offers insert,
// copy and close.
#include <string>

#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"
#include "ui/window_host.h"

namespace qv::ui {

// wParam 0; payload std::u16string (PostPayload): text to append.
constexpr uint32_t WM_RESPONSE_APPEND_TEXT = 7024;

class CResponseWnd : public kit::WindowImplBase, public kit::CSkinObserver {
 public:
  explicit CResponseWnd(WindowHost& host);
  ~CResponseWnd() override;

  // Makes the window (title "Quorvane", tool window, hidden) at the DPI,
  // sizes it to the text and puts it under the toolbar. The controller then
  // remembers the handle, places it with PlaceNear and calls ShowAndActivate.
  WindowHandle Open(const std::u16string& text, int dpi = kit::GetDefaultDPI());

  // Replaces the text and sizes the window to it.
  void SetResponseText(const std::u16string& text);
  std::u16string GetResponseText() const;

  std::string GetWindowClassName() const override { return "ResponseWnd"; }
  std::string GetSkinFile() const override { return "response.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  bool OnKeyDown(uint32_t vkey, uint32_t modifiers) override;
  void OnSkinChanged(int mode) override;

  // The buttons' actions (also reached by clicks).
  void Copy();
  void Insert();

 private:
  bool HandleTranslateStreamResponse(Message& msg);
  void AppendStreamText(const std::u16string& text);
  void CloseSelf();

  WindowHost& host_;
  kit::Control* background_ = nullptr;
  kit::Control* bodyView_ = nullptr;
  kit::Control* toolbarView_ = nullptr;
  kit::Control* close_ = nullptr;
  kit::Control* copy_ = nullptr;
  kit::Control* inject_ = nullptr;
  kit::Control* tips_ = nullptr;
  kit::RichEdit* text_ = nullptr;
};

}  // namespace qv::ui
