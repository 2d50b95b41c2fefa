// The reply window's two costs a user feels: taking a streamed reply unit
// by unit, and opening with a long text. Each is measured next to a plain
// QTextEdit doing the same text work in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextCursor>
#include <QTextEdit>

#include "platform/fake/fake_desktop.h"
#include "platform/kit/application.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "ui/response_wnd.h"
#include "ui/ui_util.h"

using namespace qv;
using namespace qv::ui;

namespace {

struct BenchHost : WindowHost {
  qv::Rect ToolbarRect() override { return {100, 100, 408, 148}; }
  int ToolbarDpi() override { return 96; }
  bool IsMainWindowVisible() override { return true; }
  void HideToolbar() override {}
  NativeWindow SourceWindow() override { return 0; }
  void OnResponseClosed(WindowHandle) override {}
  bool IsSignedIn() override { return true; }
  bool IsBusy() override { return false; }
  void SetBusy(bool) override {}
  void ShowResponse(const std::u16string&) override {}
  bool CheckInput() override { return true; }
  std::u16string CurrentText() override { return {}; }
  void SetPendingPrompt(const std::u16string&) override {}
  void ReportStat(int) override {}
  void OpenSettings() override {}
  void RequestChatReply(const std::u16string&, const std::u16string&) override {}
  int64_t RecogniseImage(const std::u16string&, MessageOf<ServiceReply>) override { return -1; }
  int ResolvedTheme() override { return kit::SkinManager::GetInstance().Resolve(); }
};

// Reply text of n UTF-16 units. Kind 0: Chinese in lines of about 60
// characters (the usual reply); kind 1: one Chinese paragraph (no spaces:
// every character is a break opportunity); kind 2: one English paragraph.
// The paragraphs are the worst case for relayout.
std::u16string ReplyText(size_t n, int kind) {
  const std::u16string phrase =
      kind == 2 ? std::u16string(
                      u"Thank you for the invitation, I can attend the meeting "
                      u"on Friday at three and will bring the progress report. ")
                : std::u16string(u"感谢您的邀请，周五下午三点我可以参加会议，届时会准备好项目进度的汇报材料。");
  std::u16string s;
  size_t line = 0;
  while (s.size() < n) {
    for (char16_t c : phrase) {
      if (s.size() >= n) break;
      s.push_back(c);
      if (kind == 0 && ++line == 60 && s.size() < n) {
        s.push_back(u'\n');
        line = 0;
      }
    }
  }
  s.resize(n);
  return s;
}

constexpr size_t kStreamChars = 10000;

void Drain() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_StreamAppend(benchmark::State& state) {
  const std::u16string text = ReplyText(kStreamChars, static_cast<int>(state.range(0)));
  BenchHost host;
  for (auto _ : state) {
    state.PauseTiming();
    auto* w = new CResponseWnd(host);
    const WindowHandle h = w->Open(u"好的", 96);
    ShowAndActivate(*w);
    Drain();
    state.ResumeTiming();
    // One message a UTF-16 unit, as the service's stream often arrives.
    for (size_t i = 0; i < text.size(); ++i) {
      Message m = MakeMessage(MessageFor<WM_RESPONSE_APPEND_TEXT>(), text.substr(i, 1));
      w->HandleCustomMessage(m);
    }
    state.PauseTiming();
    if (w->GetResponseText().size() != text.size() + 2) state.SkipWithError("text lost");
    PostMessage(h, WM_CLOSE, 1);
    Drain();
    state.ResumeTiming();
  }
}

// Peer: a plain QTextEdit of the window's final size taking the same units
// one by one at its end.
void BM_PeerQTextEditAppend(benchmark::State& state) {
  const std::u16string text = ReplyText(kStreamChars, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto* edit = new QTextEdit;
    edit->setReadOnly(true);
    edit->resize(300, 400);
    edit->show();
    Drain();
    state.ResumeTiming();
    QTextCursor c(edit->document());
    c.movePosition(QTextCursor::End);
    for (char16_t u : text) c.insertText(QString(QChar(u)));
    edit->setTextCursor(c);
    state.PauseTiming();
    delete edit;
    Drain();
    state.ResumeTiming();
  }
}

void BM_OpenResponse(benchmark::State& state) {
  const std::u16string text = ReplyText(2000, static_cast<int>(state.range(0)));
  BenchHost host;
  for (auto _ : state) {
    auto* w = new CResponseWnd(host);
    const WindowHandle h = w->Open(text, 96);
    ShowAndActivate(*w);
    QApplication::processEvents();  // first layout and paint
    state.PauseTiming();
    PostMessage(h, WM_CLOSE, 1);
    Drain();
    state.ResumeTiming();
  }
}

// Peer: a plain QTextEdit of the same size made, filled and shown.
void BM_PeerOpenTextEdit(benchmark::State& state) {
  const QString text = QString::fromStdU16String(ReplyText(2000, static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto* edit = new QTextEdit;
    edit->setReadOnly(true);
    edit->setPlainText(text);
    edit->resize(320, 480);
    edit->show();
    QApplication::processEvents();
    state.PauseTiming();
    delete edit;
    Drain();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_StreamAppend)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerQTextEditAppend)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// The peer relays out the whole paragraph on every unit: seconds a run.
BENCHMARK(BM_PeerQTextEditAppend)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenResponse)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerOpenTextEdit)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kit::Application app(argc, argv);
  if (!kit::LoadSkinArchive()) return 1;
  FakeDesktop desktop;
  desktop.Install();
  desktop.SetMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"}});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
