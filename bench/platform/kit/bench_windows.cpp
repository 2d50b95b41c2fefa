// Building and showing each window from its layout, against a peer: the same
// widget tree written directly with Qt layouts (what the kit replaces), and
// the memory an open window costs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/kit/application.h"
#include "platform/kit/container.h"
#include "platform/kit/controls.h"
#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"

namespace {

// A window whose widget tree comes from the skin file it is given.
class Wnd : public qv::kit::WindowImplBase {
 public:
  explicit Wnd(std::string f) : f_(std::move(f)) {}
  std::string GetWindowClassName() const override { return "Bench"; }
  std::string GetSkinFile() const override { return f_; }

 private:
  std::string f_;
};

// Each iteration creates a visible, non-activating popup, paints it once, looks up a control and
// deletes the window. Posted deferred deletes are then flushed, so their cost falls in the same
// iteration.
void BuildAndShow(benchmark::State& state, const char* file) {
  for (auto _ : state) {
    auto* w = new Wnd(file);
    w->Create(0, u"Quorvane", qv::kit::WS_POPUP | qv::kit::WS_VISIBLE, qv::kit::WS_EX_NOACTIVATE, 0, 0, 0, 0);
    w->NativeWidget()->repaint();  // paint once, as showing does
    // DoNotOptimize keeps the lookup from being dropped.
    benchmark::DoNotOptimize(w->FindControl("background"));
    delete w;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The peer: the toolbar's widget tree made by hand with Qt's own layouts.
void BM_PeerToolbarWithQtLayouts(benchmark::State& state) {
  for (auto _ : state) {
    auto* top = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    for (int i = 0; i < 8; ++i) {
      auto* b = new QPushButton(top);
      b->setFixedSize(32, 32);
      b->setToolTip(QStringLiteral("AI"));
      row->addWidget(b);
    }
    auto* l = new QLabel(top);
    l->hide();
    row->addWidget(l);
    // 12 + 8 * 32 + 7 * 8 + 12 = 336: the margins, the buttons and the spacing between them. The
    // hidden label takes no room.
    top->resize(336, 48);
    top->setAttribute(Qt::WA_ShowWithoutActivating);
    top->show();
    top->repaint();
    // Deleting the parent also deletes its buttons, label and layout.
    delete top;
  }
}

// Changing every control of a shown 10 x 10 grid of rows in one event-loop
// turn (widths and visibility, as a window refreshing its state does), then
// letting the loop run.
constexpr int kRows = 10;
constexpr int kCells = 10;

template <typename Cell, typename Change>
void ChangeEveryCellEachTurn(benchmark::State& state, QWidget& root, const std::vector<Cell*>& cells, Change change) {
  // One round of events runs before timing starts, so the first layout and paint are not counted.
  root.resize(600, 300);
  root.show();
  QApplication::processEvents();
  int turn = 0;
  for (auto _ : state) {
    ++turn;
    for (size_t i = 0; i < cells.size(); ++i)
      change(cells[i], 20 + static_cast<int>((i + turn) % 7), (i + turn) % 5 != 0);
    // Lets the loop carry out the layout and painting the changes caused.
    QApplication::processEvents();
  }
}

// Ten rows of fixed height 24, each holding ten labels. root is passed to the shared driver as the
// QWidget to show.
void BM_UpdateGrid(benchmark::State& state) {
  qv::kit::VerticalLayout root;
  std::vector<qv::kit::Control*> cells;
  for (int r = 0; r < kRows; ++r) {
    auto* row = new qv::kit::HorizontalLayout;
    row->SetFixedHeight(24);
    root.Add(row);
    for (int c = 0; c < kCells; ++c) {
      auto* cell = new qv::kit::Label;
      cell->SetText(u"cell");
      row->Add(cell);
      cells.push_back(cell);
    }
  }
  ChangeEveryCellEachTurn(state, root, cells, [](qv::kit::Control* cell, int width, bool visible) {
    cell->SetFixedWidth(width);
    cell->SetVisible(visible);
  });
}

// The peer: the same grid of QLabels in Qt's own box layouts.
void BM_PeerUpdateGridQtLayouts(benchmark::State& state) {
  QWidget root;
  auto* column = new QVBoxLayout(&root);
  std::vector<QLabel*> cells;
  for (int r = 0; r < kRows; ++r) {
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    for (int c = 0; c < kCells; ++c) {
      // Labels are parented to root, and the row layouts to column, so root's destruction removes
      // them.
      auto* cell = new QLabel(QStringLiteral("cell"), &root);
      row->addWidget(cell);
      cells.push_back(cell);
    }
  }
  ChangeEveryCellEachTurn(state, root, cells, [](QLabel* cell, int width, bool visible) {
    cell->setFixedWidth(width);
    cell->setVisible(visible);
  });
}

// Gives 0 when no VmRSS line is found.
long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Memory per open window: the resident growth over 20 open windows.
void BM_MemoryPerOpenWindow(benchmark::State& state, const char* file) {
  for (auto _ : state) {
    std::vector<Wnd*> open;
    // The warm window is opened before the baseline, so one-time costs are not split across the 20
    // windows. It is destroyed when the iteration ends.
    Wnd warm(file);  // first-use caches (fonts, pictures) are not per window
    warm.Create(0, u"", qv::kit::WS_POPUP | qv::kit::WS_VISIBLE, 0, 0, 0, 0, 0);
    warm.NativeWidget()->repaint();
    const long before = RssKb();
    for (int i = 0; i < 20; ++i) {
      auto* w = new Wnd(file);
      w->Create(0, u"", qv::kit::WS_POPUP | qv::kit::WS_VISIBLE, 0, 0, 0, 0, 0);
      w->NativeWidget()->repaint();
      open.push_back(w);
    }
    const long after = RssKb();
    // Example: a growth of 4000 kB gives 200 kB per window.
    state.counters["KB_per_window"] = static_cast<double>(after - before) / 20.0;
    for (auto* w : open) delete w;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace

// The peer is registered right after the main toolbar it reproduces.
BENCHMARK_CAPTURE(BuildAndShow, main, "main.xml")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerToolbarWithQtLayouts)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildAndShow, response, "response.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildAndShow, chat_menu, "chat_menu.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildAndShow, settings, "settings.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildAndShow, welcome, "welcome.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildAndShow, sync_event, "sync_event.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildAndShow, caldav_edit, "caldav_edit.xml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildAndShow, outlook_login, "outlook_login.xml")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateGrid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerUpdateGridQtLayouts)->Unit(benchmark::kMicrosecond);
// One iteration each, since every iteration already opens 21 windows.
BENCHMARK_CAPTURE(BM_MemoryPerOpenWindow, settings, "settings.xml")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemoryPerOpenWindow, welcome, "welcome.xml")->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The last argument 0 keeps an existing QT_QPA_PLATFORM. Otherwise the offscreen platform lets
  // the run work without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qv::kit::Application app(argc, argv);
  // Windows build their trees from this archive, so nothing can run without it.
  if (!qv::kit::LoadSkinArchive()) {
    std::fprintf(stderr, "no skin archive\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
