// Buttons, options (with the switch look) and the circular picture button.
#include <QPainter>
#include <QPainterPath>

#include "platform/kit/container.h"
#include "platform/kit/controls.h"
#include "platform/kit/window_impl_base.h"

namespace qv::kit {

Button::Button(QWidget* parent) : Control(parent) { Control::SetAttribute("align", "center"); }

void CircleButton::PaintStatusImage(QPainter& p) {
  // The picture is clipped to the largest circle of its destination.
  const ImageSpec& img = images_[0];
  if (img.Empty()) return;
  QRect dest = rect();
  if (!img.dest.isNull())
    dest = QRect(QPoint(S(img.dest.left()), S(img.dest.top())), QSize(S(img.dest.width()), S(img.dest.height())));
  const int d = std::min(dest.width(), dest.height());
  QRect circle(dest.left() + (dest.width() - d) / 2, dest.top() + (dest.height() - d) / 2, d, d);
  QPainterPath clip;
  clip.addEllipse(circle);
  p.save();
  p.setClipPath(clip);
  DrawImage(p, img);
  p.restore();
}

bool Option::SetAttribute(const std::string& name, const std::string& value) {
  QColor c;
  if (name == "group") {
    group_ = value;
  } else if (name == "selected") {
    Selected(ParseBool(value), false);
  } else if (name == "selectedbkcolor") {
    if (ParseColor(value, &c))
      SetSelectedBkColor(c);
    else
      AttrError("bad colour '" + value + "' for " + name);
  } else if (name == "selectedtextcolor") {
    if (ParseColor(value, &c))
      SetSelectedTextColor(c);
    else
      AttrError("bad colour '" + value + "' for " + name);
  } else if (name == "selectedimage") {
    SetSelectedImage(value);
  } else if (name == "switch_style") {
    switch_ = ParseBool(value);
  } else if (name == "style") {
    if (value == "switch_style")
      switch_ = true;
    else
      AttrError("unknown style '" + value + "'");
  } else if (name == "switchoffcolor") {
    if (ParseColor(value, &c)) switchOffColor_ = c;
  } else {
    return Button::SetAttribute(name, value);
  }
  return true;
}

void Option::SetSelectedBkColor(const QColor& c) {
  selectedBkColor_ = c;
  update();
}
void Option::SetSelectedTextColor(const QColor& c) {
  selectedTextColor_ = c;
  update();
}
void Option::SetSelectedImage(const std::string& desc) {
  selectedImage_ = ParseImageSpec(desc);
  update();
}

void Option::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
  if (selected && !group_.empty()) {
    // Exclusive within the group: the other members of this window drop out
    // quietly; only the newly selected one reports.
    QWidget* top = window();
    // Controls carry no meta-object of their own, so findChildren<Option*>
    // would match every widget: filter with dynamic_cast.
    for (QWidget* child : top->findChildren<QWidget*>()) {
      auto* o = dynamic_cast<Option*>(child);
      if (o && o != this && o->group_ == group_ && o->selected_) o->Selected(false, false);
    }
  }
  if (notify) SendNotify("selectchanged");
}

void Option::Activate() {
  // A grouped option stays selected when clicked again, like a radio button.
  if (!group_.empty())
    Selected(true);
  else
    Selected(!selected_);
  SendNotify("click");
}

void Option::PaintBackground(QPainter& p) {
  if (switch_) {
    // A rounded track with a round knob: on at the right in the selected
    // colour, off at the left in grey.
    const int h = std::min(height(), S(20));
    const int w = std::min(width(), h * 2 - S(4));
    QRectF track(0, (height() - h) / 2.0, w, h);
    QPainterPath path;
    path.addRoundedRect(track, h / 2.0, h / 2.0);
    p.fillPath(path, selected_ ? (selectedBkColor_.alpha() ? selectedBkColor_ : QColor::fromRgba(0xFF3A7BFF))
                               : switchOffColor_);
    const qreal m = S(2);
    const qreal d = h - 2 * m;
    const qreal x = selected_ ? track.right() - m - d : track.left() + m;
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(x, track.top() + m, d, d));
    return;
  }
  if (selected_ && selectedBkColor_.alpha()) {
    const int r = CornerRadiusPx();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, selectedBkColor_);
    return;
  }
  Control::PaintBackground(p);
}

void Option::PaintStatusImage(QPainter& p) {
  if (selected_ && !selectedImage_.Empty()) {
    DrawImage(p, selectedImage_);
    return;
  }
  Control::PaintStatusImage(p);
}

QColor Option::EffectiveTextColor() const {
  if (selected_ && selectedTextColor_.alpha()) return selectedTextColor_;
  return Button::EffectiveTextColor();
}

void Option::PaintText(QPainter& p) {
  if (switch_) return;
  Control::PaintText(p);
}

}  // namespace qv::kit
