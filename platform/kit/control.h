#pragma once
// The base of every control: one Qt widget a control, laid out by its parent
// container from sizes given at 96 DPI and scaled by the window's DPI.
// Controls paint their own background, border, pictures and text.
#include <QColor>
#include <QMargins>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <string>

namespace qv::kit {

class Container;
class WindowImplBase;

// A picture reference: "images/x.png" or "file='images/x.png' dest='l,t,r,b'
// corner='l,t,r,b'" (dest in 96-DPI units inside the control, corner for
// nine-patch stretching).
struct ImageSpec {
  std::string file;
  QRect dest;       // null: the whole control
  QMargins corner;  // zero: plain stretch
  bool Empty() const { return file.empty(); }
};
ImageSpec ParseImageSpec(const std::string& text);

// "#AARRGGBB" or "#RRGGBB"; false for anything else.
bool ParseColor(const std::string& text, QColor* out);
// "a,b,c,d" into margins/rects; "a,b" into a size.
bool ParseFour(const std::string& text, int out[4]);
bool ParseTwo(const std::string& text, int out[2]);
bool ParseBool(const std::string& text);
// A whole decimal number ("12", " -3 "); false for "", "12px", "x".
bool ParseInt(const std::string& text, int* out);

// Where attribute values are being applied from, for diagnostics naming the
// layout file and line (a runtime call has no file).
struct AttrContext {
  AttrContext(const std::string& file, int line);
  ~AttrContext();
};
void AttrError(const std::string& text);
// A number attribute: a bad value is reported with the file and line and
// leaves *out as it was (false).
bool IntAttr(const std::string& name, const std::string& value, int* out);

// Controls have no Q_OBJECT meta-object: use dynamic_cast, never
// qobject_cast or findChildren<SomeControl*> (they would match any widget).
class Control : public QWidget {
 public:
  explicit Control(QWidget* parent = nullptr);
  ~Control() override;

  // The layout tag this control was made from ("Button", "Label", ...).
  virtual std::string GetClass() const { return "Control"; }

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  virtual std::u16string GetText() const { return text_; }
  virtual void SetText(const std::u16string& text);
  void SetText(const std::string& utf8);
  void SetText(const char* utf8) { SetText(std::string(utf8)); }

  void SetToolTip(const std::u16string& tip);
  std::u16string GetToolTip() const;
  void SetUserData(const std::string& data) { userData_ = data; }
  const std::string& GetUserData() const { return userData_; }
  void SetTag(intptr_t tag) { tag_ = tag; }
  intptr_t GetTag() const { return tag_; }

  // Own visibility, as the layout file or code set it (not whether the
  // window is on screen). Hidden controls take no room in their layout.
  virtual void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }
  void SetMouseEnabled(bool enabled);

  // Known attribute: true (a bad value is diagnosed and ignored). Unknown: false.
  virtual bool SetAttribute(const std::string& name, const std::string& value);

  // Sizes at 96 DPI; 0 means "take what the layout gives".
  void SetFixedWidth(int w);
  void SetFixedHeight(int h);
  int GetFixedWidth() const { return fixedW_; }
  int GetFixedHeight() const { return fixedH_; }
  int GetMinWidth() const { return minW_; }
  int GetMinHeight() const { return minH_; }
  int GetMaxWidth() const { return maxW_; }
  int GetMaxHeight() const { return maxH_; }
  void SetPadding(const QMargins& p);
  const QMargins& GetPadding() const { return padding_; }
  void SetFloat(bool f);
  bool IsFloat() const { return float_; }
  // Position relative to the parent (96 DPI), for floating controls.
  const QRect& GetFloatPos() const { return floatPos_; }
  void SetAutoCalcWidth(bool on);
  bool IsAutoCalcWidth() const { return autoWidth_; }

