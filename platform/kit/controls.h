#pragma once
// The control set the layouts use.
#include <QMovie>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/kit/control.h"

class QLineEdit;
class QTextBlock;
class QTextCursor;
class QTextEdit;

namespace qv::kit {

class Label : public Control {
 public:
  using Control::Control;
  std::string GetClass() const override { return "Label"; }
};

class Button : public Control {
 public:
  explicit Button(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Button"; }

 protected:
  bool IsClickable() const override { return true; }
};

// A picture button drawn inside a circle (the account picture).
class CircleButton : public Button {
 public:
  using Button::Button;
  std::string GetClass() const override { return "CircleButton"; }

 protected:
  void PaintStatusImage(class QPainter& p) override;
};

// A button with a selected state. Options of one group are exclusive within
// their window. The "switch_style" look draws a sliding switch.
class Option : public Button {
 public:
  using Button::Button;
  std::string GetClass() const override { return "Option"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  bool IsSelected() const { return selected_; }
  // Sends "selectchanged" when the state changes and notify is set.
  void Selected(bool selected, bool notify = true);
  const std::string& GetGroup() const { return group_; }
  void SetGroup(const std::string& group) { group_ = group; }
  void SetSelectedBkColor(const QColor& c);
  QColor GetSelectedBkColor() const { return selectedBkColor_; }
  void SetSelectedTextColor(const QColor& c);
  void SetSelectedImage(const std::string& desc);
  bool IsSwitchStyle() const { return switch_; }

 protected:
  void Activate() override;
  void PaintBackground(class QPainter& p) override;
  void PaintStatusImage(class QPainter& p) override;
  void PaintText(class QPainter& p) override;
  QColor EffectiveTextColor() const override;

 private:
  bool selected_ = false;
  bool switch_ = false;
  std::string group_;
  QColor selectedBkColor_ = Qt::transparent;
  QColor selectedTextColor_ = Qt::transparent;
  QColor switchOffColor_ = QColor::fromRgba(0xFFB6BABF);
  ImageSpec selectedImage_;
};

// A one-line text field (a real Qt editor inside the control's padding).
class Edit : public Control {
 public:
  explicit Edit(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Edit"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  std::u16string GetText() const override;
  void SetText(const std::u16string& text) override;
  using Control::SetText;
  void SetPasswordMode(bool on);
  bool IsPasswordMode() const;
  void SetPasswordChar(char16_t c);
  void SetMaxChar(int n);
  int GetMaxChar() const;
  void SetPlaceholder(const std::u16string& text);
  std::u16string GetPlaceholder() const;
  void SetReadOnly(bool on);
  void SetPlaceholderColor(const QColor& c);
  void SetFocus();
  QLineEdit* Editor() const { return edit_; }
  void OnColorsChanged() override { ApplyColors(); }
  void OnScaleChanged() override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void PaintText(class QPainter&) override {}

 private:
  void ApplyColors();
  bool eventFilter(QObject* o, QEvent* e) override;
  QRect EditorRect() const;
  QLineEdit* edit_;
  QMargins inset_;
  char16_t passwordChar_ = 0;
  QColor placeholderColor_ = QColor::fromRgba(0xFF8A8F97);
};

// A multi-line plain text field: read-only or editable, with a vertical
// scroll bar whose range the code can read.
//
// Streamed text (SetStreamWrap): a paragraph that grows at its end is laid
// out anew on every append, so appending a long paragraph piece by piece
// costs its length squared. With stream wrapping on, AppendText keeps the
// last paragraph cut at the start of its last visual line into a block of
// its own marked as a soft break, so an append lays out one short block.
// Greedy wrapping makes the finished lines the same as in the unbroken
// paragraph. Finished lines are gathered into blocks of a few lines (a line
// break inside one is a line separator), as the layout's cost per change
// grows with the blocks near the end. GetText and a copied selection read
// the text as appended: soft breaks left out, line separators as line
// breaks. A change of width or font joins the soft breaks again (the next
// append cuts anew). Meant for read-only text fed by AppendText; positions
// given to SetSel count each soft break as one character.
class RichEdit : public Control {
 public:
  explicit RichEdit(QWidget* parent = nullptr);
  std::string GetClass() const override { return "RichEdit"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  std::u16string GetText() const override;
  void SetText(const std::u16string& text) override;
  using Control::SetText;
  void AppendText(const std::u16string& text);
  void SetReadOnly(bool on);
  bool IsReadOnly() const;
  void SetMaxChar(int n) { maxChar_ = n; }
  // Caret: -1 places it at the end.
  void SetSel(int start, int end);
  void SetPlaceholder(const std::u16string& text);
  void SetPlaceholderColor(const QColor& c);
  void OnColorsChanged() override { ApplyColors(); }
  bool IsVScrollBarVisible() const;
  int GetScrollRange() const;  // maximum of the vertical scroll bar, 0 when all fits
  int GetScrollPos() const;
  void SetScrollPos(int pos);
  void EndDown();
  // Height of the text laid out at the current width, in pixels.
  int GetContentHeight() const;
  void SetFocus();
  QTextEdit* Editor() const { return edit_; }
  void OnScaleChanged() override;
  // Off by default. Turning it on also turns undo off for the text.
  void SetStreamWrap(bool on);
  bool IsStreamWrap() const { return streamWrap_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void PaintText(class QPainter&) override {}
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend class RichTextEditor;
  void ApplyColors();
  QRect EditorRect() const;
  void AppendWrapped(const QString& text);
  void CutLastBlock();
  // Joins the finished block b (of the given lines) to the block before it
  // when the two stay short: a soft break goes, a line break becomes a line
  // separator, which wraps and reads the same. Returns the characters
  // removed before b's start, or -1 when nothing was joined.
  int GroupWithPrevious(QTextCursor& c, const QTextBlock& b, int lines);
  void JoinSoftBreaks();
  bool SoftBreaksStale() const;
  void OnWrapGeometryChanged();
  // The text between two document positions, soft breaks left out.
  QString TextWithoutSoftBreaks(int from, int to) const;
  QTextEdit* edit_;
  bool streamWrap_ = false;
  bool softBreaks_ = false;   // the document holds at least one soft break
  bool fontChanged_ = false;  // since the soft breaks were cut
  bool joinQueued_ = false;
  double cutWidth_ = 0;  // text width the soft breaks were cut at
  QMargins inset_;
  QColor placeholderColor_ = QColor::fromRgba(0xFF8A8F97);
  bool wantTab_ = true;
  int maxChar_ = 0;
  bool wantReturn_ = true;
};

// A key-combination field: the pressed key's virtual-key code and the
// modifier flags Shift 1, Ctrl 2, Alt 4.
class HotKey : public Control {
 public:
  explicit HotKey(QWidget* parent = nullptr);
  std::string GetClass() const override { return "HotKey"; }
  void SetHotKey(uint32_t vkey, uint32_t flags);
  uint32_t GetVKey() const { return vkey_; }
  uint32_t GetFlags() const { return flags_; }
  // "Ctrl + Alt + Q" style text of the current combination.
  static std::u16string KeyText(uint32_t vkey, uint32_t flags);

 protected:
  bool IsClickable() const override { return true; }
  void Activate() override;
  void keyPressEvent(class QKeyEvent* e) override;
  void focusInEvent(class QFocusEvent* e) override;
  void focusOutEvent(class QFocusEvent* e) override;
  void PaintBackground(class QPainter& p) override;

 private:
  uint32_t vkey_ = 0;
  uint32_t flags_ = 0;
};

// An animated picture (GIF) that plays and stops on request.
class GifAnim : public Control {
 public:
  explicit GifAnim(QWidget* parent = nullptr);
  ~GifAnim() override;
  std::string GetClass() const override { return "GifAnim"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void SetBkImage(const std::string& file);
  void PlayGif();
  void StopGif();
  bool IsPlaying() const;

 protected:
  void PaintBackground(class QPainter& p) override;

 private:
  void Load();
  std::string file_;
  QMovie* movie_ = nullptr;
  bool autoPlay_ = false;
};

// A browser engine's view, as the web-browser control drives it. A module
// built with an engine (Qt WebEngine) installs a factory; without one the
// control shows the address instead.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual QWidget* Widget() = 0;
  virtual void Load(const std::string& url) = 0;
  // The view calls this with every address it arrives at (redirects too).
  std::function<void(const std::string&)> onUrlChanged;
};
using WebViewFactory = std::function<std::unique_ptr<WebView>(QWidget* parent)>;

// Hosts a web page.
class WebBrowser : public Control {
 public:
  explicit WebBrowser(QWidget* parent = nullptr);
  ~WebBrowser() override;
  std::string GetClass() const override { return "WebBrowser"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;
  virtual void Navigate(const std::string& url);
  // The address last asked for or arrived at.
  const std::string& GetUrl() const { return url_; }
  // Called with every address the page goes to (sign-in redirects).
  void SetNavigateCallback(std::function<void(const std::string&)> cb) { onNavigate_ = std::move(cb); }
  static void SetViewFactory(WebViewFactory factory);
  static bool HasEngine();

 protected:
  void PaintText(class QPainter& p) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Arrived(const std::string& url);
  std::string url_;
  std::function<void(const std::string&)> onNavigate_;
  std::unique_ptr<WebView> view_;
};

}  // namespace qv::kit
