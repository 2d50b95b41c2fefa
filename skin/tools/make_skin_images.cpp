// Draws every picture of the skin: clean line icons on a 24-unit grid, the
// logo, window shadows, title-bar buttons, animations and the guide's
// illustrations, each in its dark and light variant where themed and at 1x
// and 2x ("@200"). Run skin/tools/make_images.sh after editing.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

#include "gif_writer.h"

namespace {

// Skin folder taken from the command line; every output path is built under it.
QString g_root;

// The name doubles as the output folder and, compared with "dark", selects theme-specific values
// elsewhere.
struct Theme {
  const char* name;
  QColor ink;    // strokes
  QColor soft;   // secondary strokes
  QColor bg;     // the surface the picture sits on (GIF matte)
  QColor panel;  // cards in illustrations
};
const Theme kDark{"dark", QColor(0xE4, 0xE5, 0xE7), QColor(0x8A, 0x8F, 0x97), QColor(0x1F, 0x28, 0x38),
                  QColor(0x30, 0x39, 0x48)};
const Theme kLight{"light", QColor(0x1D, 0x28, 0x37), QColor(0x8E, 0x93, 0x9B), QColor(0xFF, 0xFF, 0xFF),
                   QColor(0xF0, 0xF2, 0xF5)};
// Shared by both themes; the logo gradient runs from kAccent to kAccent2.
const QColor kAccent(0x3E, 0x87, 0xFA);
const QColor kAccent2(0x7B, 0x5C, 0xF5);

using Painter = std::function<void(QPainter&)>;

// Renders a picture drawn in `units` x `units` design units to w x h pixels
// at the given scale and saves it (with @200 for scale 2).
void Save(const QString& rel, int w, int h, double unitsW, double unitsH, const Painter& draw) {
  // Every picture is drawn twice by the same code, at scale 1 and scale 2.
  for (int scale : {1, 2}) {
    QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Maps design units to pixels per axis: a 16-pixel icon at scale 2 gets 32/24 ≈ 1.33 pixels
    // per unit, while a 6 x 9 chevron drawn on a 24-unit grid is squeezed unevenly.
    p.scale(w * scale / unitsW, h * scale / unitsH);
    draw(p);
    p.end();
    QString path = g_root + "/" + rel;
    if (scale == 2) path.insert(path.lastIndexOf('.'), "@200");
    QDir().mkpath(QFileInfo(path).path());
    // A failed save is reported and the run goes on with the next picture.
    if (!img.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  }
}

void Icon(const QString& rel, int px, const Painter& draw) { Save(rel, px, px, 24, 24, draw); }

// Round caps and joins keep line ends soft at these small sizes.
QPen Line(const QColor& c, double w = 1.7) {
  QPen pen(c, w);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// --- toolbar icons (24 units) --------------------------------------------

void DrawCalendar(QPainter& p, const Theme& t) {
  p.setPen(Line(t.ink));
  p.setBrush(Qt::NoBrush);
  // Body from y 5 to 20.5 with a header rule at 9.5; the two ring lines cross its top edge.
  p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 3, 3);
  p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
  p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
  p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
  // A small spark: the AI that fills the calendar.
  QPainterPath s;
  // Four quadratic curves through points 3.2 units above, right of, below and left of (12,15) make
  // a four-pointed star with concave sides.
  s.moveTo(12, 11.8);
  s.quadTo(12.4, 14.6, 15.2, 15);
  s.quadTo(12.4, 15.4, 12, 18.2);
  s.quadTo(11.6, 15.4, 8.8, 15);
  s.quadTo(11.6, 14.6, 12, 11.8);
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawPath(s);
}

void DrawTranslate(QPainter& p, const Theme& t) {
  p.setPen(Line(t.ink));
  p.setBrush(Qt::NoBrush);
  // "A" on the left, a CJK-like glyph on the right, an arrow between.
  p.drawLine(QPointF(3, 15), QPointF(6.5, 5.5));
  p.drawLine(QPointF(6.5, 5.5), QPointF(10, 15));
  p.drawLine(QPointF(4.3, 11.6), QPointF(8.7, 11.6));
  p.drawLine(QPointF(13.5, 10), QPointF(21, 10));
  p.drawLine(QPointF(17.2, 8), QPointF(17.2, 20.5));
  p.drawLine(QPointF(17.2, 12.5), QPointF(14, 17.5));
  p.drawLine(QPointF(17.2, 12.5), QPointF(20.5, 17.5));
  p.setPen(Line(kAccent));
  // An accent arrow under the letter, pointing right.
  p.drawLine(QPointF(5, 19.5), QPointF(11.5, 19.5));
  p.drawLine(QPointF(9.5, 17.5), QPointF(11.5, 19.5));
}

void DrawQuestion(QPainter& p, const Theme& t) {
  p.setPen(Line(t.ink));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(12, 12), 8.8, 8.8);
  QPainterPath q;
  // The hook is three cubic curves ending at the stem's foot at (12.2,13.6); the dot below is a
  // filled disc.
  q.moveTo(9.4, 9.6);
  q.cubicTo(9.4, 7.4, 11, 6.6, 12.2, 6.6);
  q.cubicTo(13.8, 6.6, 14.8, 7.7, 14.8, 9.1);
  q.cubicTo(14.8, 11.2, 12.2, 11.4, 12.2, 13.6);
  p.setPen(Line(kAccent));
  p.drawPath(q);
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawEllipse(QPointF(12.2, 16.8), 1.15, 1.15);
}

void DrawMessage(QPainter& p, const Theme& t) {
  p.setPen(Line(t.ink));
  p.setBrush(Qt::NoBrush);
  QPainterPath b;
  b.addRoundedRect(QRectF(3.5, 4.5, 17, 12.5), 3.5, 3.5);
  p.drawPath(b);
  // Tail of two lines meeting at (7,20.5) under the bubble's left side.
  p.drawLine(QPointF(8, 17), QPointF(7, 20.5));
  p.drawLine(QPointF(7, 20.5), QPointF(12, 17));
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  for (double x : {8.2, 12.0, 15.8}) p.drawEllipse(QPointF(x, 10.8), 1.2, 1.2);
}

void DrawSettings(QPainter& p, const Theme& t) {
  p.setPen(Line(t.ink));
  p.setBrush(Qt::NoBrush);
  // A gear of eight rounded teeth.
  QPainterPath g;
  const int teeth = 8;
  for (int i = 0; i < teeth * 2; ++i) {
    // Sixteen segments of π/8 alternate between radius 9.2 (even i, tooth tips) and 7.0; segment 0
    // spans −π/16 to π/16, so a tooth is centred on the positive x axis, and each lineTo to the
    // next segment's start at the other radius draws a radial flank.
    const double a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
    const double r = (i % 2 == 0) ? 9.2 : 7.0;
    const QPointF p0(12 + r * std::cos(a0), 12 + r * std::sin(a0)), p1(12 + r * std::cos(a1), 12 + r * std::sin(a1));
    if (i == 0)
      g.moveTo(p0);
    else
      g.lineTo(p0);
    g.lineTo(p1);
  }
  g.closeSubpath();
  p.drawPath(g);
  p.setPen(Line(kAccent));
  p.drawEllipse(QPointF(12, 12), 3, 3);
}

void DrawScissors(QPainter& p, const Theme& t) {
  // A capture frame with corner marks and a crosshair: screen capture.
  p.setPen(Line(t.ink));
  p.setBrush(Qt::NoBrush);
  // a and b are the near and far edges of the frame, l the length of each corner mark; each corner
  // is two lines meeting at a point.
  const double a = 3.5, b = 20.5, l = 4.5;
  p.drawLine(QPointF(a, a + l), QPointF(a, a));
  p.drawLine(QPointF(a, a), QPointF(a + l, a));
  p.drawLine(QPointF(b - l, a), QPointF(b, a));
  p.drawLine(QPointF(b, a), QPointF(b, a + l));
  p.drawLine(QPointF(b, b - l), QPointF(b, b));
  p.drawLine(QPointF(b, b), QPointF(b - l, b));
  p.drawLine(QPointF(a + l, b), QPointF(a, b));
  p.drawLine(QPointF(a, b), QPointF(a, b - l));
  p.setPen(Line(kAccent));
  p.drawEllipse(QPointF(12, 12), 3.6, 3.6);
  p.drawLine(QPointF(12, 6.5), QPointF(12, 8.4));
  p.drawLine(QPointF(12, 15.6), QPointF(12, 17.5));
  p.drawLine(QPointF(6.5, 12), QPointF(8.4, 12));
  p.drawLine(QPointF(15.6, 12), QPointF(17.5, 12));
}

void DrawPower(QPainter& p) {
  const QColor red(0xF5, 0x6C, 0x6C);
  p.setPen(Line(red, 1.9));
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree counter-clockwise from three o'clock: the arc starts at
  // 130° and runs 280° round to 50°, leaving an 80° gap centred on the top for the stem.
  p.drawArc(QRectF(4.5, 5, 15, 15), (90 + 40) * 16, 360 * 16 - 80 * 16);
  p.drawLine(QPointF(12, 3.5), QPointF(12, 11.5));
}

void DrawUser(QPainter& p) {
  // The default account picture: a soft disc with a person.
  QLinearGradient g(0, 0, 24, 24);
  g.setColorAt(0, QColor(0x8E, 0xB8, 0xFF));
  g.setColorAt(1, QColor(0x6D, 0x8F, 0xE8));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QRectF(0, 0, 24, 24));
  p.setBrush(QColor(255, 255, 255, 235));
  p.drawEllipse(QPointF(12, 9.5), 4.2, 4.2);
  QPainterPath body;
  body.moveTo(4.5, 21);
  // The upper curve forms the shoulders and the lower one closes the shape along the disc's
  // bottom.
  body.cubicTo(5.5, 15.5, 18.5, 15.5, 19.5, 21);
  body.cubicTo(15, 24.5, 9, 24.5, 4.5, 21);
  p.drawPath(body);
}