  void SetBkColor(uint32_t argb);
  void SetBkColor(const QColor& c);
  QColor GetBkColor() const { return bkColor_; }
  void SetHotBkColor(const QColor& c);
  QColor GetHotBkColor() const { return hotBkColor_; }
  void SetPushedBkColor(const QColor& c);
  QColor GetPushedBkColor() const { return pushedBkColor_; }
  void SetBorderColor(const QColor& c);
  QColor GetBorderColor() const { return borderColor_; }
  void SetBorderSize(int px);
  int GetBorderSize() const { return borderSize_; }
  void SetBorderRound(int radius);
  int GetBorderRound() const { return radius_; }
  void SetTextColor(const QColor& c);
  void SetHotTextColor(const QColor& c);
  void SetFocusBorderColor(const QColor& c);
  QColor GetTextColor() const { return textColor_; }
  void SetFont(int fontId);
  int GetFontId() const { return fontId_; }
  void SetTextPadding(const QMargins& p);
  const QMargins& GetTextPadding() const { return textPadding_; }

  void SetBkImage(const std::string& desc);
  const std::string& GetBkImage() const { return bkImageText_; }
  void SetNormalImage(const std::string& desc);
  const std::string& GetNormalImage() const { return imageText_[0]; }
  void SetHotImage(const std::string& desc);
  void SetPushedImage(const std::string& desc);
  void SetDisabledImage(const std::string& desc);
  void SetForeImage(const std::string& desc);

  // Scale a 96-DPI length by the window's DPI.
  int S(int n) const;
  int ScalePercent() const;
  WindowImplBase* GetOwnerWindow() const;
  Container* GetParentContainer() const;

  // Natural size in pixels for "width from text" and auto-sizing parents.
  virtual QSize EstimateSize(QSize available) const;
  // Re-lays-out the parent (size or visibility changed).
  void NeedParentUpdate();
  void Invalidate() { update(); }
  // The window's DPI changed: fonts and scaled pieces refresh.
  virtual void OnScaleChanged();
  // Colours changed (editors pass them on to their Qt widget).
  virtual void OnColorsChanged() {}

  // The QFont for this control's font id at the window's scale.
  QFont ScaledFont() const;

 protected:
  enum StateBits { kHot = 1, kPushed = 2, kSelected = 4, kFocused = 8 };
  int state() const { return state_; }
  void SetStateBit(int bit, bool on);

  // Sends a notification to the owning window ("click", "selectchanged", ...).
  void SendNotify(const std::string& type, intptr_t wParam = 0, intptr_t lParam = 0);
  // Whether a press and release activates the control (buttons do).
  virtual bool IsClickable() const { return false; }
  virtual void Activate();

  void paintEvent(QPaintEvent* e) override;
  virtual void PaintBackground(class QPainter& p);
  virtual void PaintStatusImage(class QPainter& p);
  virtual void PaintText(class QPainter& p);
  QColor CurrentBkColor() const;
  virtual QColor EffectiveTextColor() const;
  bool DrawImage(class QPainter& p, const ImageSpec& image);
  int CornerRadiusPx() const;
  QRect TextRect() const;
  int TextAlignFlags() const { return align_; }

  void enterEvent(class QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(class QMouseEvent* e) override;
  void mouseReleaseEvent(class QMouseEvent* e) override;

  std::string imageText_[5];  // normal, hot, pushed, disabled, fore
  ImageSpec images_[5];
  bool wordBreak_ = false;
  bool endEllipsis_ = false;

 private:
  void ApplyCursor();
  void CheckImage(const std::string& desc);

  std::string name_;
  std::u16string text_;
  std::string userData_;
  intptr_t tag_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool float_ = false;
  bool autoWidth_ = false;
  bool handCursor_ = false;
  int fixedW_ = 0, fixedH_ = 0;
  int minW_ = 0, minH_ = 0, maxW_ = 0, maxH_ = 0;
  QMargins padding_;
  QRect floatPos_;
  QColor bkColor_ = Qt::transparent;
  QColor hotBkColor_ = Qt::transparent;
  QColor pushedBkColor_ = Qt::transparent;
  QColor borderColor_ = Qt::transparent;
  QColor textColor_ = QColor(0xFF, 0xFF, 0xFF);
  QColor disabledTextColor_ = QColor(0x80, 0x80, 0x80);
  QColor hotTextColor_ = Qt::transparent;
  QColor pushedTextColor_ = Qt::transparent;
  QColor focusBorderColor_ = Qt::transparent;
  int borderSize_ = 0;
  int radius_ = 0;
  int fontId_ = -1;
  int align_ = 0;
  QMargins textPadding_;
  std::string bkImageText_;
  ImageSpec bkImage_;
  int state_ = 0;
};

}  // namespace qv::kit
