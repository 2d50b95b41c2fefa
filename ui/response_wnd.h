#pragma once
// CResponseWnd: the small window under the toolbar that shows an AI reply
// or a notice, grows while a streamed reply is appended, and offers insert,
// copy and close.
#include <string>

#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"
#include "ui/window_host.h"

namespace qv::ui {

// WM_RESPONSE_APPEND_TEXT appends its text; without a payload the window goes
// on with text it has not laid out yet.

// A reply window shows at most this many UTF-16 units (about 1 M
// characters); the rest is cut with a note. Copy copies what is shown.
constexpr size_t kMaxReplyUnits = size_t{1} << 20;
// Text goes into the field in pieces of at most this many units, one piece
// an event-loop turn, so the window answers input while a huge reply lands.
constexpr size_t kReplyPieceUnits = 4 * 1024;
inline constexpr char16_t kReplyCutNote[] = u"\n……（回复过长，其余部分未显示）";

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
  // Takes what still fits under kMaxReplyUnits (the note once it is full).
  std::u16string Admit(std::u16string_view text);
  // Lays out the next piece of the text waiting and asks for another turn.
  void AppendPending();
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
  size_t shownUnits_ = 0;   // admitted so far
  bool cut_ = false;        // the note has been admitted
  std::u16string pending_;  // admitted, not yet in the field
};

}  // namespace qv::ui
