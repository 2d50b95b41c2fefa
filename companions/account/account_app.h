#pragma once
// The account program's core: serves the account window's name on the
// message channel, answers every message the main program sends and keeps
// the user's data. Runs on the Qt thread; network calls run on workers.
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "companions/account/secret_worker.h"
#include "companions/account/service_call.h"
#include "companions/account/user_store.h"
#include "platform/core/messages.h"

class QTimer;

namespace qv {
class MessageChannel;
}

namespace qv::account {

class FormDialog;
struct FieldSpec;

// The service's answer: {"errcode", "errmsg", "out"}.
struct Envelope {
  bool ok = false;
  long status = 0;
  int64_t errcode = -1;
  std::string errmsg, out;
};

class AccountApp : public MessageSink {
 public:
  static constexpr const char* kWindowClass = "BV_BASE_UI";

  // Secret-store calls go to `secrets`, which outlives this object.
  AccountApp(std::string title, SecretWorker& secrets);
  ~AccountApp() override;

  // Serves the name; false when another account program serves it already.
  bool Start();
  WindowHandle Handle() const { return handle_; }

  void Deliver(Message msg) override;
  void StartTimer(uint32_t, uint32_t) override {}
  void StopTimer(uint32_t) override {}

  // Forgets the user and tells the main program.
  void SignOut();

 private:
  void Dispatch(Message& m);
  void OnMessage(uint64_t peer, const Json& msg);
  void Reply(uint64_t peer, WindowHandle window, const Json& msg);
  void Call(HttpRequest request, std::function<void(const HttpResult&)> done);
  void Remember(uint64_t peer, const Json& msg);
  // Keeps the user: the profile at once, the token through the secret worker.
  void StoreUser(StoredUser user);
  void AnswerLoadUserInfo(uint64_t peer, const Json& msg);

  // A new form of this kind, or nullptr after bringing the open one forward.
  FormDialog* OpenForm(const std::string& kind, const QString& title, const std::vector<FieldSpec>& fields,
                       const QString& submitText);
  // Sends the form's request with the form busy. `answer` sees every
  // outcome (also when the form was closed meanwhile); a form still open
  // then closes on success (and runs `closed`) or shows the error.
  void SubmitForm(FormDialog* d, HttpRequest req, const char* failText, std::function<void(const Envelope&)> answer,
                  std::function<void()> closed = {});
  void ShowLogin(uint64_t peer, const Json& msg);
  // Signs in as the machine's local account through a service on this
  // machine (msg's "local_api"), answering `callback` with the user; runs
  // failed() when there is no such service, no secret or no success.
  void LocalSignIn(uint64_t peer, const Json& msg, const std::string& callback, std::function<void()> failed);
  void ShowLoginForm(uint64_t peer, const Json& msg);
  void ShowRegister(uint64_t peer, const Json& msg);
  void ShowBindEmail(uint64_t peer, const Json& msg);
  void ShowUpdatePassword(uint64_t peer, const Json& msg);
  // Who is signed in, with the account's actions and signing out.
  void ShowAccount(uint64_t peer, const Json& msg);
  void CloseAccountIfSignedOut();
  void RefreshUser(uint64_t peer, const Json& msg);
  void Download(uint64_t peer, const Json& msg);
  void ShowToast(const Json& msg);
  void WatchPeers();

  std::string title_;
  WindowHandle handle_ = 0;
  std::unique_ptr<MessageChannel> channel_;
  std::map<uint64_t, std::function<void(const HttpResult&)>> calls_;
  uint64_t nextCall_ = 1;
  // Where spontaneous messages (sign-out, requests from the tray) go: the
  // last "msg_wnd" the main program named, on its connection.
  uint64_t peer_ = 0;
  WindowHandle msgWnd_ = 0;
  std::string language_ = "zh-CN";
  StoredUser user_;
  SecretWorker& secrets_;
  // The stored token is still being read: "load_user_info" waits for it.
  bool tokenPending_ = false;
  std::vector<std::pair<uint64_t, Json>> waitingForToken_;
  std::map<std::string, QPointer<FormDialog>> open_;
  QTimer* watch_ = nullptr;
  bool hadPeer_ = false;
  int idleChecks_ = 0;
};

}  // namespace qv::account