// --- small glyphs ---------------------------------------------------------

void DrawClose(QPainter& p, const QColor& c, double inset, double w) {
  p.setPen(Line(c, w));
  // A larger inset draws a smaller cross within the 24-unit square.
  p.drawLine(QPointF(inset, inset), QPointF(24 - inset, 24 - inset));
  p.drawLine(QPointF(24 - inset, inset), QPointF(inset, 24 - inset));
}

void DrawCopy(QPainter& p, const QColor& c) {
  p.setPen(Line(c, 2));
  p.setBrush(Qt::NoBrush);
  // The front sheet is a 12-unit rounded square; the back sheet is an open path along the top and
  // left that shows only where it sticks out beyond the front one.
  p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2.5, 2.5);
  QPainterPath back;
  back.moveTo(15.5, 5.5);
  back.lineTo(15.5, 5.5);
  back.cubicTo(15.5, 4.4, 14.6, 3.5, 13.5, 3.5);
  back.lineTo(5.5, 3.5);
  back.cubicTo(4.4, 3.5, 3.5, 4.4, 3.5, 5.5);
  back.lineTo(3.5, 13.5);
  back.cubicTo(3.5, 14.6, 4.4, 15.5, 5.5, 15.5);
  p.drawPath(back);
}

void DrawExport(QPainter& p, const QColor& c) {
  // Insert: text going into a box.
  p.setPen(Line(c, 2));
  p.setBrush(Qt::NoBrush);
  // The outline stays open at the top right, between (9,4.5) and (20.5,15), where the arrow
  // enters.
  QPainterPath box;
  box.moveTo(9, 4.5);
  box.lineTo(6, 4.5);
  box.cubicTo(4.6, 4.5, 3.5, 5.6, 3.5, 7);
  box.lineTo(3.5, 18);
  box.cubicTo(3.5, 19.4, 4.6, 20.5, 6, 20.5);
  box.lineTo(18, 20.5);
  box.cubicTo(19.4, 20.5, 20.5, 19.4, 20.5, 18);
  box.lineTo(20.5, 15);
  p.drawPath(box);
  // Arrow from the top right down to (11,13), its head being two lines along the axes.
  p.drawLine(QPointF(20, 4), QPointF(11, 13));
  p.drawLine(QPointF(11, 13), QPointF(11, 8));
  p.drawLine(QPointF(11, 13), QPointF(16, 13));
}

