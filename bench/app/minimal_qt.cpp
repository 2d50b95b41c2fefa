// The peer for the start-up benchmark: the least a Qt Widgets program does to
// show one window. It prints "ready" once the window is shown.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.resize(200, 100);
  w.show();
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
