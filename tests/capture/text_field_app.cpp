// A small program with one text field, the other side of the X11 tests:
//   text_field_app TITLE TEXT X Y OUTFILE [--own-clipboard]
// It shows the field at (X, Y) with TEXT, writes the field's text to OUTFILE
// whenever it changes, and prints "READY x y w h" (the field's screen
// rectangle) once the window is on screen. With --own-clipboard it puts a
// text and a picture on the clipboard first.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 6) return 2;
  const QString out = QString::fromLocal8Bit(argv[5]);
  QWidget window;
  window.setWindowTitle(QString::fromUtf8(argv[1]));
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(QString::fromUtf8(argv[2]));
  QFont font = field->font();
  font.setPixelSize(20);
  field->setFont(font);
  field->setMinimumWidth(500);
  layout->addWidget(field);
  QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) {
    QFile f(out);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
  });
  if (argc > 6 && QString(argv[6]) == "--own-clipboard") {
    // The user's clipboard: a text and a picture.
    auto* md = new QMimeData;
    md->setText("user text");
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    md->setImageData(img);
    QGuiApplication::clipboard()->setMimeData(md);
  }
  window.move(atoi(argv[3]), atoi(argv[4]));
  window.show();
  auto* poll = new QTimer(&window);
  QObject::connect(poll, &QTimer::timeout, [&] {
    if (!window.windowHandle() || !window.windowHandle()->isExposed() || !window.isActiveWindow()) return;
    poll->stop();
    const QRect r(field->mapToGlobal(QPoint(0, 0)), field->size());
    std::printf("READY %d %d %d %d\n", r.x(), r.y(), r.width(), r.height());
    std::fflush(stdout);
  });
  poll->start(50);
  return app.exec();
}
