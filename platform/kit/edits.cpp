// Text fields: one-line edit, multi-line plain text, key-combination field.
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/utf.h"
#include "platform/kit/controls.h"
#include "platform/kit/hotkey_keys.h"
#include "platform/kit/native_window.h"
#include "platform/kit/window_impl_base.h"

namespace qv::kit {

namespace {
void StyleEditor(QWidget* editor, const QColor& text, const QColor& placeholder) {
  QPalette pal = editor->palette();
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::PlaceholderText, placeholder);
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Window, Qt::transparent);
  pal.setColor(QPalette::Highlight, QColor(0x3A, 0x7B, 0xFF));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  editor->setPalette(pal);
}
}  // namespace

// --- Edit -----------------------------------------------------------------

Edit::Edit(QWidget* parent) : Control(parent), edit_(new QLineEdit(this)) {
  edit_->setFrame(false);
  edit_->setAttribute(Qt::WA_TranslucentBackground);
  edit_->setAutoFillBackground(false);
  // Only the user's edits notify; text set by code does not.
  QObject::connect(edit_, &QLineEdit::textEdited, this, [this] { SendNotify("textchanged"); });
  QObject::connect(edit_, &QLineEdit::returnPressed, this, [this] { SendNotify("return"); });
  setFocusProxy(edit_);
  edit_->installEventFilter(this);
  ApplyColors();
}

QRect Edit::EditorRect() const {
  return TextRect().adjusted(S(inset_.left()), S(inset_.top()), -S(inset_.right()), -S(inset_.bottom()));
}

bool Edit::eventFilter(QObject* o, QEvent* e) {
  if (o == edit_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    SetStateBit(kFocused, e->type() == QEvent::FocusIn);
  return Control::eventFilter(o, e);
}

bool Edit::SetAttribute(const std::string& name, const std::string& value) {
  QColor c;
  if (name == "password") {
    SetPasswordMode(ParseBool(value));
  } else if (name == "passwordchar") {
    const std::u16string u = Utf8ToUtf16(value);
    if (!u.empty()) SetPasswordChar(u[0]);
  } else if (name == "maxchar") {
    if (int n; IntAttr(name, value, &n)) SetMaxChar(n);
  } else if (name == "tipvalue" || name == "placeholder") {
    SetPlaceholder(Utf8ToUtf16(value));
  } else if (name == "tipvaluecolor") {
    if (ParseColor(value, &c)) placeholderColor_ = c;
    ApplyColors();
  } else if (name == "readonly") {
    SetReadOnly(ParseBool(value));
  } else if (name == "text") {
    SetText(Utf8ToUtf16(value));
  } else if (name == "inset") {
    int v[4];
    if (ParseFour(value, v)) inset_ = QMargins(v[0], v[1], v[2], v[3]);
    ApplyColors();
  } else {
    const bool known = Control::SetAttribute(name, value);
    if (name == "textcolor" || name == "textpadding" || name == "align") ApplyColors();
    return known;
  }
  return true;
}

std::u16string Edit::GetText() const { return edit_->text().toStdU16String(); }
void Edit::SetText(const std::u16string& text) { edit_->setText(QString::fromStdU16String(text)); }
void Edit::SetPasswordMode(bool on) { edit_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); }
bool Edit::IsPasswordMode() const { return edit_->echoMode() == QLineEdit::Password; }
void Edit::SetPasswordChar(char16_t c) {
  passwordChar_ = c;
  edit_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(static_cast<int>(c)));
}
void Edit::SetMaxChar(int n) { edit_->setMaxLength(n > 0 ? n : 32767); }
int Edit::GetMaxChar() const { return edit_->maxLength(); }
void Edit::SetPlaceholder(const std::u16string& text) { edit_->setPlaceholderText(QString::fromStdU16String(text)); }
std::u16string Edit::GetPlaceholder() const { return edit_->placeholderText().toStdU16String(); }
void Edit::SetReadOnly(bool on) { edit_->setReadOnly(on); }
void Edit::SetPlaceholderColor(const QColor& c) {
  placeholderColor_ = c;
  ApplyColors();
}
void Edit::SetFocus() { edit_->setFocus(Qt::OtherFocusReason); }

