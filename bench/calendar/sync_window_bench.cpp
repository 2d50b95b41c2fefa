// The event sync window and its QR code, each against a plain peer measured
// in the same run: opening the window with 50 events and the 6 preset
// accounts against a hand-built Qt window of the same controls; the QR PNG
// against the encoder alone and against Qt's own PNG writer of the symbol.
#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "app/config_manager.h"
#include "calendar/windows/qr_png.h"
#include "calendar/windows/sync_event_wnd.h"
#include "platform/kit/application.h"
#include "platform/kit/skin.h"

namespace {

// All three QR benchmarks encode this one address, so their times cover the same bytes.
const std::string kAddress = "https://calendar.quorvane.app/20261213120000-1234567890.ics";

// Every row is identical (title, time, recurrence), so the list content depends only on n.
std::vector<qv::EventDisplayItem> Items(int n) {
  std::vector<qv::EventDisplayItem> items;
  for (int i = 0; i < n; ++i) items.push_back({u"项目评审会议", u"12月14日 09:00-10:00", u"每周"});
  return items;
}

void BM_OpenSyncWindow(benchmark::State& state) {
  qv::ConfigManager config;  // the six preset accounts
  const auto items = Items(50);
  for (auto _ : state) {
    // The window is built anew each round.
    auto* w = new qv::cal::CSyncEventWnd(config, {}, items, "/nonexistent.ics", kAddress);
    w->Open(96);
    w->ShowWindow(true, false);
    // Running the event loop here lets the show, layout and paint events land inside the timed
    // part.
    QApplication::processEvents();
    // Teardown runs with the clock paused, so only bringing the window up is measured.
    state.PauseTiming();
    w->DestroyWindow();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenSyncWindow)->Unit(benchmark::kMillisecond);

// The same controls built by hand with plain Qt widgets.
void BM_PeerQtWindow(benchmark::State& state) {
  // Each round builds 11 labels, one import button and six button and label pairs in one layout.
  // The layout parents them to w, so deleting w frees them all.
  for (auto _ : state) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    for (const char* t : {"恭喜！已识别到50个日程", "项目评审会议", "12月14日", "每周", "您可以", "也可以",
                          "无需下载App", "使用手机扫一扫", "同步到手机日历", "还可以", "同步到其他账号"})
      layout->addWidget(new QLabel(QString::fromUtf8(t)));
    layout->addWidget(new QPushButton(QStringLiteral("导入到电脑默认日历")));
    for (int i = 0; i < 6; ++i) {
      layout->addWidget(new QPushButton(QStringLiteral("iCloud")));
      layout->addWidget(new QLabel(QStringLiteral("未绑")));
    }
    w->resize(300, 480);
    w->show();
    QApplication::processEvents();
    state.PauseTiming();
    delete w;
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PeerQtWindow)->Unit(benchmark::kMillisecond);

// Measures the whole path from the address to PNG bytes.
void BM_QrPng(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::cal::MakeQrPng(kAddress));
}
BENCHMARK(BM_QrPng)->Unit(benchmark::kMicrosecond);

void BM_PeerEncodeOnly(benchmark::State& state) {
  for (auto _ : state) {
    QRcode* c = QRcode_encodeData(static_cast<int>(kAddress.size()),
                                  reinterpret_cast<const unsigned char*>(kAddress.data()), 10, QR_ECLEVEL_Q);
    benchmark::DoNotOptimize(c);
    QRcode_free(c);
  }
}
BENCHMARK(BM_PeerEncodeOnly)->Unit(benchmark::kMicrosecond);

void BM_PeerQtPng(benchmark::State& state) {
  for (auto _ : state) {
    QRcode* c = QRcode_encodeData(static_cast<int>(kAddress.size()),
                                  reinterpret_cast<const unsigned char*>(kAddress.data()), 10, QR_ECLEVEL_Q);
    // Four modules of quiet zone on each side and 4 pixels per module: a 57-module symbol gives
    // (57 + 8) * 4 = 260 pixels.
    const int size = (c->width + 8) * 4;
    QImage img(size, size, QImage::Format_Grayscale8);
    img.fill(255);
    for (int y = 0; y < c->width; ++y)
      for (int x = 0; x < c->width; ++x)
        if (c->data[y * c->width + x] & 1)
          for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx) img.setPixel((x + 4) * 4 + dx, (y + 4) * 4 + dy, 0);
    QRcode_free(c);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PeerQtPng)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Overwrite is 0, so the offscreen platform applies only when the caller has not chosen a
  // platform already.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application and skin are set up before any benchmark runs, because the sync window needs
  // both.
  qv::kit::Application app(argc, argv);
  qv::kit::LoadSkinArchive();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
