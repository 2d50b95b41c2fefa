/*
 * Parses attribute text (numbers, colours, picture specs) and implements the Control base that
 * layout files and code drive through SetAttribute and the setters. Bad values are reported
 * through AttrError, which names the file and line of the innermost AttrContext held on a shared
 * static stack. Setters store a value, then either repaint or ask the parent container for a
 * deferred relayout when size or visibility may change. Lengths are kept at 96 DPI and scaled
 * through the owner window at use. Mouse events set hot and pushed state bits, which choose the
 * colours and status picture that paintEvent draws in order: background, status picture, text,
 * fore picture.
 */
#include "platform/kit/control.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/utf.h"
#include "platform/kit/container.h"
#include "platform/kit/layout_xml.h"
#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"

namespace qv::kit {

namespace {
// The file and line of one AttrContext.
struct Where {
  std::string file;
  int line;
};
// A function-local static, so the stack is built on first use; each AttrContext pushes and its
// destructor pops, so nested contexts report the innermost.
std::vector<Where>& Contexts() {
  static std::vector<Where> stack;
  return stack;
}

// Writes out only when every part parses, so a bad value keeps the old one.
bool ParseInts(const std::string& text, int* out, int n) {
  // A count mismatch fails at once: "12" asked for four parts gives one part, and "1,2,,4" fails
  // later because the empty part does not convert.
  QStringList parts = QString::fromStdString(text).split(',');
  if (parts.size() != n) return false;
  std::vector<int> values(n);
  for (int i = 0; i < n; ++i) {
    bool ok = false;
    // Trimming allows " -3 " or "1, 2"; toInt accepts only a whole base-10 number, so "12px"
    // fails.
    values[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  std::copy(values.begin(), values.end(), out);
  return true;
}
}  // namespace

AttrContext::AttrContext(const std::string& file, int line) { Contexts().push_back({file, line}); }
AttrContext::~AttrContext() { Contexts().pop_back(); }

void AttrError(const std::string& text) {
  if (Contexts().empty())
    KitDiag("(code)", 0, text);
  else
    KitDiag(Contexts().back().file, Contexts().back().line, text);
}

bool IntAttr(const std::string& name, const std::string& value, int* out) {
  if (ParseInt(value, out)) return true;
  AttrError("bad " + name + " '" + value + "'");
  return false;
}

bool ParseFour(const std::string& text, int out[4]) { return ParseInts(text, out, 4); }
bool ParseTwo(const std::string& text, int out[2]) { return ParseInts(text, out, 2); }
// Anything but "true" or "1" is false, including "TRUE" and "yes", and is never reported.
bool ParseBool(const std::string& text) { return text == "true" || text == "1"; }
bool ParseInt(const std::string& text, int* out) { return ParseInts(text, out, 1); }

// "#80FF0000" gives alpha 0x80 with red; "#00FF00" has six digits, so 0xFF000000 is OR-ed in and
// it becomes opaque green.
bool ParseColor(const std::string& text, QColor* out) {
  std::string t = text;
  if (!t.empty() && t[0] == '#') t.erase(0, 1);
  // The hex-digit check rejects signs, spaces and "0x" prefixes before strtoul, and eight digits
  // always fit in 32 bits.
  if (t.size() != 8 && t.size() != 6) return false;
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  uint32_t v = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16));
  if (t.size() == 6) v |= 0xFF000000u;
  *out = QColor::fromRgba(v);
  return true;
}

ImageSpec ParseImageSpec(const std::string& text) {
  ImageSpec desc;
  // Text with no '=' is taken whole as a file name, e.g. "images/x.png".
  if (text.find('=') == std::string::npos) {
    desc.file = text;
    return desc;
  }
  // Parts are name='value' pairs (spaces allowed around '='); anything else
  // between them is skipped.
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t i = 0;
  while (i < text.size()) {
    if (!word(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && word(text[j])) ++j;
    const std::string key = text.substr(i, j - i);
    i = j;
    while (j < text.size() && space(text[j])) ++j;
    // A word not followed by '=' is skipped; i already points past it, so scanning resumes after
    // the word.
    if (j == text.size() || text[j] != '=') continue;
    ++j;
    while (j < text.size() && space(text[j])) ++j;
    if (j == text.size() || text[j] != '\'') continue;
    const size_t close = text.find('\'', j + 1);
    // An unclosed quote ends parsing; the parts read so far are kept.
    if (close == std::string::npos) break;
    const std::string value = text.substr(j + 1, close - j - 1);
    i = close + 1;
    int v[4];
    if (key == "file") {
      desc.file = value;
    } else if (key == "dest" && ParseFour(value, v)) {
      // The right and bottom in the text are exclusive while QRect's are inclusive: "0,0,10,10"
      // gives (0,0)-(9,9), width 10.
      desc.dest = QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
    } else if (key == "corner" && ParseFour(value, v)) {
      desc.corner = QMargins(v[0], v[1], v[2], v[3]);
    } else {
      AttrError("bad picture part '" + key + "'");
    }
  }
  return desc;
}

Control::Control(QWidget* parent) : QWidget(parent) {
  // Qt does not fill the background; PaintBackground draws everything, leaving transparent areas
  // showing what lies beneath.
  setAttribute(Qt::WA_NoSystemBackground);
  align_ = Qt::AlignLeft | Qt::AlignVCenter;
}

Control::~Control() = default;

void Control::SetText(const std::u16string& text) {
  // Equal text returns early with no repaint or relayout; an auto-width control's width depends on
  // its text, so its parent must lay out again.
  if (text == text_) return;
  text_ = text;
  if (autoWidth_) NeedParentUpdate();
  update();
}

void Control::SetText(const std::string& utf8) { SetText(Utf8ToUtf16(utf8)); }

void Control::SetToolTip(const std::u16string& tip) { setToolTip(QString::fromStdU16String(tip)); }
std::u16string Control::GetToolTip() const { return toolTip().toStdU16String(); }

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  QWidget::setVisible(visible);
  // Hidden controls take no room, so the parent lays out again; an unchanged value returned early
  // above.
  NeedParentUpdate();
}

void Control::SetEnabled(bool enabled) {
  enabled_ = enabled;
  QWidget::setEnabled(enabled);
  update();
}

// With mouse disabled, clicks pass to the widget underneath.
void Control::SetMouseEnabled(bool enabled) { setAttribute(Qt::WA_TransparentForMouseEvents, !enabled); }

void Control::SetFixedWidth(int w) {
  // Negative widths clamp to 0, which means "take what the layout gives".
  fixedW_ = std::max(0, w);
  NeedParentUpdate();
}
void Control::SetFixedHeight(int h) {
  fixedH_ = std::max(0, h);
  NeedParentUpdate();
}
void Control::SetPadding(const QMargins& p) {
  padding_ = p;
  NeedParentUpdate();
}
void Control::SetFloat(bool f) {
  float_ = f;
  NeedParentUpdate();
}
void Control::SetAutoCalcWidth(bool on) {
  autoWidth_ = on;
  NeedParentUpdate();
}

void Control::SetBkColor(uint32_t argb) { SetBkColor(QColor::fromRgba(argb)); }
void Control::SetBkColor(const QColor& c) {
  bkColor_ = c;
  update();
}
void Control::SetHotBkColor(const QColor& c) {
  hotBkColor_ = c;
  update();
}
void Control::SetPushedBkColor(const QColor& c) {
  pushedBkColor_ = c;
  update();
}
void Control::SetBorderColor(const QColor& c) {
  borderColor_ = c;
  update();
}
void Control::SetBorderSize(int px) {
  borderSize_ = std::max(0, px);
  update();
}
void Control::SetBorderRound(int radius) {
  radius_ = std::max(0, radius);
  update();
}
void Control::SetTextColor(const QColor& c) {
  textColor_ = c;
  OnColorsChanged();
  update();
}
void Control::SetHotTextColor(const QColor& c) {
  hotTextColor_ = c;
  update();
}
void Control::SetFocusBorderColor(const QColor& c) {
  focusBorderColor_ = c;
  update();
}
void Control::SetFont(int fontId) {
  fontId_ = fontId;
  // OnScaleChanged rebuilds the QFont for the new id and repaints.
  OnScaleChanged();
  if (autoWidth_) NeedParentUpdate();
}
void Control::SetTextPadding(const QMargins& p) {
  textPadding_ = p;
  update();
}

void Control::CheckImage(const std::string& desc) {
  if (desc.empty()) return;
  ImageSpec s = ParseImageSpec(desc);
  // Missing files are reported only once a skin is loaded, so values applied before loading pass
  // unchecked.
  if (!s.file.empty() && IsSkinLoaded() && !SkinFileExists(s.file)) AttrError("missing picture '" + s.file + "'");
}

void Control::SetBkImage(const std::string& desc) {
  // The text is kept for the getters; the parsed spec is what painting uses.
  bkImageText_ = desc;
  bkImage_ = ParseImageSpec(desc);
  CheckImage(desc);
  update();
}
void Control::SetNormalImage(const std::string& desc) {
  imageText_[0] = desc;
  images_[0] = ParseImageSpec(desc);
  CheckImage(desc);
  update();
}
void Control::SetHotImage(const std::string& desc) {
  imageText_[1] = desc;
  images_[1] = ParseImageSpec(desc);
  CheckImage(desc);
  update();
}
void Control::SetPushedImage(const std::string& desc) {
  imageText_[2] = desc;
  images_[2] = ParseImageSpec(desc);
  CheckImage(desc);
  update();
}
void Control::SetDisabledImage(const std::string& desc) {
  imageText_[3] = desc;
  images_[3] = ParseImageSpec(desc);
  CheckImage(desc);
  update();
}
void Control::SetForeImage(const std::string& desc) {
  imageText_[4] = desc;
  images_[4] = ParseImageSpec(desc);
  CheckImage(desc);
  update();
}

bool Control::SetAttribute(const std::string& name, const std::string& value) {
  int v[4];
  int n = 0;
  QColor c;
  // Returns true even for a bad colour: the attribute is known, the value is diagnosed and the old
  // colour kept.
  auto color = [&](void (Control::*set)(const QColor&)) {
    if (ParseColor(value, &c))
      (this->*set)(c);
    else
      AttrError("bad colour '" + value + "' for " + name);
    return true;
  };
  if (name == "name") {
    name_ = value;
  } else if (name == "text") {
    SetText(value);
  } else if (name == "tooltip") {
    SetToolTip(Utf8ToUtf16(value));
  } else if (name == "userdata") {
    userData_ = value;
  } else if (name == "visible") {
    SetVisible(ParseBool(value));
  } else if (name == "enabled") {
    SetEnabled(ParseBool(value));
  } else if (name == "mouse") {
    SetMouseEnabled(ParseBool(value));
  } else if (name == "cursor") {
    // Any value but "hand" restores the inherited cursor.
    handCursor_ = value == "hand";
    ApplyCursor();
  } else if (name == "width") {
    if (IntAttr(name, value, &n)) SetFixedWidth(n);
  } else if (name == "height") {
    if (IntAttr(name, value, &n)) SetFixedHeight(n);
  } else if (name == "minwidth") {
    // Min and max limits are stored without a relayout; a bad value leaves the old one.
    IntAttr(name, value, &minW_);
  } else if (name == "minheight") {
    IntAttr(name, value, &minH_);
  } else if (name == "maxwidth") {
    IntAttr(name, value, &maxW_);
  } else if (name == "maxheight") {
    IntAttr(name, value, &maxH_);
  } else if (name == "padding") {
    if (ParseFour(value, v))
      SetPadding(QMargins(v[0], v[1], v[2], v[3]));
    else
      AttrError("bad padding '" + value + "'");
  } else if (name == "float") {
    SetFloat(ParseBool(value));
  } else if (name == "pos") {
    // "10,20,110,50" gives floatPos (10,20)-(109,49) and, where no width or height was set, a
    // fixed size of 100 by 30. Fields are set directly, so only one relayout is requested.
    if (ParseFour(value, v)) {
      floatPos_ = QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
      if (fixedW_ == 0) fixedW_ = std::max(0, v[2] - v[0]);
      if (fixedH_ == 0) fixedH_ = std::max(0, v[3] - v[1]);
      NeedParentUpdate();
    } else {
      AttrError("bad pos '" + value + "'");
    }
  } else if (name == "autocalcwidth") {
    SetAutoCalcWidth(ParseBool(value));
  } else if (name == "bkcolor") {
    // The cast picks the QColor overload of the overloaded SetBkColor.
    return color(static_cast<void (Control::*)(const QColor&)>(&Control::SetBkColor));
  } else if (name == "hotbkcolor") {
    return color(&Control::SetHotBkColor);
  } else if (name == "pushedbkcolor") {
    return color(&Control::SetPushedBkColor);
  } else if (name == "bordercolor") {
    return color(&Control::SetBorderColor);
  } else if (name == "textcolor") {
    return color(&Control::SetTextColor);
  } else if (name == "hottextcolor") {
    return color(&Control::SetHotTextColor);
  } else if (name == "pushedtextcolor") {
    // These two set the field directly: no repaint, and a bad value is ignored silently.
    if (ParseColor(value, &c)) pushedTextColor_ = c;
  } else if (name == "focusbordercolor") {
    return color(&Control::SetFocusBorderColor);
  } else if (name == "disabledtextcolor") {
    if (ParseColor(value, &c)) disabledTextColor_ = c;
  } else if (name == "bordersize") {
    if (IntAttr(name, value, &n)) SetBorderSize(n);
  } else if (name == "borderround") {
    if (IntAttr(name, value, &n)) SetBorderRound(n);
  } else if (name == "font") {
    if (IntAttr(name, value, &n)) {
      // An unknown id is still stored; ScaledFont then falls back to font 0.
      if (!FindFont(n) && IsSkinLoaded()) AttrError("unknown font id " + value);
      SetFont(n);
    }
  } else if (name == "textpadding") {
    if (ParseFour(value, v))
      SetTextPadding(QMargins(v[0], v[1], v[2], v[3]));
    else
      AttrError("bad textpadding '" + value + "'");
  } else if (name == "align") {
    // Keeps the vertical bits and replaces the horizontal ones; an unrecognised value means left.
    align_ = (align_ & Qt::AlignVertical_Mask) | (value == "center"  ? Qt::AlignHCenter
                                                  : value == "right" ? Qt::AlignRight
                                                                     : Qt::AlignLeft);
  } else if (name == "valign") {
    align_ = (align_ & Qt::AlignHorizontal_Mask) | (value == "top"      ? Qt::AlignTop
                                                    : value == "bottom" ? Qt::AlignBottom
                                                                        : Qt::AlignVCenter);
  } else if (name == "wordbreak" || name == "multiline") {
    wordBreak_ = ParseBool(value);
  } else if (name == "endellipsis") {
    endEllipsis_ = ParseBool(value);
  } else if (name == "bkimage") {
    SetBkImage(value);
  } else if (name == "normalimage") {
    SetNormalImage(value);
  } else if (name == "hotimage") {
    SetHotImage(value);
  } else if (name == "pushedimage") {
    SetPushedImage(value);
  } else if (name == "disabledimage") {
    SetDisabledImage(value);
  } else if (name == "foreimage") {
    SetForeImage(value);
  } else {
    // Unknown names return false so derived classes or the caller can try them.
    return false;
  }
  return true;
}

int Control::ScalePercent() const {
  WindowImplBase* w = GetOwnerWindow();
  // Without an owner window the scale is 100 percent, and S returns lengths unchanged.
  return w ? w->ScalePercent() : 100;
}

int Control::S(int n) const {
  WindowImplBase* w = GetOwnerWindow();
  return w ? w->S(n) : n;
}

WindowImplBase* Control::GetOwnerWindow() const { return WindowImplBase::FromWidget(const_cast<Control*>(this)); }

// Null when the parent is not a Container, and then NeedParentUpdate does nothing.
Container* Control::GetParentContainer() const { return dynamic_cast<Container*>(parentWidget()); }

QFont Control::ScaledFont() const {
  QFont f;
  const FontSpec* desc = FindFont(fontId_);
  // Falls back from the control's font to font 0 and then to a default FontSpec; the pixel size is
  // at least 1.
  if (!desc) desc = FindFont(0);
  FontSpec fallback;
  if (!desc) desc = &fallback;
  f.setFamilies(FontFamilies(desc->name));
  f.setPixelSize(std::max(1, S(desc->size)));
  f.setBold(desc->bold);
  f.setItalic(desc->italic);
  f.setUnderline(desc->underline);
  return f;
}

void Control::OnScaleChanged() {
  QWidget::setFont(ScaledFont());
  update();
}

// At 150%, with auto width, text 50 px wide and text padding 4+4: 50 + S(8) = 62, then clamped to
// the scaled min and max. The text is measured in the already scaled font, so it is not scaled
// again. A zero width or height takes the available size.
QSize Control::EstimateSize(QSize available) const {
  int w = S(fixedW_), h = S(fixedH_);
  if (autoWidth_) {
    QFontMetrics fm(ScaledFont());
    const int tw = fm.horizontalAdvance(QString::fromStdU16String(text_));
    w = tw + S(textPadding_.left() + textPadding_.right());
    if (minW_ && w < S(minW_)) w = S(minW_);
    if (maxW_ && w > S(maxW_)) w = S(maxW_);
  }
  if (w == 0) w = available.width();
  if (h == 0) h = available.height();
  return {w, h};
}

void Control::NeedParentUpdate() {
  // RequestLayout defers to the next event-loop turn, so many changes cost one layout.
  if (Container* c = GetParentContainer()) c->RequestLayout();
}

void Control::SetStateBit(int bit, bool on) {
  const int old = state_;
  state_ = on ? (state_ | bit) : (state_ & ~bit);
  // Repaints only when a bit actually changed.
  if (old != state_) update();
}

void Control::SendNotify(const std::string& type, intptr_t wParam, intptr_t lParam) {
  if (WindowImplBase* w = GetOwnerWindow()) w->SendNotify(this, type, wParam, lParam);
}

void Control::Activate() { SendNotify("click"); }

void Control::ApplyCursor() {
  if (handCursor_)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void Control::enterEvent(QEnterEvent* e) {
  SetStateBit(kHot, true);
  QWidget::enterEvent(e);
}
void Control::leaveEvent(QEvent* e) {
  SetStateBit(kHot, false);
  // Leaving also clears pushed, so dragging out and releasing does not activate.
  SetStateBit(kPushed, false);
  QWidget::leaveEvent(e);
}

void Control::mousePressEvent(QMouseEvent* e) {
  if (!IsClickable() || !enabled_ || e->button() != Qt::LeftButton) {
    e->ignore();  // the window sees it: caption areas drag the window
    return;
  }
  SetStateBit(kPushed, true);
  e->accept();
}

void Control::mouseReleaseEvent(QMouseEvent* e) {
  if (!IsClickable() || !enabled_ || e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  // Activation needs the press to have started here and the release to fall inside the control.
  const bool wasPushed = state_ & kPushed;
  SetStateBit(kPushed, false);
  e->accept();
  if (wasPushed && rect().contains(e->position().toPoint())) Activate();
}

QColor Control::CurrentBkColor() const {
  // A colour with alpha 0 counts as unset: pushed falls back to hot, then to normal; a disabled
  // control uses the normal colour.
  if (!enabled_) return bkColor_;
  if ((state_ & kPushed) && pushedBkColor_.alpha()) return pushedBkColor_;
  if ((state_ & (kHot | kPushed)) && hotBkColor_.alpha()) return hotBkColor_;
  return bkColor_;
}

QColor Control::EffectiveTextColor() const {
  // The same fallback as CurrentBkColor, except a disabled control takes the disabled text colour.
  if (!enabled_) return disabledTextColor_;
  if ((state_ & kPushed) && pushedTextColor_.alpha()) return pushedTextColor_;
  if ((state_ & (kHot | kPushed)) && hotTextColor_.alpha()) return hotTextColor_;
  return textColor_;
}

int Control::CornerRadiusPx() const {
  // Also without a compositor: the window then takes the rounded outline as
  // its shape (see NativeWindow::UpdateShape), so no corner is left dark.
  return radius_ == 0 ? 0 : S(radius_);
}

void Control::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  PaintBackground(p);
  PaintStatusImage(p);
  PaintText(p);
  if (!images_[4].Empty()) DrawImage(p, images_[4]);
}

void Control::PaintBackground(QPainter& p) {
  const QColor bk = CurrentBkColor();
  const int r = CornerRadiusPx();
  // A set border is at least 1 pixel, so scaling never rounds it away.
  int bs = borderSize_ ? std::max(1, S(borderSize_)) : 0;
  QRectF box = QRectF(rect());
  if (bk.alpha()) {
    QPainterPath path;
    path.addRoundedRect(box, r, r);
    p.fillPath(path, bk);
  }
  if (!bkImage_.Empty()) {
    if (r > 0) {
      QPainterPath clip;
      clip.addRoundedRect(box, r, r);
      p.save();
      p.setClipPath(clip);
      DrawImage(p, bkImage_);
      p.restore();
    } else {
      DrawImage(p, bkImage_);
    }
  }
  QColor border = borderColor_;
  if ((state_ & kFocused) && focusBorderColor_.alpha()) border = focusBorderColor_;
  // A focused control with a focus colour but no border still gets a one-unit ring.
  if (bs == 0 && (state_ & kFocused) && focusBorderColor_.alpha()) bs = std::max(1, S(1));
  if (bs && border.alpha()) {
    // The border is the ring between two rounded rectangles, filled: crisp
    // at any width, square corners stay square.
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(box, r, r);
    // The inner radius shrinks by the border width so the ring keeps an even thickness: r 8 and bs
    // 2 give an inner radius of 6.
    const qreal ir = std::max(0, r - bs);
    ring.addRoundedRect(box.adjusted(bs, bs, -bs, -bs), ir, ir);
    p.fillPath(ring, border);
  }
}

void Control::PaintStatusImage(QPainter& p) {
  // Priority: disabled, then pushed, then hot (hot or pushed), then normal; an empty choice falls
  // back to normal.
  const ImageSpec* img = &images_[0];
  if (!enabled_ && !images_[3].Empty())
    img = &images_[3];
  else if ((state_ & kPushed) && !images_[2].Empty())
    img = &images_[2];
  else if ((state_ & (kHot | kPushed)) && !images_[1].Empty())
    img = &images_[1];
  if (!img->Empty()) DrawImage(p, *img);
}

QRect Control::TextRect() const {
  return rect().adjusted(S(textPadding_.left()), S(textPadding_.top()), -S(textPadding_.right()),
                         -S(textPadding_.bottom()));
}

void Control::PaintText(QPainter& p) {
  if (text_.empty()) return;
  p.setFont(ScaledFont());
  p.setPen(EffectiveTextColor());
  const QRect r = TextRect();
  QString t = QString::fromStdU16String(text_);
  int flags = align_;
  if (wordBreak_) {
    flags |= Qt::TextWordWrap;
  } else if (endEllipsis_) {
    t = QFontMetrics(p.font()).elidedText(t, Qt::ElideRight, r.width());
  }
  p.drawText(r, flags, t);
}

bool Control::DrawImage(QPainter& p, const ImageSpec& image) {
  const int scale = ScalePercent();
  QPixmap pm = SkinPixmap(image.file, scale);
  // False when the skin has no pixmap for the file; nothing is drawn.
  if (pm.isNull()) return false;
  QRect dest = rect();
  // Dest is given at 96 DPI, so its position and size are scaled.
  if (!image.dest.isNull())
    dest =
        QRect(QPoint(S(image.dest.left()), S(image.dest.top())), QSize(S(image.dest.width()), S(image.dest.height())));
  // The pixmap may be high-resolution; pw and ph are logical sizes, and source rects are turned
  // back into device pixels by the ratio.
  const double ratio = pm.devicePixelRatio();
  if (image.corner.isNull()) {
    p.drawPixmap(dest, pm);
    return true;
  }
  // Nine-patch: corners keep their size, edges and middle stretch.
  const QMargins c = image.corner;
  const QMargins d(S(c.left()), S(c.top()), S(c.right()), S(c.bottom()));
  const int pw = static_cast<int>(pm.width() / ratio), ph = static_cast<int>(pm.height() / ratio);
  // Source corners are in unscaled logical pixels, destination corners scaled: a 30x30 image with
  // corners of 10 drawn at 100x40 and 100% gives xs 0,10,20,30 and xd 0,10,90,100, so the middle
  // column stretches from 10 to 80.
  const int xs[4] = {0, c.left(), pw - c.right(), pw};
  const int ys[4] = {0, c.top(), ph - c.bottom(), ph};
  const int xd[4] = {dest.left(), dest.left() + d.left(), dest.right() + 1 - d.right(), dest.right() + 1};
  const int yd[4] = {dest.top(), dest.top() + d.top(), dest.bottom() + 1 - d.bottom(), dest.bottom() + 1};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      QRectF src(xs[i] * ratio, ys[j] * ratio, (xs[i + 1] - xs[i]) * ratio, (ys[j + 1] - ys[j]) * ratio);
      QRectF dst(xd[i], yd[j], xd[i + 1] - xd[i], yd[j + 1] - yd[j]);
      // Empty pieces are skipped, e.g. a zero corner on one side or a dest smaller than its
      // corners.
      if (src.width() > 0 && src.height() > 0 && dst.width() > 0 && dst.height() > 0) p.drawPixmap(dst, pm, src);
    }
  return true;
}

}  // namespace qv::kit