void Edit::ApplyColors() {
  StyleEditor(edit_, GetTextColor(), placeholderColor_);
  edit_->setAlignment(static_cast<Qt::Alignment>(TextAlignFlags()));
  edit_->setGeometry(EditorRect());
}

void Edit::OnScaleChanged() {
  Control::OnScaleChanged();
  edit_->setFont(ScaledFont());
  edit_->setGeometry(EditorRect());
}

void Edit::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  edit_->setGeometry(EditorRect());
}

// --- RichEdit -------------------------------------------------------------

namespace {
// Block format property of a block that continues the previous one: the
// break before it is a soft wrap, not a line break of the text.
constexpr int kSoftBreakProperty = QTextFormat::UserProperty + 0x5B;

bool IsSoftBreak(const QTextBlock& b) { return b.blockFormat().boolProperty(kSoftBreakProperty); }

// Finished lines are kept in blocks of up to this many lines: the layout
// walks every block back to its last checkpoint (about 2000 pixels up) on
// each change, so few blocks keep an append cheap, while joining a line to
// a block lays that block out again.
constexpr int kGroupLines = 16;

bool IsHardBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; }
}  // namespace

// The field's editor: copies and drags a selection as the text without
// soft breaks, and tells the field when the wrap width or font changes.
class RichTextEditor : public QTextEdit {
 public:
  explicit RichTextEditor(RichEdit* owner) : QTextEdit(owner), owner_(owner) {}

 protected:
  QMimeData* createMimeDataFromSelection() const override {
    if (!owner_->streamWrap_) return QTextEdit::createMimeDataFromSelection();
    const QTextCursor c = textCursor();
    auto* data = new QMimeData;
    data->setText(owner_->TextWithoutSoftBreaks(c.selectionStart(), c.selectionEnd()));
    return data;
  }
  void resizeEvent(QResizeEvent* e) override {
    QTextEdit::resizeEvent(e);
    if (e->size().width() != e->oldSize().width()) owner_->OnWrapGeometryChanged();
  }
  void changeEvent(QEvent* e) override {
    QTextEdit::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
      owner_->fontChanged_ = true;
      owner_->OnWrapGeometryChanged();
    }
  }

 private:
  RichEdit* owner_;
};

RichEdit::RichEdit(QWidget* parent) : Control(parent), edit_(new RichTextEditor(this)) {
  edit_->setFrameShape(QFrame::NoFrame);
  edit_->setAcceptRichText(false);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit_->viewport()->setAutoFillBackground(false);
  edit_->setAutoFillBackground(false);
  edit_->document()->setDocumentMargin(0);
  edit_->installEventFilter(this);
  QObject::connect(edit_, &QTextEdit::textChanged, this, [this] {
    if (maxChar_ > 0 && edit_->document()->characterCount() - 1 > maxChar_) {
      QString t = edit_->toPlainText().left(maxChar_);
      const QSignalBlocker block(edit_);
      edit_->setPlainText(t);
      edit_->moveCursor(QTextCursor::End);
    }
    SendNotify("textchanged");
  });
  setFocusProxy(edit_);
  ApplyColors();
}

