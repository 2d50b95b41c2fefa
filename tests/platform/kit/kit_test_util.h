/*
 * Pump runs the Qt event loop three times, delivering deferred deletions after each pass, so
 * queued layouts and deleteLater objects settle before a test checks them.
 */
#pragma once
#include <QApplication>
#include <QTest>
#include <functional>

namespace qv::kit::test {

inline void Pump() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace qv::kit::test
