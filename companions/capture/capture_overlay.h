#pragma once
// The capture user interface: one frameless window over each screen showing
// a still picture of it, dimmed outside the marked region. Lives on the UI
// thread only.
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "platform/core/messages.h"

namespace bvcapture {

struct Look {
  QColor label;            // the region's size text
  QColor border;           // the region's outline
  int toolbarWidth = 230;  // at 96 DPI: room kept for the program's toolbar
  int borderWidth = 2;     // at 96 DPI
  bool doubleScale = false;
};

class CaptureSession;

class ScreenOverlay : public QWidget {
 public:
  ScreenOverlay(CaptureSession& session, QScreen* screen, QPixmap shot, const Look& look);
  // The marked region in this screen's device pixels, or empty.
  QRect DeviceRegion() const;
  QPixmap Shot() const { return shot_; }
  void ClearRegion();
  // The screen's top-left corner in desktop device pixels.
  QPoint DeviceOrigin() const { return origin_; }
  // Leaves the program's other windows on this screen uncovered (none when
  // the list of capture windows is empty).
  void UncoverOwnWindows(const std::vector<QWindow*>& overlays);
  double Scale() const { return scale_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QRect LogicalRegion() const;

  CaptureSession& session_;
  QPixmap shot_;
  Look look_;
  QPoint origin_;
  double scale_ = 1.0;
  bool dragging_ = false;
  QPoint anchor_, current_;  // logical, in this window
  QPoint cursor_{-1, -1};
  QRegion uncovered_;
};

// One interactive capture: its windows, its handle on the message hub, and
// the point the program's toolbar should take.
class CaptureSession {
 public:
  CaptureSession(qv::WindowHandle main, const Look& look, std::function<void()> finished);
  ~CaptureSession();
  void Show();
  void Cancel();
  // Puts the marked region on the clipboard as a picture (once).
  void HandOver();
  void Close();

  // From the overlays.
  void RegionStarted(ScreenOverlay* from);
  void RegionMarked(ScreenOverlay* from);
  qv::WindowHandle Handle() const { return handle_; }

 private:
  class Sink;
  qv::WindowHandle main_;
  Look look_;
  std::function<void()> finished_;
  std::vector<QPointer<ScreenOverlay>> overlays_;
  ScreenOverlay* marked_ = nullptr;
  std::unique_ptr<Sink> sink_;
  QTimer* uncover_ = nullptr;
  qv::WindowHandle handle_ = 0;
  bool handedOver_ = false;
  bool closed_ = false;
};

// Where the toolbar goes for a region (desktop device pixels): right-aligned
// under it, above it when there is no room below, inside it when neither fits.
QPoint ToolbarPoint(const QRect& region, const QRect& screen, int toolbarWidth, int toolbarHeight, int gap);

}  // namespace bvcapture