bool RichEdit::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "readonly") {
    SetReadOnly(ParseBool(value));
  } else if (name == "vscrollbar") {
    edit_->setVerticalScrollBarPolicy(ParseBool(value) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  } else if (name == "multiline") {
    // Single-line fields neither wrap nor scroll vertically.
    const bool multi = ParseBool(value);
    edit_->setLineWrapMode(multi ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    if (!multi) {
      wantReturn_ = false;
      edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
  } else if (name == "wanttab") {
    wantTab_ = ParseBool(value);
    edit_->setTabChangesFocus(!wantTab_);
  } else if (name == "autovscroll") {
    // The view follows appended text through EndDown; nothing to set.
  } else if (name == "tipvaluecolor") {
    QColor c;
    if (ParseColor(value, &c)) placeholderColor_ = c;
    ApplyColors();
  } else if (name == "inset") {
    int v[4];
    if (ParseFour(value, v)) inset_ = QMargins(v[0], v[1], v[2], v[3]);
    ApplyColors();
  } else if (name == "wantreturn") {
    wantReturn_ = ParseBool(value);
  } else if (name == "maxchar") {
    IntAttr(name, value, &maxChar_);
  } else if (name == "tipvalue" || name == "placeholder") {
    SetPlaceholder(Utf8ToUtf16(value));
  } else if (name == "rich") {
    // Always plain text: pasted markup stays text.
  } else if (name == "text") {
    SetText(Utf8ToUtf16(value));
  } else {
    const bool known = Control::SetAttribute(name, value);
    if (name == "textcolor" || name == "textpadding") ApplyColors();
    return known;
  }
  return true;
}

std::u16string RichEdit::GetText() const {
  if (!softBreaks_) return edit_->toPlainText().toStdU16String();
  return TextWithoutSoftBreaks(0, edit_->document()->characterCount() - 1).toStdU16String();
}

QString RichEdit::TextWithoutSoftBreaks(int from, int to) const {
  // toPlainText has one character for every document position, so soft
  // breaks are cut out of it by position.
  const QString all = edit_->toPlainText();
  from = std::clamp(from, 0, static_cast<int>(all.size()));
  to = std::clamp(to, from, static_cast<int>(all.size()));
  QString out;
  out.reserve(to - from);
  int next = from;
  for (QTextBlock b = edit_->document()->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
    const int sep = b.position() - 1;
    if (sep < from || !IsSoftBreak(b)) continue;
    out += QStringView(all).mid(next, sep - next);
    next = sep + 1;
  }
  out += QStringView(all).mid(next, to - next);
  return out;
}

// Text set by code neither notifies nor passes the maximum length.
void RichEdit::SetText(const std::u16string& text) {
  QString t = QString::fromStdU16String(text);
  if (maxChar_ > 0 && t.size() > maxChar_) t.truncate(maxChar_);
  const QSignalBlocker block(edit_);
  edit_->setPlainText(t);
  softBreaks_ = false;
  fontChanged_ = false;
  edit_->viewport()->update();
}

void RichEdit::AppendText(const std::u16string& text) {
  QString t = QString::fromStdU16String(text);
  if (maxChar_ > 0) t.truncate(std::max(0, maxChar_ - (edit_->document()->characterCount() - 1)));
  if (t.isEmpty()) return;
  const QSignalBlocker block(edit_);
  if (streamWrap_) {
    AppendWrapped(t);
  } else {
    QTextCursor c(edit_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(t);
  }
  edit_->viewport()->update();
}

void RichEdit::SetStreamWrap(bool on) {
  if (!on) JoinSoftBreaks();
  streamWrap_ = on;
  edit_->setUndoRedoEnabled(!on);
}

void RichEdit::AppendWrapped(const QString& text) {
  QTextDocument* doc = edit_->document();
  QTextCursor c(doc);
  // A line break starts a plain block: inserted as text it would take the
  // format of the block it ends, soft mark included.
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsHardBreak(text[i])) continue;
    if (i > start) {
      // Inside an edit the cursor skips measuring its x for every move; the
      // text is laid out when the edit ends.
      c.beginEditBlock();
      c.movePosition(QTextCursor::End);
      c.insertText(text.mid(start, i - start));
      c.endEditBlock();
    }
    if (i < text.size()) {
      c.movePosition(QTextCursor::End);
      QTextBlockFormat plain = c.blockFormat();
      plain.clearProperty(kSoftBreakProperty);
      plain.clearProperty(QTextFormat::LayoutDirection);
      c.insertBlock(plain);
      const QTextBlock ended = c.block().previous();
      if (ended.layout()) {
        QTextCursor g(doc);
        g.beginEditBlock();
        GroupWithPrevious(g, ended, ended.layout()->lineCount());
        g.endEditBlock();
      }
    }
    start = i + 1;
  }
  // A resize met while the text went in (the scroll bar came or went)
  // leaves cuts made at another width: the text must wrap as one paragraph
  // before the scroll range is read.
  if (SoftBreaksStale()) JoinSoftBreaks();
  CutLastBlock();
}

int RichEdit::GroupWithPrevious(QTextCursor& c, const QTextBlock& b, int lines) {
  const QTextBlock prev = b.previous();
  // Text not laid out yet (a field not shown) has no lines to count.
  if (lines <= 0 || !prev.isValid() || !prev.layout() || prev.layout()->lineCount() <= 0 ||
      prev.layout()->lineCount() + lines > kGroupLines)
    return -1;
  const bool soft = IsSoftBreak(b);
  // A paragraph keeps its own direction only in a block of its own.
  if (!soft && b.textDirection() != prev.textDirection()) return -1;
  const QTextBlockFormat head = prev.blockFormat();
  c.setPosition(b.position() - 1);
  c.deleteChar();
  if (!soft) c.insertText(QString(QChar::LineSeparator));
  c.setBlockFormat(head);
  return soft ? 1 : 0;
}

void RichEdit::CutLastBlock() {
  QTextDocument* doc = edit_->document();
  const QTextBlock last = doc->lastBlock();
  const QTextLayout* layout = last.layout();
  if (!layout || layout->lineCount() < 2) return;
  const int start = layout->lineAt(layout->lineCount() - 1).textStart();
  if (start <= 0) return;
  const int lastPos = last.position();
  // After a forced line break the cut would add an empty line.
  if (doc->characterAt(lastPos + start - 1) == QChar::LineSeparator) return;
  QTextBlockFormat soft = last.blockFormat();
  soft.setProperty(kSoftBreakProperty, true);
  // The paragraph's direction holds for its continuation, whatever its own
  // first letter is.
  if (last.textDirection() == Qt::RightToLeft) soft.setLayoutDirection(Qt::RightToLeft);
  // One edit: the finished lines join the block before them and the last
  // line becomes a block of its own in one layout pass.
  QTextCursor c(doc);
  c.beginEditBlock();
  const int removed = GroupWithPrevious(c, last, layout->lineCount() - 1);
  c.setPosition(lastPos + start - std::max(removed, 0));
  c.insertBlock(soft);
  c.endEditBlock();
  if (!softBreaks_) {
    cutWidth_ = doc->pageSize().width();
    fontChanged_ = false;
  }
  softBreaks_ = true;
}

bool RichEdit::SoftBreaksStale() const {
  return softBreaks_ && (fontChanged_ || edit_->document()->pageSize().width() != cutWidth_);
}

void RichEdit::JoinSoftBreaks() {
  if (!softBreaks_) return;
  QTextDocument* doc = edit_->document();
  std::vector<int> seps;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    if (IsSoftBreak(b)) seps.push_back(b.position() - 1);
  const QSignalBlocker block(edit_);
  // One edit: the document is laid out once, after the last join.
  QTextCursor c(doc);
  c.beginEditBlock();
  for (auto it = seps.rbegin(); it != seps.rend(); ++it) {
    c.setPosition(*it);
    const QTextBlockFormat head = c.blockFormat();
    c.deleteChar();
    c.setBlockFormat(head);
  }
  c.endEditBlock();
  softBreaks_ = false;
  fontChanged_ = false;
}

void RichEdit::OnWrapGeometryChanged() {
  // Resizes also come while the document is being changed (the scroll bar
  // shows or hides): the join waits for the event loop, or for the next
  // append, whichever comes first.
  if (!softBreaks_ || joinQueued_) return;
  joinQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    joinQueued_ = false;
    if (SoftBreaksStale()) JoinSoftBreaks();
  });
}