void DrawChevron(QPainter& p, const QColor& c, bool left) {
  // A heavy stroke, because the chevron ends up as only 6 x 9 pixels.
  p.setPen(Line(c, 3.2));
  if (left) {
    p.drawLine(QPointF(17, 3), QPointF(7, 12));
    p.drawLine(QPointF(7, 12), QPointF(17, 21));
  } else {
    p.drawLine(QPointF(7, 3), QPointF(17, 12));
    p.drawLine(QPointF(17, 12), QPointF(7, 21));
  }
}

// --- logo -----------------------------------------------------------------

void DrawLogoMark(QPainter& p, double size) {
  // A rounded disc in the brand gradient with a white "Q" whose tail is a
  // spark.
  const double s = size / 24.0;
  // save and restore leave the caller's transform as it was.
  p.save();
  p.scale(s, s);
  QLinearGradient g(2, 2, 22, 22);
  g.setColorAt(0, kAccent);
  g.setColorAt(1, kAccent2);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QRectF(1, 1, 22, 22));
  p.setPen(Line(Qt::white, 2.3));
  p.setBrush(Qt::NoBrush);
  // The ring starts at 75° and runs 290° to 5°, leaving the upper right open for the spark; the
  // tail line runs to the lower right.
  p.drawArc(QRectF(6.2, 6.2, 11, 11), 75 * 16, 290 * 16);
  p.drawLine(QPointF(14.2, 14.2), QPointF(17.4, 17.4));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath s2;
  // The same concave star as the calendar spark, with points 2.3 units from (16.6,6.9).
  s2.moveTo(16.6, 4.6);
  s2.quadTo(16.9, 6.6, 18.9, 6.9);
  s2.quadTo(16.9, 7.2, 16.6, 9.2);
  s2.quadTo(16.3, 7.2, 14.3, 6.9);
  s2.quadTo(16.3, 6.6, 16.6, 4.6);
  p.drawPath(s2);
  p.restore();
}

