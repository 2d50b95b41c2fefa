#pragma once
// Kit internals: the Qt top-level widget behind a WindowImplBase and the
// object that receives its posted messages and timers.
#include <QColor>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QWidget>

#include "platform/core/messages.h"

namespace qv::kit {

class WindowImplBase;

class NativeWindow : public QWidget {
 public:
  explicit NativeWindow(WindowImplBase* owner);
  WindowImplBase* owner = nullptr;
  WId noFocusWindow = 0;  // the native window told it takes no focus

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // Without a compositor the window cannot be translucent: its outline (the
  // ball's circle, the toolbar's rounded ends) becomes the window's shape.
  void ScheduleShape();
  void UpdateShape();

  bool pressed_ = false;  // a caption press not yet a drag
  bool dragging_ = false;
  bool shapePending_ = false;
  QPoint pressGlobal_;
  QColor edgeFill_;  // the colour along the shape's edge (no compositor)
  QPoint dragOffset_;
};

class MessageEvent : public QEvent {
 public:
  explicit MessageEvent(qv::Message m) : QEvent(Type()), msg(std::move(m)) {}
  static QEvent::Type Type();
  qv::Message msg;
};

class Dispatcher : public QObject {
 public:
  explicit Dispatcher(WindowImplBase* o) : owner(o) {}
  WindowImplBase* owner;

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
};

// Qt key and modifiers to the program's virtual-key code and flags.
uint32_t QtKeyToVk(int qtKey);
uint32_t QtModifiersToFlags(Qt::KeyboardModifiers m);  // Shift 1, Ctrl 2, Alt 4

}  // namespace qv::kit
