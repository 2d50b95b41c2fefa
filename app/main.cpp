// Quorvane's entry point: replace a running instance, load the skin, create
// the main window and run the one UI message loop until it closes.
#include <QApplication>
#include <cstring>
#include <string>

#include "app/main_wnd.h"
#include "app/single_instance.h"
#include "base/curl_tls.h"
#include "base/diag.h"
#include "platform/kit/application.h"
#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"

int main(int argc, char** argv) {
  using namespace qv;
  DiagWrite("Quorvane Enter Main\n");
  // Before any thread exists, so every thread inherits the blocked set and
  // one watcher takes the signals.
  BlockTerminationSignals();

  // The newest start wins: the running instance tears down and exits first.
  CloseRunningInstance();

  EnsureCurlGlobalInit();
  kit::Application app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // only the main window's final step ends the loop
  kit::LoadSkinArchive();

  kit::SetLanguage("zh-CN");

  DiagWrite("Quorvane Create MainFrame\n");
  bool showWelcome = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "show-welcome")) showWelcome = true;
  }

  auto* main = new CMainWnd(showWelcome);  // deletes itself in its final step
  if (!main->CreateMain()) {
    delete main;
    return 0;
  }
  const WindowHandle handle = main->GetHWND();
  InstanceServer instance;
  instance.Start(handle);
  StartTerminationWatcher(handle);

  DiagWrite("Quorvane Enter MessageLoop\n");
  const int code = kit::RunMessageLoop();
  DiagWrite("Quorvane Exit MessageLoop\n");
  return code;
}
