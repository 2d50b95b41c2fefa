/*
 * Keeps a container's child controls in an ordered list and places them. Adding or removing
 * children, or changing the inset or padding, calls RequestLayout, which posts one custom event
 * per container. Handling that event runs Relayout, which calls the subclass's DoLayout on the
 * inset rect, places floating children, updates the scroll thumb and then recurses into visible
 * child containers. A global LayoutFreeze counter and the inLayout_ flag stop both paths, so work
 * done under a freeze needs one explicit Relayout once the freeze has ended. Vertical and
 * horizontal layouts share the leftover space among children with no fixed size, TileLayout fills
 * a grid row by row, and TabLayout shows only its selected child.
 */
#include "platform/kit/container.h"

#include <QCoreApplication>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace qv::kit {

namespace {
// Applies the min and max size, each scaled by S and ignored when zero, then floors the result at
// 0; for example, if S(10) is 20, a min of 10 turns v=5 into 20.
int Clamp(const Control* c, int v, bool horizontal) {
  const int mn = horizontal ? c->GetMinWidth() : c->GetMinHeight();
  const int mx = horizontal ? c->GetMaxWidth() : c->GetMaxHeight();
  if (mn && v < c->S(mn)) v = c->S(mn);
  if (mx && v > c->S(mx)) v = c->S(mx);
  return std::max(0, v);
}
// "center" and "vcenter" give 1, "right" and "bottom" give 2, and anything else gives 0 (the start
// edge).
int AlignCode(const std::string& v) {
  return v == "center" || v == "vcenter" ? 1 : (v == "right" || v == "bottom") ? 2 : 0;
}
}  // namespace

namespace {
// A counter rather than a flag, so nested LayoutFreeze scopes keep layout off until the outermost
// one ends.
int g_freeze = 0;  // UI thread only
}  // namespace

LayoutFreeze::LayoutFreeze() { ++g_freeze; }
LayoutFreeze::~LayoutFreeze() { --g_freeze; }

Container::Container(QWidget* parent) : Control(parent) {}

// Returns true for each name handled here, even when a bad value was only reported; every other
// name goes to Control.
bool Container::SetAttribute(const std::string& name, const std::string& value) {
  int v[4];
  if (name == "inset") {
    if (ParseFour(value, v))
      SetInset(QMargins(v[0], v[1], v[2], v[3]));
    else
      AttrError("bad inset '" + value + "'");
  } else if (name == "childpadding") {
    if (int n; IntAttr(name, value, &n)) SetChildPadding(n);
  } else if (name == "childalign") {
    childAlign_ = AlignCode(value);
  } else if (name == "childvalign") {
    childVAlign_ = AlignCode(value);
  } else if (name == "vscrollbar") {
    scrollable_ = ParseBool(value);
  } else {
    return Control::SetAttribute(name, value);
  }
  return true;
}

bool Container::Add(Control* child) { return AddAt(child, GetCount()); }

// Returns false for null, for an index outside 0..GetCount() (GetCount() itself appends), and for
// a control already in this container.
bool Container::AddAt(Control* child, int index) {
  if (!child || index < 0 || index > GetCount()) return false;
  if (std::find(items_.begin(), items_.end(), child) != items_.end()) return false;
  child->setParent(this);
  items_.insert(items_.begin() + index, child);
  // The child is rescaled and its Qt visibility is matched to its own visible flag before the
  // layout request.
  child->OnScaleChanged();
  child->QWidget::setVisible(child->IsVisible());
  RequestLayout();
  return true;
}

bool Container::Remove(Control* child) {
  auto it = std::find(items_.begin(), items_.end(), child);
  if (it == items_.end()) return false;
  items_.erase(it);
  child->hide();
  child->deleteLater();  // may be the sender of the notification being handled
  // Detaching after deleteLater leaves the deletion queued and drops the child from Qt's child
  // list, so findChildren no longer returns it.
  child->setParent(nullptr);
  RequestLayout();
  return true;
}

void Container::RemoveAll() {
  for (Control* c : items_) {
    c->hide();
    c->setParent(nullptr);
    c->deleteLater();
  }
  items_.clear();
  // The scroll offset resets because no content is left.
  scrollPos_ = 0;
  RequestLayout();
}

Control* Container::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)] : nullptr;
}

