// quorvane-signin: the Outlook sign-in window with the browser engine, in a
// program of its own so that the engine's memory and processes end with the
// window. Started by Quorvane with the authorization address; prints
// "REDIRECT <address>" when the page reaches the redirect address, then
// closes. Exits with kSignInNoEngineExit when there is no engine.
#include <QApplication>
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/diag.h"
#include "calendar/outlook/outlook_login_wnd.h"
#include "calendar/outlook/webengine_plugin.h"
#include "platform/core/process.h"
#include "platform/kit/application.h"
#include "platform/kit/controls.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "ui/ui_util.h"

namespace {

std::string Arg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return {};
}

bool LoadEngine() {
  const std::string helper = qv::DefaultSignInHelper();
  const std::string module = helper.substr(0, helper.rfind('/') + 1) + qv::kQuorvaneWebEngineModule;
  void* lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    qv::Diag("Quorvane web engine not available: %s\n", dlerror());
    return false;
  }
  auto create = reinterpret_cast<qv::QuorvaneCreateWebViewFn>(dlsym(lib, qv::kQuorvaneCreateWebView));
  if (!create) return false;
  qv::kit::WebBrowser::SetViewFactory(
      [create](QWidget* parent) { return std::unique_ptr<qv::kit::WebView>(create(parent)); });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  // Ends with the program that asked for the sign-in.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;
  const std::string url = Arg(argc, argv, "--url");
  const std::string redirect = Arg(argc, argv, "--redirect");
  if (url.empty() || redirect.empty()) {
    std::fprintf(stderr,
                 "usage: quorvane-signin --url <authorize address> --redirect <redirect address>"
                 " [--dpi n] [--theme 0|1]\n");
    return 2;
  }
  // The engine draws through a GL context shared with the application's.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  kit::Application app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (!LoadEngine()) return kSignInNoEngineExit;
  kit::LoadSkinArchive();
  kit::SetLanguage("zh-CN");

  const std::string theme = Arg(argc, argv, "--theme");
  if (!theme.empty()) kit::SkinManager::GetInstance().SetThemeMode(std::atoi(theme.c_str()));
  const std::string dpi = Arg(argc, argv, "--dpi");

  auto* wnd = new OutlookLoginWnd(
      url, redirect,
      [](const std::string& address) {
        std::printf("REDIRECT %s\n", address.c_str());
        std::fflush(stdout);
      },
      [](const std::string& address) { ShellOpen(address); });
  wnd->SetOnClosed([] { QApplication::quit(); });
  if (!wnd->Open(dpi.empty() ? kit::GetDefaultDPI() : std::atoi(dpi.c_str()))) {
    delete wnd;
    return 1;
  }
  ui::ShowAndActivate(*wnd);
  wnd->SetTopmost(true);
  return QApplication::exec();
}