void RichEdit::SetReadOnly(bool on) {
  edit_->setReadOnly(on);
  edit_->setTextInteractionFlags(on ? Qt::TextSelectableByMouse : Qt::TextEditorInteraction);
}
bool RichEdit::IsReadOnly() const { return edit_->isReadOnly(); }

void RichEdit::SetSel(int start, int end) {
  QTextCursor c = edit_->textCursor();
  const int len = edit_->document()->characterCount() - 1;
  if (start < 0 || start > len) start = len;
  if (end < 0 || end > len) end = len;
  c.setPosition(start);
  c.setPosition(end, QTextCursor::KeepAnchor);
  edit_->setTextCursor(c);
}

void RichEdit::SetPlaceholder(const std::u16string& text) {
  edit_->setPlaceholderText(QString::fromStdU16String(text));
}
void RichEdit::SetPlaceholderColor(const QColor& c) {
  placeholderColor_ = c;
  ApplyColors();
}
bool RichEdit::IsVScrollBarVisible() const {
  return edit_->verticalScrollBar()->maximum() > 0 && edit_->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}
int RichEdit::GetScrollRange() const { return edit_->verticalScrollBar()->maximum(); }
int RichEdit::GetScrollPos() const { return edit_->verticalScrollBar()->value(); }
void RichEdit::SetScrollPos(int pos) { edit_->verticalScrollBar()->setValue(pos); }
void RichEdit::EndDown() { edit_->verticalScrollBar()->setValue(edit_->verticalScrollBar()->maximum()); }