void DrawBall(QPainter& p) {
  // 48 units: the logo with a soft shadow, for the floating ball.
  QRadialGradient sh(QPointF(24, 26), 23);
  sh.setColorAt(0.72, QColor(0, 0, 0, 70));
  sh.setColorAt(1.0, QColor(0, 0, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(sh);
  p.drawEllipse(QRectF(0, 2, 48, 46));
  // The 36-unit logo at (6,5) spans 6 to 42 across, centred horizontally and one unit above the
  // middle vertically.
  p.translate(6, 5);
  DrawLogoMark(p, 36);
}

// --- shadow ---------------------------------------------------------------

QImage BlurAlpha(const QImage& src, int radius) {
  // Three box blurs approximate a Gaussian.
  QImage img = src.convertToFormat(QImage::Format_ARGB32);
  const int w = img.width(), h = img.height();
  // a holds one alpha per pixel; t holds the result of each horizontal pass.
  std::vector<int> a(static_cast<size_t>(w) * h), t(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a[static_cast<size_t>(y) * w + x] = qAlpha(img.pixel(x, y));
  // Each pass is a horizontal box average into t, then a vertical one back into a.
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = 0, n = 0;
        for (int k = -radius; k <= radius; ++k) {
          const int xx = x + k;
          if (xx >= 0 && xx < w) s += a[static_cast<size_t>(y) * w + xx];
          // Taps outside the image still count, as zeros, so edges fade: with radius 3 a pixel in
          // column 0 averages 4 real values over 7.
          ++n;
        }
        t[static_cast<size_t>(y) * w + x] = s / n;
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = 0, n = 0;
        for (int k = -radius; k <= radius; ++k) {
          const int yy = y + k;
          if (yy >= 0 && yy < h) s += t[static_cast<size_t>(yy) * w + x];
          ++n;
        }
        a[static_cast<size_t>(y) * w + x] = s / n;
      }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(0, 0, 0, a[static_cast<size_t>(y) * w + x]));
  return img;
}

void SaveShadow(const Theme& t) {
  // 96 x 96: a window of corner radius 24 inset by the shadow size 12, so
  // each corner patch (36) holds the curve and the middle third is straight.
  // The part under the window is cut out, so rounded corners stay clear.
  const int strength = std::string(t.name) == "dark" ? 120 : 60;
  for (int scale : {1, 2}) {
    // At scale 2: a 192-pixel square, margin 24 and corner radius 48.
    const int n = 96 * scale, m = 12 * scale, r = 24 * scale;
    QImage shape(n, n, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
      QPainter p(&shape);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, strength));
      // The shape starts 2 units lower and is 2 units shorter, so the blurred shadow weighs more
      // below the window than above.
      p.drawRoundedRect(QRectF(m, m + scale * 2, n - 2 * m, n - 2 * m - scale * 2), r, r);
    }
    QImage img = BlurAlpha(shape, 3 * scale).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      // Clear mode erases everything under the window's own, unshifted rectangle, so shadow
      // remains only outside it.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.drawRoundedRect(QRectF(m, m, n - 2 * m, n - 2 * m), r, r);
    }
    QString path = g_root + QString("/images/%1/shadow%2.png").arg(t.name, scale == 2 ? "@200" : "");
    QDir().mkpath(QFileInfo(path).path());
    img.save(path);
  }
}

