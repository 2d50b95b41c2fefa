// quorvane-base: the account program. Started by Quorvane with its account
// window title as the only argument; `quorvane-base --sign-out [title]`
// signs the user out of a running one.
#include <QApplication>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>

#include <sys/prctl.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/json.h"
#include "companions/account/account_app.h"
#include "platform/channel/message_channel.h"

namespace {

int SignOutCommand(const std::string& title) {
  qv::MessageChannel channel;
  const uint64_t peer = channel.Connect(qv::account::AccountApp::kWindowClass, title);
  if (!peer || channel.Send(peer, 0, 0, qv::WriteJson(qv::Json{{"type", "sign_out"}})) != qv::SendStatus::kDelivered) {
    std::fprintf(stderr, "quorvane-base: no account program is running\n");
    return 1;
  }
  return 0;
}

// SIGTERM (also sent when the program that started us ends) quits through
// the event loop, so pending user data is written before we go.
int g_signalPipe[2] = {-1, -1};

void OnTerminate(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--sign-out") return SignOutCommand(argc >= 3 ? argv[2] : "Quorvane");
  // The account program lives as long as the program that started it: a
  // main program that dies without closing us must not leave us behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 0;  // it is already gone
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  if (pipe2(g_signalPipe, O_CLOEXEC) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, OnTerminate);
  }
  const std::string title = argc >= 2 ? argv[1] : "Quorvane";
  qv::account::SecretWorker secrets;
  int status = 0;
  {
    qv::account::AccountApp account(title, secrets);
    if (!account.Start()) return 0;  // another account program serves this title
    status = app.exec();
  }
  // A secret-store call still waiting for a Secret Service that does not
  // answer is not waited out: leave without tearing the store down under it.
  if (!secrets.Finish(std::chrono::seconds(1))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