int RichEdit::GetContentHeight() const {
  QTextDocument* d = edit_->document();
  d->setTextWidth(edit_->viewport()->width() > 0 ? edit_->viewport()->width() : TextRect().width());
  return static_cast<int>(std::ceil(d->size().height()));
}

void RichEdit::SetFocus() { edit_->setFocus(Qt::OtherFocusReason); }

QRect RichEdit::EditorRect() const {
  return TextRect().adjusted(S(inset_.left()), S(inset_.top()), -S(inset_.right()), -S(inset_.bottom()));
}

void RichEdit::ApplyColors() {
  StyleEditor(edit_, GetTextColor(), placeholderColor_);
  StyleEditor(edit_->viewport(), GetTextColor(), placeholderColor_);
  edit_->setGeometry(EditorRect());
}

void RichEdit::OnScaleChanged() {
  Control::OnScaleChanged();
  edit_->setFont(ScaledFont());
  edit_->setGeometry(EditorRect());
}

void RichEdit::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  edit_->setGeometry(EditorRect());
}

bool RichEdit::eventFilter(QObject* o, QEvent* e) {
  if (o == edit_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    SetStateBit(kFocused, e->type() == QEvent::FocusIn);
  if (o == edit_ && e->type() == QEvent::KeyPress && !wantTab_ && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab)
    return false;  // moves the focus on
  if (o == edit_ && e->type() == QEvent::KeyPress && !wantReturn_) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !(k->modifiers() & Qt::ShiftModifier)) {
      SendNotify("return");
      return true;
    }
  }
  return Control::eventFilter(o, e);
}

// --- HotKey ---------------------------------------------------------------

