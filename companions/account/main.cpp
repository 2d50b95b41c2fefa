// quorvane-base: the account program. Started by Quorvane with its account
// window title as the only argument; `quorvane-base --sign-out [title]`
// signs the user out of a running one.
#include <QApplication>
#include <cstdio>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--sign-out") return SignOutCommand(argc >= 3 ? argv[2] : "Quorvane");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const std::string title = argc >= 2 ? argv[1] : "Quorvane";
  qv::account::AccountApp account(title);
  if (!account.Start()) return 0;  // another account program serves this title
  return app.exec();
}
