#pragma once
// Shared by the tests and benchmarks that drive a real X server from a Qt
// program: waiting while the UI thread keeps serving (our clipboard must go
// on answering), running a tool the same way, and a selection host that
// reports to a test's queue.
#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <functional>

#include "capture/selection_host.h"

namespace qv::test {

inline void Pump(int ms) { QTest::qWait(ms); }

// A tool's standard output, the UI thread serving meanwhile.
inline QByteArray RunTool(const QString& program, const QStringList& args, int timeoutMs = 30000) {
  QProcess p;
  p.start(program, args);
  (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
  return p.readAllStandardOutput();
}

// The main window's side of the selection watch: selections go to `main`.
class QueueSelectionHost : public SelectionHost {
 public:
  explicit QueueSelectionHost(WindowHandle main) : main_(main) {}
  WindowHandle MainWindowHandle() override { return main_; }
  bool IsInOwnWindows(Point) override { return false; }
  void HideToolbar() override {}
  bool IsCaptureWindowVisible() override { return false; }

 private:
  WindowHandle main_;
};

}  // namespace qv::test
