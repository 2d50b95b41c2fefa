// Cost of the selection watch per mouse event on the UI thread, against the
// cost of posting one message through the hub (the least any event costs),
// and the time from the button release to the selected text reaching the
// main window (the copy's own waits are 200 ms for a drag).
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/core/messages.h"
#include "capture/selection_hook.h"
#include "platform/core/queue_sink.h"
#include "platform/fake/fake_desktop.h"

namespace qv {
namespace {

class NullHost : public SelectionHost {
 public:
  explicit NullHost(WindowHandle main) : main_(main) {}
  WindowHandle MainWindowHandle() override { return main_; }
  bool IsInOwnWindows(Point pt) override { return pt.x > 5000; }
  void HideToolbar() override {}
  bool IsCaptureWindowVisible() override { return false; }

 private:
  WindowHandle main_;
};

struct Rig {
  Rig() : host(main.Handle()) {
    fake.Install();
    NativeWindow w = fake.AddWindow({"Gedit", "gedit", u"notes", {0, 0, 2000, 2000}});
    fake.SetForeground(w);
    fake.SetCursorShape(PointerShape::Other);
    hook.SetHost(&host);
    hook.Install();
  }
  FakeDesktop fake;
  QueueSink main;
  NullHost host;
  SelectionHook hook;
};

void BM_PeerPostMessage(benchmark::State& state) {
  QueueSink sink;
  for (auto _ : state) {
    PostMessage(sink.Handle(), 4000);
    benchmark::DoNotOptimize(sink.Pop());
  }
}
BENCHMARK(BM_PeerPostMessage);

void BM_HookMoveIdle(benchmark::State& state) {
  Rig rig;
  MouseEvent ev{MouseEventKind::Move, {100, 100}, 1};
  for (auto _ : state) {
    ++ev.pt.x;
    rig.fake.EmitMouse(ev);
  }
}
BENCHMARK(BM_HookMoveIdle);

void BM_HookMoveDragging(benchmark::State& state) {
  Rig rig;
  rig.fake.EmitMouse({MouseEventKind::LeftDown, {100, 100}, 1000});
  MouseEvent ev{MouseEventKind::Move, {100, 100}, 1001};
  for (auto _ : state) {  // the cursor is never a text cursor: every move asks
    ++ev.pt.y;
    rig.fake.EmitMouse(ev);
  }
}
BENCHMARK(BM_HookMoveDragging);

void BM_HookClick(benchmark::State& state) {
  Rig rig;
  uint32_t t = 1000;
  for (auto _ : state) {
    t += 1000;
    rig.fake.EmitMouse({MouseEventKind::LeftDown, {100, 100}, t});
    rig.fake.EmitMouse({MouseEventKind::LeftUp, {102, 100}, t + 50});
  }
}
BENCHMARK(BM_HookClick);

void BM_ReleaseToSelectedText(benchmark::State& state) {
  Rig rig;
  uint32_t t = 1000;
  for (auto _ : state) {
    t += 1000;
    rig.fake.SetSelection(u"picked", t);
    rig.fake.SetCursorShape(PointerShape::IBeam);
    rig.fake.EmitMouse({MouseEventKind::LeftDown, {100, 100}, t});
    rig.fake.EmitMouse({MouseEventKind::Move, {150, 100}, t + 10});
    auto start = std::chrono::steady_clock::now();
    rig.fake.EmitMouse({MouseEventKind::LeftUp, {150, 100}, t + 20});
    auto m = rig.main.WaitFor(WM_USER_SELECT_TEXT, std::chrono::seconds(5));
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!m) state.SkipWithError("no selection posted");
    state.counters["over_waits_ms"] = ms - 200.0;
    rig.hook.WaitIdle(5000);
  }
}
BENCHMARK(BM_ReleaseToSelectedText)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