void Container::SetInset(const QMargins& inset) {
  inset_ = inset;
  RequestLayout();
}

void Container::SetChildPadding(int padding) {
  childPadding_ = padding;
  RequestLayout();
}

void Container::OnScaleChanged() {
  Control::OnScaleChanged();
  for (Control* c : items_) c->OnScaleChanged();
  Relayout();
}

// Depth first: the container itself, then each child by name before descending into it; the first
// match in that order wins, and nullptr means none.
Control* Container::FindControl(const std::string& name) {
  if (GetName() == name) return this;
  for (Control* c : items_) {
    if (c->GetName() == name) return c;
    if (auto* sub = dynamic_cast<Container*>(c))
      if (Control* found = sub->FindControl(name)) return found;
  }
  return nullptr;
}

void Container::SetScrollPos(int pos) {
  // Positions are clamped to 0..scrollRange_, and an unchanged position skips the relayout.
  pos = std::clamp(pos, 0, scrollRange_);
  if (pos == scrollPos_) return;
  scrollPos_ = pos;
  Relayout();  // at once: a scroll or a page switch is seen right away
}

QRect Container::InnerRect() const {
  return rect().adjusted(S(inset_.left()), S(inset_.top()), -S(inset_.right()), -S(inset_.bottom()));
}

namespace {
// Posted to a container that asked for a layout; one per container and turn.
const QEvent::Type kLayoutEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

void Container::RequestLayout() {
  // A layout under way or a frozen build lays everything out at its end.
  if (inLayout_ || g_freeze > 0 || layoutPending_) return;
  // Later requests in the same turn return early at the check above, so several changes cost a
  // single layout.
  layoutPending_ = true;
  QCoreApplication::postEvent(this, new QEvent(kLayoutEvent));
}

bool Container::event(QEvent* e) {
  if (e->type() != kLayoutEvent) return Control::event(e);
  // Relayout clears layoutPending_, so an explicit Relayout before the event arrives turns the
  // event into a no-op.
  if (layoutPending_) Relayout();  // not already done by an explicit call
  return true;
}

void Container::Relayout() {
  // Under a freeze this returns with layoutPending_ unchanged, so a pending event that arrives
  // during the freeze is also lost.
  if (inLayout_ || g_freeze > 0) return;
  layoutPending_ = false;
  // Makes RequestLayout return at once while children are being placed, and blocks re-entry into
  // this container's layout.
  inLayout_ = true;
  DoLayout(InnerRect());
  for (Control* c : items_)
    if (c->IsVisible() && c->IsFloat()) PlaceFloat(c);
  inLayout_ = false;
  // Runs after DoLayout, which is where the vertical and tile layouts recompute scrollRange_ and
  // scrollPos_.
  UpdateScrollThumb();
  // Hidden windows get no resize events, so nested containers are laid out
  // here: geometry is right even before the window is shown.
  for (Control* c : items_)
    if (auto* k = dynamic_cast<Container*>(c); k && c->IsVisible()) k->Relayout();
  update();
}

namespace {
// Only drawn: it lets mouse events pass through, so scrolling is done with the wheel.
class ScrollThumb : public QWidget {
 public:
  explicit ScrollThumb(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8A, 0x8F, 0x97, 150));
    p.drawRoundedRect(QRectF(rect()), width() / 2.0, width() / 2.0);
  }
};
}  // namespace

void Container::UpdateScrollThumb() {
  if (!scrollable_ || scrollRange_ <= 0) {
    if (thumb_) thumb_->hide();
    return;
  }
  if (!thumb_) thumb_ = new ScrollThumb(this);
  // The thumb's height is proportional to track/total, with a minimum of S(16). With S as
  // identity: height 208 gives track 200, range 300 gives total 500, so h=80, and at pos 150
  // y=4+120*150/300=64.
  const int track = height() - S(8);
  const int total = track + scrollRange_;
  const int h = std::max(S(16), track * track / std::max(1, total));
  const int y = S(4) + (track - h) * scrollPos_ / std::max(1, scrollRange_);
  thumb_->setGeometry(width() - S(6), y, S(4), h);
  thumb_->raise();
  thumb_->show();
}

