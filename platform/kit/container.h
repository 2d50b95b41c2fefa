#pragma once
// Containers lay out their child controls: vertical and horizontal boxes,
// tiles and tab pages. Floating children sit where their position says.
#include <vector>

#include "platform/kit/control.h"

namespace qv::kit {

// While one exists, containers skip laying out (a layout being built is laid
// out once at the end instead of after every added control).
class LayoutFreeze {
 public:
  LayoutFreeze();
  ~LayoutFreeze();
  LayoutFreeze(const LayoutFreeze&) = delete;
  LayoutFreeze& operator=(const LayoutFreeze&) = delete;
};

class Container : public Control {
 public:
  explicit Container(QWidget* parent = nullptr);
  std::string GetClass() const override { return "Container"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  bool Add(Control* child);
  bool AddAt(Control* child, int index);
  // Removes and deletes the child.
  bool Remove(Control* child);
  void RemoveAll();
  int GetCount() const { return static_cast<int>(items_.size()); }
  Control* GetItemAt(int index) const;

  void SetInset(const QMargins& inset);
  const QMargins& GetInset() const { return inset_; }
  void SetChildPadding(int padding);
  int GetChildPadding() const { return childPadding_; }

  // Lays out the children now (sizes, visibility or the DPI changed).
  void Relayout();
  // Lays out the children when the event loop next turns: the changes of one
  // turn (a window refreshing many controls) cost one layout.
  void RequestLayout();
  void OnScaleChanged() override;
  // Finds a descendant by name (this one included).
  Control* FindControl(const std::string& name);

  // Vertical scrolling of content taller than the container.
  void SetScrollable(bool on) { scrollable_ = on; }
  int GetScrollPos() const { return scrollPos_; }
  int GetScrollRange() const { return scrollRange_; }
  void SetScrollPos(int pos);

 protected:
  virtual void DoLayout(const QRect& inner);
  void PlaceFloat(Control* c);
  QRect InnerRect() const;
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(class QWheelEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

  void UpdateScrollThumb();

  std::vector<Control*> items_;
  QWidget* thumb_ = nullptr;  // the scroll position, shown while content overflows
  QMargins inset_;
  int childPadding_ = 0;
  int childAlign_ = 0;   // 0 start, 1 centre, 2 end (main axis)
  int childVAlign_ = 0;  // the same across the main axis
  bool scrollable_ = false;
  int scrollPos_ = 0;
  int scrollRange_ = 0;
  bool inLayout_ = false;
  bool layoutPending_ = false;
};

class VerticalLayout : public Container {
 public:
  using Container::Container;
  std::string GetClass() const override { return "VerticalLayout"; }
  QSize EstimateSize(QSize available) const override;

 protected:
  void DoLayout(const QRect& inner) override;
};

class HorizontalLayout : public Container {
 public:
  using Container::Container;
  std::string GetClass() const override { return "HorizontalLayout"; }
  QSize EstimateSize(QSize available) const override;

 protected:
  void DoLayout(const QRect& inner) override;
};

class TileLayout : public Container {
 public:
  using Container::Container;
  std::string GetClass() const override { return "TileLayout"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void SetColumns(int columns);
  int GetColumns() const { return columns_; }
  void SetItemSize(QSize size);
  QSize GetItemSize() const { return itemSize_; }
  QSize EstimateSize(QSize available) const override;

 protected:
  void DoLayout(const QRect& inner) override;
  // Places the tiles in inner; returns the height of their rows.
  int LayTiles(const QRect& inner);

 private:
  int columns_ = 0;
  QSize itemSize_;
};

class TabLayout : public Container {
 public:
  using Container::Container;
  std::string GetClass() const override { return "TabLayout"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;
  bool SelectItem(int index);
  int GetCurSel() const { return selected_; }

 protected:
  void DoLayout(const QRect& inner) override;

 private:
  int selected_ = 0;
};

}  // namespace qv::kit
