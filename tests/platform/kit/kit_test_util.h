#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace qv::kit::test {

// Runs the event loop until cond holds or the (generous) time is up.
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline void Pump() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace qv::kit::test