// The float rect is in unscaled units; a fixed width or height replaces that dimension of the
// rect.
void Container::PlaceFloat(Control* c) {
  const QRect& p = c->GetFloatPos();
  const int w = c->GetFixedWidth() ? S(c->GetFixedWidth()) : S(p.width());
  const int h = c->GetFixedHeight() ? S(c->GetFixedHeight()) : S(p.height());
  c->setGeometry(S(p.left()), S(p.top()), w, h);
}

void Container::DoLayout(const QRect& inner) {
  // A plain container stacks every child over its whole area.
  for (Control* c : items_) {
    // Floating children are skipped here because PlaceFloat positions them after DoLayout.
    if (!c->IsVisible() || c->IsFloat()) continue;
    const QMargins& pd = c->GetPadding();
    QRect r = inner.adjusted(S(pd.left()), S(pd.top()), -S(pd.right()), -S(pd.bottom()));
    if (c->GetFixedWidth()) r.setWidth(S(c->GetFixedWidth()));
    if (c->GetFixedHeight()) r.setHeight(S(c->GetFixedHeight()));
    c->setGeometry(r);
  }
}

void Container::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  Relayout();
}

void Container::wheelEvent(QWheelEvent* e) {
  // An ignored event goes on to the parent widget, so outer containers can still scroll.
  if (!scrollable_ || scrollRange_ == 0) {
    e->ignore();
    return;
  }
  // One notch (angleDelta 120) moves S(40) pixels; turning the wheel up gives a positive delta and
  // moves toward the top.
  SetScrollPos(scrollPos_ - e->angleDelta().y() * S(40) / 120);
  e->accept();
}

void Container::paintEvent(QPaintEvent* e) { Control::paintEvent(e); }

// --- vertical -------------------------------------------------------------

void VerticalLayout::DoLayout(const QRect& inner) {
  std::vector<Control*> vis;
  for (Control* c : items_)
    if (c->IsVisible() && !c->IsFloat()) vis.push_back(c);
  // First pass: sums the vertical padding of every visible child, the clamped fixed heights and
  // the gaps between children, and counts the children without a fixed height as auto.
  const int gap = S(childPadding_);
  int fixedSum = 0, autoCount = 0;
  for (Control* c : vis) {
    const QMargins& pd = c->GetPadding();
    fixedSum += S(pd.top() + pd.bottom());
    if (c->GetFixedHeight())
      fixedSum += Clamp(c, S(c->GetFixedHeight()), false);
    else
      ++autoCount;
  }
  if (!vis.empty()) fixedSum += gap * static_cast<int>(vis.size() - 1);
  const int remain = std::max(0, inner.height() - fixedSum);
  int y = inner.top();
  // Vertical alignment only applies when no auto child takes up the remaining space.
  if (autoCount == 0 && childVAlign_ == 1) y += std::max(0, remain / 2);
  if (autoCount == 0 && childVAlign_ == 2) y += remain;
  int content = fixedSum;
  int autoLeft = autoCount, remainLeft = remain;
  std::vector<int> heights;
  for (Control* c : vis) {
    int h;
    if (c->GetFixedHeight()) {
      h = Clamp(c, S(c->GetFixedHeight()), false);
    } else {
      // Each auto child gets an equal share of what is still left, recomputed after each one so
      // that clamping spills over to later children: 100 over 3 gives 33, 33, 34.
      h = Clamp(c, autoLeft > 0 ? remainLeft / autoLeft : 0, false);
      --autoLeft;
      remainLeft -= h;
      content += h;
    }
    heights.push_back(h);
  }
  // content is the fixed parts plus the auto heights; with content 500 and an inner height of 300
  // the range is 200, and scrollPos_ is clamped to it.
  scrollRange_ = scrollable_ ? std::max(0, content - inner.height()) : 0;
  scrollPos_ = std::min(scrollPos_, scrollRange_);
  y -= scrollPos_;
  for (size_t i = 0; i < vis.size(); ++i) {
    Control* c = vis[i];
    const QMargins& pd = c->GetPadding();
    y += S(pd.top());
    const int avail = inner.width() - S(pd.left() + pd.right());
    // Fixed-width or auto-width children get their width from EstimateSize, given the available
    // width and their row height; the rest fill the width inside their padding.
    int w = c->GetFixedWidth() || c->IsAutoCalcWidth() ? c->EstimateSize({avail, heights[i]}).width() : avail;
    w = Clamp(c, w, true);
    int x = inner.left() + S(pd.left());
    if (childAlign_ == 1) x = inner.left() + (inner.width() - w) / 2;
    // QRect::right() is left+width-1, hence the +1; centring ignores the horizontal padding, while
    // right alignment keeps the right padding.
    if (childAlign_ == 2) x = inner.right() + 1 - S(pd.right()) - w;
    c->setGeometry(x, y, w, heights[i]);
    y += heights[i] + S(pd.bottom()) + gap;
  }
}

