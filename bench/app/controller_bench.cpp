// UI-thread cost of the controller's hot paths under Qt's offscreen platform:
// one streamed chunk from arrival to the text in the reply window, and
// ShowToolbar. Each has a peer measured in the same run: a QTextEdit append of
// the same text, and a plain widget move, resize and show.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextEdit>
#include <QWidget>

#include "app/config_manager.h"
#include "app/main_wnd.h"
#include "capture/selection_hook.h"
#include "platform/core/secrets.h"
#include "platform/fake/fake_desktop.h"
#include "platform/kit/skin.h"
#include "service/reply_cancel.h"
#include "service/service_client.h"
#include "service/service_messages.h"

namespace {

struct Fixture {
  Fixture() {
    qv::SetSecretStore(qv::MakeMemorySecretStore());
    desktop.SetMonitors({qv::MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"}});
    desktop.SetCursor({500, 500}, qv::PointerShape::Other);
    desktop.Install();
    config.SetFilePath("/tmp/qv-bench-controller.ini");
    wnd = new qv::CMainWnd(false, qv::MainParts{config, service, selection, qv::kit::SkinManager::GetInstance()},
                           qv::AppLinks{});
    wnd->CreateMain();
  }
  qv::FakeDesktop desktop;
  qv::ConfigManager config;
  qv::ServiceClient service;
  qv::SelectionHook selection;
  qv::CMainWnd* wnd = nullptr;
};

Fixture& F() {
  static Fixture* f = new Fixture;
  return *f;
}

const std::string kChunk = R"({"choices":[{"delta":{"content":"这是一段流式回复的文字。"}}]})";

void BM_ChunkToReplyWindow(benchmark::State& state) {
  Fixture& f = F();
  int n = 0;
  uint64_t request = 0;
  for (auto _ : state) {
    // A typical reply: a fresh request and window every 40 chunks (about
    // 500 characters); its first chunk opens the window.
    if (n++ % 40 == 0) {
      state.PauseTiming();
      request = qv::BeginReply()->Id();
      qv::PostPiece<qv::WM_USER_TRANSLATE>(f.wnd->GetHWND(), kChunk, request, qv::kServiceChunk);
      QApplication::processEvents();
      state.ResumeTiming();
    }
    qv::PostPiece<qv::WM_USER_TRANSLATE>(f.wnd->GetHWND(), kChunk, request, qv::kServiceChunk);
    QApplication::processEvents();  // the chunk, then the append it posts
    QApplication::processEvents();
  }
  f.wnd->CloseResponse();
}
BENCHMARK(BM_ChunkToReplyWindow)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_PeerTextEditAppend(benchmark::State& state) {
  QTextEdit edit;
  edit.resize(300, 200);
  edit.show();
  int n = 0;
  for (auto _ : state) {
    if (n++ % 40 == 0) {
      state.PauseTiming();
      edit.setPlainText(QStringLiteral("开始"));
      QApplication::processEvents();
      state.ResumeTiming();
    }
    edit.moveCursor(QTextCursor::End);
    edit.insertPlainText(QStringLiteral("这是一段流式回复的文字。"));
    QApplication::processEvents();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_PeerTextEditAppend)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ShowToolbar(benchmark::State& state) {
  Fixture& f = F();
  f.wnd->SetCurrentText(u"selected text");
  int i = 0;
  for (auto _ : state) {
    f.wnd->ShowToolbar(false, false, true, false, false, 200 + (i++ % 400), 300);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ShowToolbar)->Unit(benchmark::kMicrosecond);

void BM_PeerWidgetMoveShow(benchmark::State& state) {
  QWidget w(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  int i = 0;
  for (auto _ : state) {
    w.setGeometry(200 + (i++ % 400), 316, 300, 48);
    w.show();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_PeerWidgetMoveShow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qv::kit::LoadSkinArchive();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