// --- animations -----------------------------------------------------------

std::vector<QImage> Frames(int px, int count, const std::function<void(QPainter&, double)>& draw) {
  std::vector<QImage> out;
  for (int i = 0; i < count; ++i) {
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(px / 24.0, px / 24.0);
    // The phase runs from 0 to (count-1)/count and never reaches 1, so the last frame leads into
    // the first without a repeat: 12 frames give 0, 1/12 … 11/12.
    draw(p, static_cast<double>(i) / count);
    out.push_back(img);
  }
  return out;
}

// Both scales use the same frame count and delay; only the pixel size doubles.
void SaveGif(const QString& rel, int px, int count, int delayCs, const std::function<void(QPainter&, double)>& draw) {
  for (int scale : {1, 2}) {
    QString path = g_root + "/" + rel;
    if (scale == 2) path.insert(path.lastIndexOf('.'), "@200");
    QDir().mkpath(QFileInfo(path).path());
    if (!WriteAnimatedGif(path, Frames(px * scale, count, draw), delayCs))
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  }
}

// GIF has no partial transparency: strokes are drawn over the surface colour
// (matte) and the rest stays clear.
void Spinner(QPainter& p, double phase, const QColor& matte, const QColor& track, const QColor& arc, double r,
             double width) {
  // The matte ring is 1.6 wider than the strokes, so their antialiased edges blend into the
  // surface colour instead of being cut by the writer's alpha-128 threshold.
  p.setPen(QPen(matte, width + 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(QPointF(12, 12), r, r);
  p.setPen(QPen(track, width, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(QPointF(12, 12), r, r);
  p.setPen(QPen(arc, width, Qt::SolidLine, Qt::RoundCap));
  // A 100° arc drawn clockwise whose start moves clockwise with phase: at 0 it starts at twelve
  // o'clock, at 0.25 at three o'clock (−1440 + 1440 = 0 sixteenths).
  p.drawArc(QRectF(12 - r, 12 - r, 2 * r, 2 * r), static_cast<int>(-phase * 360 * 16) + 90 * 16, -100 * 16);
}

void Voice(QPainter& p, double phase, const QColor& matte, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(matte);
  p.drawRoundedRect(QRectF(1, 1, 22, 22), 7, 7);
  p.setBrush(c);
  for (int i = 0; i < 5; ++i) {
    // Heights range from 4 to 14 units, each bar 0.18 of a cycle ahead of the one before; bars are
    // centred on y 12 and spaced 3.3 units from x 4.6.
    const double h = 4 + 10 * (0.5 + 0.5 * std::sin(2 * M_PI * (phase + i * 0.18)));
    p.drawRoundedRect(QRectF(4.6 + i * 3.3, 12 - h / 2, 1.9, h), 0.95, 0.95);
  }
}

// --- illustrations for the guide -------------------------------------------

void ToolbarPicture(QPainter& p) {
  // 314 x 64 units: the toolbar as the user meets it.
  p.setPen(QPen(QColor(0xE2, 0xE4, 0xE7), 1));
  p.setBrush(Qt::white);
  // A radius of half the 48-unit height gives fully round ends.
  p.drawRoundedRect(QRectF(8, 8, 298, 48), 24, 24);
  double x = 24;
  p.save();
  p.translate(x, 16);
  DrawUser(p);
  p.restore();
  const std::function<void(QPainter&, const Theme&)> icons[] = {DrawCalendar, DrawTranslate, DrawQuestion,
                                                                DrawMessage,  DrawScissors,  DrawSettings};
  for (const auto& f : icons) {
    // The user picture sits at 24 and the icons follow every 40 units; the last at 264 ends at
    // 288, inside the pill's right edge at 306.
    x += 40;
    p.save();
    p.translate(x, 16);
    // The illustration always uses the light theme.
    f(p, kLight);
    p.restore();
  }
}

void CardLines(QPainter& p, QRectF r, int lines, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  for (int i = 0; i < lines; ++i) {
    // Every third line (i = 2, 5, …) is 55% wide, the rest 85%; lines are 5 high and 12 apart.
    const double w = r.width() * (i % 3 == 2 ? 0.55 : 0.85);
    p.drawRoundedRect(QRectF(r.left(), r.top() + i * 12, w, 5), 2.5, 2.5);
  }
}

void SyncEventPicture(QPainter& p) {
  // 145 x 232: the sync window in miniature.
  p.setPen(QPen(QColor(0xE2, 0xE4, 0xE7), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(2, 2, 141, 228), 14, 14);
  p.save();
  p.translate(10, 10);
  DrawLogoMark(p, 14);
  p.restore();
  CardLines(p, QRectF(30, 14, 80, 5), 1, QColor(0x1D, 0x28, 0x37));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF0, 0xF2, 0xF5));
  p.drawRoundedRect(QRectF(10, 32, 125, 36), 8, 8);
  CardLines(p, QRectF(18, 40, 80, 5), 2, QColor(0x8E, 0x93, 0x9B));
  p.setBrush(QColor(0xF5, 0x8B, 0x2A));
  p.drawRoundedRect(QRectF(104, 48, 24, 12), 4, 4);
  p.setBrush(QColor(0x4F, 0x4A, 0x85));
  p.drawRoundedRect(QRectF(10, 80, 80, 20), 6, 6);
  // A QR-like block.
  p.setBrush(QColor(0x1D, 0x28, 0x37));
  // A 9 x 9 grid of 5-unit squares at 6-unit pitch; the three 3 x 3 corner blocks are always
  // filled, the other cells follow the formula.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      if (((x * 7 + y * 5 + x * y) % 3 == 0) || (x < 3 && y < 3) || (x > 5 && y < 3) || (x < 3 && y > 5))
        p.drawRect(QRectF(14 + x * 6, 112 + y * 6, 5, 5));
  CardLines(p, QRectF(76, 118, 56, 5), 3, QColor(0x8E, 0x93, 0x9B));
  for (int i = 0; i < 4; ++i) {
    p.setPen(QPen(QColor(0xD9, 0xD9, 0xD9), 1));
    p.setBrush(Qt::white);
    // A 2 x 2 grid of outlined buttons, 62 units across and 22 down.
    p.drawRoundedRect(QRectF(12 + (i % 2) * 62, 180 + (i / 2) * 22, 56, 16), 5, 5);
  }
}

void CaptureEventPicture(QPainter& p) {
  // 214 x 108: text being captured, with a dashed selection frame.
  p.setPen(QPen(QColor(0xE2, 0xE4, 0xE7), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(2, 2, 210, 104), 12, 12);
  // Seven lines at y 18, 30 … 90.
  CardLines(p, QRectF(16, 18, 180, 5), 7, QColor(0xD0, 0xD4, 0xDA));
  QPen dash(kAccent, 1.5, Qt::DashLine);
  p.setPen(dash);
  p.setBrush(QColor(0x3E, 0x87, 0xFA, 30));
  // The selection spans y 38 to 68 and so covers the lines at 42, 54 and 66.
  p.drawRoundedRect(QRectF(12, 38, 150, 30), 4, 4);
}

void ChatPicture(QPainter& p) {
  // 334 x 220: a chat with a suggested reply.
  p.setPen(QPen(QColor(0xE2, 0xE4, 0xE7), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(2, 2, 330, 216), 14, 14);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF0, 0xF2, 0xF5));
  p.drawRoundedRect(QRectF(16, 20, 170, 40), 12, 12);
  CardLines(p, QRectF(28, 30, 140, 5), 2, QColor(0x8E, 0x93, 0x9B));
  p.setBrush(QColor(0xDC, 0xE9, 0xFF));
  p.drawRoundedRect(QRectF(140, 76, 178, 40), 12, 12);
  CardLines(p, QRectF(152, 86, 150, 5), 2, QColor(0x6D, 0x8F, 0xE8));
  p.setBrush(QColor(0x1F, 0x28, 0x38));
  p.drawRoundedRect(QRectF(16, 136, 302, 66), 14, 14);
  const char* tones[] = {"", "", "", "", "", ""};
  for (int i = 0; i < 6; ++i) {
    (void)tones;
    p.setBrush(QColor(0x30, 0x39, 0x48));
    // A 3 x 2 grid of 88 x 20 chips on the dark panel, 96 units across and 26 down.
    p.drawRoundedRect(QRectF(28 + (i % 3) * 96, 146 + (i / 3) * 26, 88, 20), 6, 6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps any QT_QPA_PLATFORM already set; offscreen lets the tool run without a
  // display, and it is set before the application object, which is when Qt picks the platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <skin folder>\n", argv[0]);
    // Exit code 2 when no folder is given.
    return 2;
  }
  g_root = QString::fromLocal8Bit(argv[1]);

  // Themed pictures go under images/dark/ and images/light/, plus their titlebar and welcome
  // subfolders.
  for (const Theme* t : {&kDark, &kLight}) {
    const QString d = QString("images/%1/").arg(t->name);
    Icon(d + "calendar.png", 24, [t](QPainter& p) { DrawCalendar(p, *t); });
    Icon(d + "translate.png", 24, [t](QPainter& p) { DrawTranslate(p, *t); });
    Icon(d + "question.png", 24, [t](QPainter& p) { DrawQuestion(p, *t); });
    Icon(d + "message.png", 24, [t](QPainter& p) { DrawMessage(p, *t); });
    Icon(d + "settings.png", 24, [t](QPainter& p) { DrawSettings(p, *t); });
    Icon(d + "scissors.png", 24, [t](QPainter& p) { DrawScissors(p, *t); });
    Icon(d + "export.png", 16,
         [t](QPainter& p) { DrawExport(p, t->soft.lighter(std::string(t->name) == "dark" ? 130 : 70)); });
    Icon(d + "copy.png", 16,
         [t](QPainter& p) { DrawCopy(p, t->soft.lighter(std::string(t->name) == "dark" ? 130 : 70)); });
    Icon(d + "close.png", 16,
         [t](QPainter& p) { DrawClose(p, t->soft.lighter(std::string(t->name) == "dark" ? 130 : 70), 5, 2); });
    Save(d + "pre.png", 6, 9, 24, 24, [t](QPainter& p) { DrawChevron(p, t->ink, true); });
    Save(d + "next.png", 6, 9, 24, 24, [t](QPainter& p) { DrawChevron(p, t->ink, false); });
    SaveShadow(*t);
    const QString tb = QString("images/titlebar/%1/").arg(t->name);
    const bool dark = std::string(t->name) == "dark";
    Icon(tb + "close.png", 20, [t](QPainter& p) { DrawClose(p, t->soft, 7.5, 1.8); });
    // Hover and pressed states add a disc behind the cross, the pressed disc a step stronger.
    Icon(tb + "close_hover.png", 20, [t, dark](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(dark ? QColor(0x3F, 0x48, 0x58) : QColor(0xE4, 0xE5, 0xE6));
      p.drawEllipse(QRectF(1, 1, 22, 22));
      DrawClose(p, t->ink, 7.5, 1.8);
    });
    Icon(tb + "close_push.png", 20, [t, dark](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(dark ? QColor(0x4A, 0x54, 0x66) : QColor(0xD5, 0xD7, 0xDA));
      p.drawEllipse(QRectF(1, 1, 22, 22));
      DrawClose(p, t->ink, 7.5, 1.8);
    });
    // 12 frames at 6 hundredths each make one turn every 0.72 s; the voice bars below cycle every
    // 0.84 s.
    SaveGif(d + "loading.gif", 32, 12, 6,
            [t](QPainter& p, double ph) { Spinner(p, ph, t->bg, t->panel, kAccent, 6.5, 2.2); });
    SaveGif(d + "voice.gif", 32, 12, 7, [t](QPainter& p, double ph) { Voice(p, ph, t->bg, kAccent); });
    const QString w = QString("images/welcome/%1/").arg(t->name);
    Icon(w + "settings.png", 32, [t](QPainter& p) { DrawSettings(p, *t); });
    Icon(w + "homepage.png", 32, [t](QPainter& p) {
      p.setPen(Line(t->ink));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(12, 12), 8.8, 8.8);
      p.drawEllipse(QRectF(8, 3.2, 8, 17.6));
      p.drawLine(QPointF(3.5, 9), QPointF(20.5, 9));
      p.drawLine(QPointF(3.5, 15), QPointF(20.5, 15));
    });
  }
  Icon("images/power_off.png", 24, [](QPainter& p) { DrawPower(p); });
  Icon("images/user.png", 24, [](QPainter& p) { DrawUser(p); });
  Save("images/logo_shadow.png", 48, 48, 48, 48, [](QPainter& p) { DrawBall(p); });
  // The unthemed spinner puts a white arc on an accent track over a kAccent2 matte.
  SaveGif("images/loading.gif", 48, 12, 6,
          [](QPainter& p, double ph) { Spinner(p, ph, kAccent2, kAccent, Qt::white, 9.5, 1.6); });
  Save("images/logo/logo_s.png", 24, 24, 24, 24, [](QPainter& p) { DrawLogoMark(p, 24); });
  // The same 24-unit logo drawing, rendered at 64 pixels.
  Save("images/logo/logo.png", 64, 64, 24, 24, [](QPainter& p) { DrawLogoMark(p, 24); });
  Save("images/outlook.png", 90, 90, 24, 24, [](QPainter& p) {
    // A generic mail-and-calendar mark (no third-party logo).
    QLinearGradient g(0, 0, 24, 24);
    g.setColorAt(0, QColor(0x28, 0x7B, 0xE6));
    g.setColorAt(1, QColor(0x1A, 0x5F, 0xC2));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
    p.setPen(Line(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5, 7, 14, 10.5), 1.8, 1.8);
    p.drawLine(QPointF(5.5, 8), QPointF(12, 13));
    p.drawLine(QPointF(12, 13), QPointF(18.5, 8));
  });
  const std::pair<const char*, int> faces[] = {{"happy", 0}, {"puzzled", 1}, {"omg", 2}};
  for (const auto& [name, kind] : faces) {
    // Copied into k because a structured binding cannot be captured by a lambda before C++20.
    const int k = kind;
    Icon(QString("images/emoji/%1.png").arg(name), 20, [k](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xFF, 0xC8, 0x3D));
      p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
      p.setBrush(QColor(0x5A, 0x3E, 0x1B));
      p.drawEllipse(QPointF(8.5, 10), 1.5, 1.8);
      p.drawEllipse(QPointF(15.5, 10), 1.5, 1.8);
      p.setPen(Line(QColor(0x5A, 0x3E, 0x1B), 1.6));
      p.setBrush(Qt::NoBrush);
      // k picks the mouth: a smile arc from 200° to 340°, a slanted line, or an open ellipse.
      if (k == 0) p.drawArc(QRectF(7, 10, 10, 7.5), 200 * 16, 140 * 16);
      if (k == 1) p.drawLine(QPointF(8.5, 16.5), QPointF(15.5, 15));
      if (k == 2) p.drawEllipse(QPointF(12, 16), 2.2, 2.6);
    });
  }
  // These illustrations are drawn in pixel-sized units, so scale 1 is 1:1 and scale 2 doubles
  // them.
  Save("images/welcome/toolbar.png", 314, 64, 314, 64, ToolbarPicture);
  Save("images/welcome/sync_event.png", 145, 232, 145, 232, SyncEventPicture);
  Save("images/welcome/capture_event.png", 214, 108, 214, 108, CaptureEventPicture);
  Save("images/welcome/chat.png", 334, 220, 334, 220, ChatPicture);
  std::printf("skin pictures written to %s\n", qPrintable(g_root));
  return 0;
}