QSize VerticalLayout::EstimateSize(QSize available) const {
  if (GetFixedHeight() || !IsAutoCalcWidth()) return Control::EstimateSize(available);
  return Control::EstimateSize(available);
}

// --- horizontal -----------------------------------------------------------

void HorizontalLayout::DoLayout(const QRect& inner) {
  std::vector<Control*> vis;
  for (Control* c : items_)
    if (c->IsVisible() && !c->IsFloat()) vis.push_back(c);
  const int gap = S(childPadding_);
  int fixedSum = 0, autoCount = 0;
  // -1 marks a width still to be shared out among the auto children.
  std::vector<int> widths(vis.size(), -1);
  for (size_t i = 0; i < vis.size(); ++i) {
    Control* c = vis[i];
    const QMargins& pd = c->GetPadding();
    fixedSum += S(pd.left() + pd.right());
    if (c->GetFixedWidth() || c->IsAutoCalcWidth()) {
      // Width comes from EstimateSize with an available width of 0, clamped to the min and max.
      widths[i] = Clamp(c, c->EstimateSize({0, inner.height()}).width(), true);
      fixedSum += widths[i];
    } else {
      ++autoCount;
    }
  }
  if (!vis.empty()) fixedSum += gap * static_cast<int>(vis.size() - 1);
  int remain = std::max(0, inner.width() - fixedSum);
  int autoLeft = autoCount;
  for (size_t i = 0; i < vis.size(); ++i) {
    if (widths[i] >= 0) continue;
    // Only reached for auto children, so autoLeft is at least 1 here; shares work as in the
    // vertical layout, e.g. 100 over 3 gives 33, 33, 34.
    widths[i] = Clamp(vis[i], remain / autoLeft, true);
    remain -= widths[i];
    --autoLeft;
  }
  int x = inner.left();
  // Alignment only applies when there are no auto children; otherwise they use up the remaining
  // width.
  if (autoCount == 0 && childAlign_ == 1) x += std::max(0, remain / 2);
  if (autoCount == 0 && childAlign_ == 2) x += remain;
  for (size_t i = 0; i < vis.size(); ++i) {
    Control* c = vis[i];
    const QMargins& pd = c->GetPadding();
    x += S(pd.left());
    const int avail = inner.height() - S(pd.top() + pd.bottom());
    // Height fills the inner height minus the vertical padding unless it is fixed, and is then
    // clamped.
    const int h = Clamp(c, c->GetFixedHeight() ? S(c->GetFixedHeight()) : avail, false);
    int y = inner.top() + S(pd.top());
    if (childVAlign_ == 1) y = inner.top() + (inner.height() - h) / 2;
    if (childVAlign_ == 2) y = inner.bottom() + 1 - S(pd.bottom()) - h;
    c->setGeometry(x, y, widths[i], h);
    x += widths[i] + S(pd.right()) + gap;
  }
}

// With S as identity and a zero inset, two children estimated at 50 and 30 with no padding and
// childpadding 10 give a width of 90.
QSize HorizontalLayout::EstimateSize(QSize available) const {
  if (!IsAutoCalcWidth()) return Control::EstimateSize(available);
  // Width from the children: the sum of their widths, gaps and the inset.
  int w = S(inset_.left() + inset_.right());
  int n = 0;
  for (Control* c : items_) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    const QMargins& pd = c->GetPadding();
    w += c->EstimateSize({0, available.height()}).width() + S(pd.left() + pd.right());
    ++n;
  }
  if (n > 1) w += S(childPadding_) * (n - 1);
  const int h = GetFixedHeight() ? S(GetFixedHeight()) : available.height();
  return {w, h};
}

// --- tile -----------------------------------------------------------------