HotKey::HotKey(QWidget* parent) : Control(parent) {
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

void HotKey::SetHotKey(uint32_t vkey, uint32_t flags) {
  vkey_ = vkey;
  flags_ = flags & 7;
  Control::SetText(KeyText(vkey_, flags_));
}

std::u16string HotKey::KeyText(uint32_t vkey, uint32_t flags) {
  if (vkey == 0) return u"无";
  QString t;
  if (flags & 2) t += QStringLiteral("Ctrl + ");
  if (flags & 1) t += QStringLiteral("Shift + ");
  if (flags & 4) t += QStringLiteral("Alt + ");
  if ((vkey >= 0x30 && vkey <= 0x39) || (vkey >= 0x41 && vkey <= 0x5A))
    t += QChar(static_cast<char16_t>(vkey));
  else if (vkey >= 0x70 && vkey <= 0x87)
    t += QStringLiteral("F%1").arg(vkey - 0x6F);
  else {
    static const std::pair<uint32_t, const char*> names[] = {
        {0x08, "Backspace"}, {0x09, "Tab"},    {0x0D, "Enter"},   {0x13, "Pause"},     {0x14, "Caps Lock"},
        {0x1B, "Esc"},       {0x20, "Space"},  {0x21, "Page Up"}, {0x22, "Page Down"}, {0x23, "End"},
        {0x24, "Home"},      {0x25, "Left"},   {0x26, "Up"},      {0x27, "Right"},     {0x28, "Down"},
        {0x2C, "Print"},     {0x2D, "Insert"}, {0x2E, "Delete"},  {0xBA, ";"},         {0xBB, "="},
        {0xBC, ","},         {0xBD, "-"},      {0xBE, "."},       {0xBF, "/"},         {0xC0, "`"},
        {0xDB, "["},         {0xDC, "\\"},     {0xDD, "]"},       {0xDE, "'"}};
    QString n = QStringLiteral("0x%1").arg(vkey, 2, 16, QLatin1Char('0'));
    for (const auto& [vk, name] : names)
      if (vk == vkey) n = QString::fromLatin1(name);
    t += n;
  }
  return t.toStdU16String();
}

void HotKey::Activate() { setFocus(Qt::MouseFocusReason); }

namespace {

constexpr uint32_t kVkDelete = 0x2E, kVkF1 = 0x70, kVkF24 = 0x87;

// The key itself, not the symbol a held Shift makes of it: Ctrl+Shift+1 is
// the key 1 (the event says "!"). On X11 the key code's unshifted symbol
// gives it; elsewhere the event's key is all there is.
uint32_t PhysicalKeyToVk(const QKeyEvent* e) {
  // Printable ASCII symbols share their codes with Qt's keys (upper-case
  // letters).
  if (int c = UnshiftedAsciiOfKeyCode(e->nativeScanCode())) {
    if (c >= 'a' && c <= 'z') c += 'A' - 'a';
    if (const uint32_t vk = QtKeyToVk(c)) return vk;
  }
  return QtKeyToVk(e->key());
}

}  // namespace

void HotKey::keyPressEvent(QKeyEvent* e) {
  const uint32_t vk = PhysicalKeyToVk(e);
  const uint32_t mods = QtModifiersToFlags(e->modifiers());
  e->accept();
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == 0) return;  // wait for the key itself
  if (mods == 0) {
    if (vk == VK_ESCAPE) {
      // Leaves the field as it was; the next Escape reaches the window.
      clearFocus();
      return;
    }
    if (vk == VK_BACK || vk == kVkDelete) {
      SetHotKey(0, 0);
      SendNotify("textchanged");
      return;
    }
    // A bare key would be taken from every program (Enter, Space, letters):
    // only function keys stand alone.
    if (vk < kVkF1 || vk > kVkF24) return;
  }
  SetHotKey(vk, mods);
  SendNotify("textchanged");
}

void HotKey::focusInEvent(QFocusEvent* e) {
  SetStateBit(kFocused, true);
  Control::focusInEvent(e);
}
void HotKey::focusOutEvent(QFocusEvent* e) {
  SetStateBit(kFocused, false);
  Control::focusOutEvent(e);
}

void HotKey::PaintBackground(QPainter& p) {
  Control::PaintBackground(p);
  if (state() & kFocused) {
    QPen pen(QColor(0x3A, 0x7B, 0xFF));
    pen.setWidth(std::max(1, S(1)));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const int r = CornerRadiusPx();
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }
}

// --- key codes ------------------------------------------------------------

uint32_t QtKeyToVk(int k) {
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint32_t>(0x41 + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint32_t>(0x30 + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<uint32_t>(0x70 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Print: return 0x2C;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Semicolon: return 0xBA;
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Comma: return 0xBC;
    case Qt::Key_Minus: return 0xBD;
    case Qt::Key_Period: return 0xBE;
    case Qt::Key_Slash: return 0xBF;
    case Qt::Key_QuoteLeft: return 0xC0;
    case Qt::Key_BracketLeft: return 0xDB;
    case Qt::Key_Backslash: return 0xDC;
    case Qt::Key_BracketRight: return 0xDD;
    case Qt::Key_Apostrophe: return 0xDE;
    default: return 0;
  }
}

uint32_t QtModifiersToFlags(Qt::KeyboardModifiers m) {
  uint32_t f = 0;
  if (m & Qt::ShiftModifier) f |= 1;
  if (m & Qt::ControlModifier) f |= 2;
  if (m & Qt::AltModifier) f |= 4;
  return f;
}

}  // namespace qv::kit