bool TileLayout::SetAttribute(const std::string& name, const std::string& value) {
  int v[2];
  if (name == "columns") {
    if (int n; IntAttr(name, value, &n)) SetColumns(n);
  } else if (name == "itemsize") {
    if (ParseTwo(value, v))
      SetItemSize(QSize(v[0], v[1]));
    else
      AttrError("bad itemsize '" + value + "'");
  } else {
    return Container::SetAttribute(name, value);
  }
  return true;
}

void TileLayout::SetColumns(int columns) {
  // Negative values become 0, which means columns are derived from the item width.
  columns_ = std::max(0, columns);
  RequestLayout();
}

void TileLayout::SetItemSize(QSize size) {
  itemSize_ = size;
  RequestLayout();
}

void TileLayout::DoLayout(const QRect& inner) {
  const int content = LayTiles(inner);
  // A page that scrolls keeps its last column clear of the scroll thumb.
  const int thumb = S(8);
  // When content overflows, the tiles are laid out a second time on a rect S(8) narrower; that
  // pass's geometry is what stays, and its content height sets the range.
  if (scrollable_ && content > inner.height() && inner.width() > thumb) {
    scrollRange_ = std::max(0, LayTiles(inner.adjusted(0, 0, -thumb, 0)) - inner.height());
  } else {
    scrollRange_ = scrollable_ ? std::max(0, content - inner.height()) : 0;
  }
}

int TileLayout::LayTiles(const QRect& inner) {
  const int gap = S(childPadding_);
  int cols = columns_;
  int cellW = itemSize_.width() > 0 ? S(itemSize_.width()) : 0;
  // With no column count, as many cells as fit are used: width 330, cell 100, gap 10 gives
  // 340/110=3. With no item width, the columns share the width: 3 columns in 320 with gap 10 give
  // 100 each.
  if (cols <= 0) cols = cellW > 0 ? std::max(1, (inner.width() + gap) / (cellW + gap)) : 1;
  if (cellW == 0) cellW = std::max(0, (inner.width() - gap * (cols - 1)) / cols);
  // Starting above the top by scrollPos_ is what scrolls the tiles.
  int col = 0, x = inner.left(), y = inner.top() - scrollPos_, rowH = 0, content = 0;
  for (Control* c : items_) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    // A child with neither an itemsize height nor a fixed height gets a cell 0 high.
    int cellH = itemSize_.height() > 0 ? S(itemSize_.height()) : S(c->GetFixedHeight());
    const QMargins& pd = c->GetPadding();
    QRect cell(x, y, cellW, cellH);
    QRect r = cell.adjusted(S(pd.left()), S(pd.top()), -S(pd.right()), -S(pd.bottom()));
    if (c->GetFixedWidth()) r.setWidth(S(c->GetFixedWidth()));
    if (c->GetFixedHeight()) r.setHeight(S(c->GetFixedHeight()));
    c->setGeometry(r);
    // The row height is the tallest cell; each completed row adds rowH plus the gap to content,
    // and a partial last row is added at the return.
    rowH = std::max(rowH, cellH);
    if (++col >= cols) {
      col = 0;
      x = inner.left();
      y += rowH + gap;
      content += rowH + gap;
      rowH = 0;
    } else {
      x += cellW + gap;
    }
  }
  return content + rowH;
}

QSize TileLayout::EstimateSize(QSize available) const { return Control::EstimateSize(available); }

// --- tab ------------------------------------------------------------------

bool TabLayout::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectedid") {
    // The index is not range-checked here; an index matching no child leaves every page hidden.
    if (IntAttr(name, value, &selected_)) RequestLayout();
    return true;
  }
  return Container::SetAttribute(name, value);
}

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  selected_ = index;
  Relayout();  // at once: a scroll or a page switch is seen right away
  return true;
}

void TabLayout::DoLayout(const QRect& inner) {
  for (int i = 0; i < GetCount(); ++i) {
    Control* c = items_[static_cast<size_t>(i)];
    // Only the selected child is shown, and only if its own IsVisible is true; QWidget::setVisible
    // is called directly, bypassing any override in Control.
    const bool show = i == selected_ && c->IsVisible();
    c->QWidget::setVisible(show);
    // A floating selected child is shown but keeps the position PlaceFloat gives it.
    if (!show || c->IsFloat()) continue;
    const QMargins& pd = c->GetPadding();
    c->setGeometry(inner.adjusted(S(pd.left()), S(pd.top()), -S(pd.right()), -S(pd.bottom())));
  }
}

}  // namespace qv::kit
