/*
 * Runs the account side program: JSON messages from the main program arrive over a MessageChannel,
 * are queued onto the Qt event loop by Deliver and routed by OnMessage to sign-in, profile,
 * download and form handlers. Every network call goes through Call, which parks a callback under a
 * fresh id until the matching WM_ACCOUNT_HTTP_DONE result comes back through Dispatch. The stored
 * user and its token are shared state: while the token is still being read on the secrets worker,
 * load_user_info requests wait in waitingForToken_, and StoreUser or the loaded token releases
 * them. Answers go back by Reply to the window a message named, never blocking.
 */
#include "companions/account/account_app.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <regex>
#include <utility>

#include "base/diag.h"
#include "base/strings.h"
#include "base/url.h"
#include "companions/account/form_dialog.h"
#include "platform/channel/message_channel.h"
#include "platform/core/files.h"
#include "platform/core/local_secret.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"

namespace qv::account {
namespace {

// A string longer than 64 KiB comes back empty, exactly like a missing key, so callers cannot tell
// the two apart.
std::string Str(const Json& obj, const char* key) {
  auto v = JsonString(obj, key);
  return v && v->size() <= 64 * 1024 ? *v : std::string();
}

// Only a finite positive number below 9007199254740992, beyond which a double no longer holds
// every integer exactly, becomes a handle; a string, a zero, a negative or an oversized value
// gives 0, which Reply then refuses.
WindowHandle Window(const Json& obj, const char* key) {
  const Json* v = JsonMember(obj, key);
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  return std::isfinite(d) && d > 0 && d < 9007199254740992.0 ? static_cast<WindowHandle>(d) : 0;
}

// A non-200 status or a body that is not a JSON object leaves ok false. A 200 object without
// "errcode" counts as code 0 and therefore ok, so {"out":"x"} succeeds with out "x".
Envelope ReadEnvelope(const HttpResult& r) {
  Envelope e;
  e.status = r.status;
  if (r.status != 200) return e;
  auto json = ParseJson(r.body);
  if (!json || !json->is_object()) return e;
  e.errcode = JsonInt(*json, "errcode").value_or(0);
  e.errmsg = JsonString(*json, "errmsg").value_or("");
  e.out = JsonString(*json, "out").value_or("");
  e.ok = e.errcode == 0;
  return e;
}

// Status 0 is read as no connection and 401 as an expired sign-in. Because ReadEnvelope parses no
// body for other non-200 statuses, errmsg is empty there and the fallback text is shown.
QString ErrorText(const Envelope& e, const char* fallback) {
  if (e.status == 0) return QString::fromUtf8("无法连接服务，请检查网络");
  if (e.status == 401) return QString::fromUtf8("登录过期，请重新登录");
  if (!e.errmsg.empty())
    return QString::fromStdString(Format("%s。错误码(%lld)", e.errmsg.c_str(), static_cast<long long>(e.errcode)));
  return QString::fromUtf8(fallback);
}

// Any address without an http or https scheme, an empty one included, is dropped without a
// message.
void OpenWebAddress(const std::string& url) {
  if (StartsWith(url, "https://") || StartsWith(url, "http://")) ShellOpen(url);
}

// After the user signed out, the local account is not signed in again by
// itself at the next start, only when the user asks to sign in.
std::string SignedOutMarker() { return GetDataFolder() + "/local-signed-out"; }

}  // namespace

// The registered handle is what workers post results to; Start passes it to Listen and every Call
// uses it.
AccountApp::AccountApp(std::string title, SecretWorker& secrets)
    : title_(std::move(title)), channel_(std::make_unique<MessageChannel>()), secrets_(secrets) {
  handle_ = RegisterWindow(this);
}

AccountApp::~AccountApp() {
  // Unregistering comes before the channel is torn down, so results posted after this point find
  // no window.
  UnregisterWindow(handle_);  // late worker results are dropped from here on
  channel_.reset();
}

// Returns false only when the channel cannot listen; on that path no token load starts and no peer
// watch is set up.
bool AccountApp::Start() {
  if (!channel_->Listen(kWindowClass, title_, handle_)) return false;
  channel_->AllowPost(WM_CLOSE);
  if (auto stored = LoadProfile()) {
    user_ = *stored;
    // Until the token arrives, load_user_info requests are queued rather than answered with a
    // half-loaded user.
    tokenPending_ = true;
    secrets_.Post([window = handle_] { PostPayload<WM_ACCOUNT_TOKEN_LOADED>(window, LoadToken()); });
  }
  // Leave when the main program has gone without saying so (it crashed):
  // nobody connected for a while after somebody was.
  watch_ = new QTimer(qApp);
  // The timer is parented to qApp, so it lives until the application ends rather than with this
  // object.
  QObject::connect(watch_, &QTimer::timeout, [this] { WatchPeers(); });
  watch_->start(5000);
  return true;
}

// Before the first peer ever connects the program waits indefinitely; afterwards three empty
// checks in a row, about 15 seconds at the 5-second interval, end it. One connected peer resets
// the count.
void AccountApp::WatchPeers() {
  if (!channel_->Peers().empty()) {
    hadPeer_ = true;
    idleChecks_ = 0;
  } else if (hadPeer_ && ++idleChecks_ >= 3) {
    qApp->quit();
  }
}

// Dispatch never runs inside Deliver: the queued call runs it later from qApp's event loop. The
// shared_ptr lets the message travel inside a copyable functor.
void AccountApp::Deliver(Message msg) {
  auto shared = std::make_shared<Message>(std::move(msg));
  QMetaObject::invokeMethod(
      qApp, [this, shared] { Dispatch(*shared); }, Qt::QueuedConnection);
}

void AccountApp::Dispatch(Message& m) {
  if (m.msg == WM_CLOSE) {
    qApp->quit();
    return;
  }
  if (m.msg == WM_ACCOUNT_TOKEN_LOADED) {
    // tokenPending_ false means StoreUser already set a newer user, so the stored token must not
    // overwrite it.
    auto token = TakePayload<WM_ACCOUNT_TOKEN_LOADED>(m);
    // A user saved meanwhile is newer than what was stored.
    if (!token || !tokenPending_) return;
    user_.token = std::move(*token);
    tokenPending_ = false;
    for (const auto& [peer, msg] : std::exchange(waitingForToken_, {})) AnswerLoadUserInfo(peer, msg);
    return;
  }
  if (m.msg == WM_ACCOUNT_HTTP_DONE) {
    auto r = TakePayload<WM_ACCOUNT_HTTP_DONE>(m);
    if (!r) return;
    // An id with no parked callback is ignored. The entry is erased before the callback runs, so a
    // callback that starts another Call does not touch an iterator into a map it is changing.
    auto it = calls_.find(r->id);
    if (it == calls_.end()) return;
    auto done = std::move(it->second);
    calls_.erase(it);
    done(*r);
    return;
  }
  // Only copied-data messages carry JSON; wParam holds the sending peer's id, which all replies
  // use.
  if (m.msg != WM_COPYDATA) return;
  const std::string* text = PeekPayload<WM_COPYDATA>(m);
  if (!text) return;
  auto json = ParseJson(*text);
  if (json && json->is_object()) OnMessage(static_cast<uint64_t>(m.wParam), *json);
}

void AccountApp::Reply(uint64_t peer, WindowHandle window, const Json& msg) {
  // A zero peer or window, as Window gives for a missing "msg_wnd", sends nothing.
  if (!peer || !window) return;
  channel_->SendAsync(peer, window, 0, WriteJson(msg), {});  // never waits on the UI thread
}

void AccountApp::Call(HttpRequest request, std::function<void(const HttpResult&)> done) {
  // Ids only grow; a callback stays in calls_ until its result is dispatched.
  const uint64_t id = nextCall_++;
  calls_[id] = std::move(done);
  StartHttp(handle_, MessageFor<WM_ACCOUNT_HTTP_DONE>(), id, std::move(request));
}

void AccountApp::Remember(uint64_t peer, const Json& msg) {
  // Only a message with a usable "msg_wnd" changes the remembered peer; SignOut replies to
  // whichever one was remembered last.
  if (WindowHandle w = Window(msg, "msg_wnd")) {
    peer_ = peer;
    msgWnd_ = w;
  }
}

void AccountApp::StoreUser(StoredUser user) {
  user_ = std::move(user);
  tokenPending_ = false;
  // Waiting requests are answered with the new user before it is written to disk; the token is
  // copied into the task so the secrets worker stores this value even if user_ changes again.
  for (const auto& [peer, msg] : std::exchange(waitingForToken_, {})) AnswerLoadUserInfo(peer, msg);
  SaveProfile(user_);
  secrets_.Post([token = user_.token] { SaveToken(token); });
}

void AccountApp::AnswerLoadUserInfo(uint64_t peer, const Json& msg) {
  // A user with either an id or a token counts as known. With neither, a local sign-in is tried
  // unless the user signed out; with the marker present the request gets no reply at all.
  if (user_.id != 0 || !user_.token.empty()) {
    const Json data = {{"token", user_.token}, {"user_info", UserToJson(user_)}};
    Reply(peer, Window(msg, "msg_wnd"), {{"type", "load_user_info"}, {"data", WriteJson(data)}});
  } else if (!FileExists(SignedOutMarker())) {
    LocalSignIn(peer, msg, "user_info", [] {});
  }
}

void AccountApp::OnMessage(uint64_t peer, const Json& msg) {
  const std::string type = Str(msg, "type");
  Diag("Quorvane account program got \"%s\"\n", type.c_str());
  // Remembering happens before the type is looked at, so even an unknown type updates the
  // remembered peer and window.
  Remember(peer, msg);
  if (type == "language") {
    language_ = Str(msg, "language");
  } else if (type == "global_version") {
    // Nothing here depends on it.
  } else if (type == "load_user_info") {
    if (tokenPending_) {
      waitingForToken_.emplace_back(peer, msg);
    } else {
      AnswerLoadUserInfo(peer, msg);
    }
  } else if (type == "user_info") {
    RefreshUser(peer, msg);
  } else if (type == "save_user_info") {
    // A malformed record must not wipe the stored user; an empty one (after
    // a sign-out) does.
    auto info = ParseJson(Str(msg, "user_info"));
    if (info && info->is_object()) {
      StoreUser(UserFromJson(*info));
      // Only a real id clears the marker, so storing an empty record after a sign-out keeps local
      // sign-in off.
      if (user_.id > 0) RemoveFile(SignedOutMarker());
      CloseAccountIfSignedOut();
    }
  } else if (type == "update_user_info") {
    // The profile as the main program shows it; nothing to store beyond
    // what "save_user_info" brought.
  } else if (type == "download") {
    Download(peer, msg);
  } else if (type == "stat") {
    // Fire and forget: the callback drops the result.
    HttpRequest req;
    req.method = "POST";
    req.url = Str(msg, "api");
    Json body = {{"action", JsonInt(msg, "action").value_or(0)},
                 {"user_id", Str(msg, "user_id")},
                 {"version", Str(msg, "version")}};
    req.body = WriteJson(body);
    Call(std::move(req), [](const HttpResult&) {});
  } else if (type == "check_update") {
    HttpRequest req;
    req.method = "POST";
    req.url = Str(msg, "api");
    req.body = WriteJson(Json{{"version", Str(msg, "version")}});
    const WindowHandle parent = Window(msg, "parent");
    const std::string callback = Str(msg, "callback");
    Call(std::move(req), [this, peer, parent, callback](const HttpResult& r) {
      const Envelope e = ReadEnvelope(r);
      // The answer goes to the "parent" window rather than "msg_wnd"; a failed check sends
      // nothing.
      if (e.ok) Reply(peer, parent, {{"type", callback}, {"data", e.out}});
    });
  } else if (type == "show_login") {
    ShowLogin(peer, msg);
  } else if (type == "show_register") {
    ShowRegister(peer, msg);
  } else if (type == "show_bind_email") {
    ShowBindEmail(peer, msg);
  } else if (type == "show_bind_weixin") {
    // Binding happens on the service's web page in the browser.
    OpenWebAddress(Str(msg, "browser_uri"));
  } else if (type == "show_update_password") {
    ShowUpdatePassword(peer, msg);
  } else if (type == "show_account") {
    ShowAccount(peer, msg);
  } else if (type == "message_box") {
    ShowToast(msg);
  } else if (type == "sign_out") {
    SignOut();
  }
}

void AccountApp::RefreshUser(uint64_t peer, const Json& msg) {
  HttpRequest req;
  req.url = Str(msg, "api");
  req.token = Str(msg, "token");
  const WindowHandle wnd = Window(msg, "msg_wnd");
  const std::string callback = Str(msg, "callback");
  // A 401 tells the main program to sign out as expired; any other failure is silent.
  Call(std::move(req), [this, peer, wnd, callback](const HttpResult& r) {
    const Envelope e = ReadEnvelope(r);
    if (e.status == 401) {
      Reply(peer, wnd, {{"type", "logout"}, {"expired", true}});
    } else if (e.ok) {
      Reply(peer, wnd, {{"type", callback}, {"data", e.out}});
    }
  });
}

void AccountApp::Download(uint64_t peer, const Json& msg) {
  // Only our own picture folder, and only the file name the main program
  // builds from the user id.
  const std::string path = Str(msg, "flie_path");
  const std::string face = GetDataFolder() + "/face/";
  static const std::regex name("^[0-9]{1,19}\\.jpg$");
  // The remainder after the folder must be one to nineteen digits and ".jpg", so "face/123.jpg"
  // passes while "face/../x.jpg" or "face/sub/1.jpg" fails on the slash.
  if (!StartsWith(path, face) || !std::regex_match(path.substr(face.size()), name)) {
    Diag("Quorvane account program: download to a path outside the picture folder refused\n");
    return;
  }
  const WindowHandle wnd = Window(msg, "msg_wnd");
  const auto number = JsonInt(msg, "msg").value_or(0);
  HttpRequest req;
  req.url = Str(msg, "download_url");
  // The request is marked as carrying no secret and its body is capped at 5 MiB.
  req.carriesSecret = false;
  req.maxBytes = 5 << 20;
  Call(std::move(req), [this, peer, wnd, number, path, face](const HttpResult& r) {
    if (r.status != 200 || r.body.empty()) return;
    EnsurePrivateFolder(face);
    if (!WriteFileAtomic(path, r.body, 0600)) return;
    // The message number from the request is posted back only when it fits a 32-bit message id; 0,
    // negatives and larger values get no notice, though the file is still written.
    if (number > 0 && number <= UINT32_MAX) channel_->Post(peer, wnd, static_cast<uint32_t>(number));
  });
}

FormDialog* AccountApp::OpenForm(const std::string& kind, const QString& title, const std::vector<FieldSpec>& fields,
                                 const QString& submitText) {
  // One dialog per kind: an open one is brought forward and nullptr returned, which each caller
  // takes as its cue to stop. A QPointer entry reads null once its dialog is destroyed, letting
  // the kind open again.
  if (QPointer<FormDialog> open = open_[kind]) {
    open->raise();
    open->activateWindow();
    return nullptr;
  }
  auto* d = new FormDialog(title, fields, submitText);
  d->setObjectName(QString::fromStdString(kind));
  open_[kind] = d;
  return d;
}

void AccountApp::SubmitForm(FormDialog* d, HttpRequest req, const char* failText,
                            std::function<void(const Envelope&)> answer, std::function<void()> closed) {
  d->SetBusy(true);
  d->SetError({});
  QPointer<FormDialog> guard(d);
  // answer runs even when the dialog is already gone; only the close, the closed callback and the
  // error display depend on the guard.
  Call(std::move(req), [guard, failText, answer = std::move(answer), closed = std::move(closed)](const HttpResult& r) {
    const Envelope e = ReadEnvelope(r);
    answer(e);
    if (!guard) return;
    if (e.ok) {
      guard->close();
      if (closed) closed();
    } else {
      guard->SetBusy(false);
      guard->SetError(ErrorText(e, failText));
    }
  });
}

void AccountApp::LocalSignIn(uint64_t peer, const Json& msg, const std::string& callback,
                             std::function<void()> failed) {
  // The secret goes only to a plain-http service on this machine, at the
  // port it was written for.
  const std::string api = Str(msg, "local_api");
  Url url;
  // Each early rejection calls failed at once, during this call; a refused reply calls it later
  // from the callback.
  if (api.empty() || !ParseUrl(api, url) || url.scheme != "http" || !IsLoopbackHost(url.host)) return failed();
  // A missing port means 80; an unparsable one gives 0 from atoi, and the secret lookup then uses
  // that.
  const int port = url.port.empty() ? 80 : std::atoi(url.port.c_str());
  const auto secret = ReadLocalSignInSecret(port);
  if (!secret) return failed();
  HttpRequest req;
  req.method = "POST";
  req.url = api;
  req.body = WriteJson(Json{{"secret", *secret}});
  const WindowHandle wnd = Window(msg, "msg_wnd");
  Call(std::move(req), [this, peer, wnd, callback, failed = std::move(failed)](const HttpResult& r) {
    const Envelope e = ReadEnvelope(r);
    if (!e.ok) {
      Diag("Quorvane account program: local sign-in refused (%lld)\n", static_cast<long long>(e.errcode));
      return failed();
    }
    Reply(peer, wnd, {{"type", callback}, {"data", e.out}});
  });
}

void AccountApp::ShowLogin(uint64_t peer, const Json& msg) {
  // With the service on this machine, asking to sign in signs in as its
  // local account; the form is for other services and for a failure.
  if (!open_["login"]) {
    const Json copy = msg;
    return LocalSignIn(peer, msg, Str(msg, "callback"), [this, peer, copy] { ShowLoginForm(peer, copy); });
  }
  // With a login form already open, the local sign-in is skipped and OpenForm just brings the form
  // forward.
  ShowLoginForm(peer, msg);
}

void AccountApp::ShowLoginForm(uint64_t peer, const Json& msg) {
  FormDialog* d = OpenForm("login", QString::fromUtf8("登录 Quorvane"),
                           {{"email", QString::fromUtf8("邮箱")}, {"password", QString::fromUtf8("密码"), true}},
                           QString::fromUtf8("登录"));
  if (!d) return;
  const WindowHandle wnd = Window(msg, "msg_wnd");
  const WindowHandle parent = Window(msg, "parent");
  const std::string api = Str(msg, "api"), callback = Str(msg, "callback");
  d->onSubmit = [this, d, peer, wnd, api, callback] {
    const std::string email = d->Value("email"), password = d->Value("password");
    if (email.empty() || password.empty()) {
      d->SetError(QString::fromUtf8("请输入邮箱和密码"));
      return;
    }
    HttpRequest req;
    req.method = "POST";
    req.url = api;
    req.body = WriteJson(Json{{"email", email}, {"password", password}});
    SubmitForm(d, std::move(req), "登录失败", [this, peer, wnd, callback](const Envelope& e) {
      if (e.ok) Reply(peer, wnd, {{"type", callback}, {"data", e.out}});
    });
  };
  d->AddLink(QString::fromUtf8("注册账号"), [this, d, peer, wnd, parent] {
    // The parent handle is sent as a JSON number, matching what Window reads back.
    Reply(peer, wnd, {{"type", "register"}, {"parent", static_cast<double>(parent)}});
    d->close();
  });
  const std::string weixin = Str(msg, "browser_uri"), forget = Str(msg, "forget_password_url");
  const std::string agreement = Str(msg, "agreement_url"), privacy = Str(msg, "privacy_url");
  // Each link goes through OpenWebAddress, so an empty or non-http address leaves the link doing
  // nothing.
  d->AddLink(QString::fromUtf8("微信登录"), [weixin] { OpenWebAddress(weixin); });
  d->AddLink(QString::fromUtf8("忘记密码"), [forget] { OpenWebAddress(forget); });
  d->AddLink(QString::fromUtf8("用户协议"), [agreement] { OpenWebAddress(agreement); });
  d->AddLink(QString::fromUtf8("隐私政策"), [privacy] { OpenWebAddress(privacy); });
  d->show();
}

void AccountApp::ShowRegister(uint64_t peer, const Json& msg) {
  FormDialog* d = OpenForm("register", QString::fromUtf8("注册 Quorvane"),
                           {{"email", QString::fromUtf8("邮箱")},
                            {"nick_name", QString::fromUtf8("昵称")},
                            {"password", QString::fromUtf8("密码"), true}},
                           QString::fromUtf8("注册"));
  if (!d) return;
  const WindowHandle wnd = Window(msg, "msg_wnd");
  const std::string api = Str(msg, "email_api"), callback = Str(msg, "callback");
  d->onSubmit = [this, d, peer, wnd, api, callback] {
    const std::string email = d->Value("email"), password = d->Value("password");
    // size() counts UTF-8 bytes, so six bytes of non-ASCII text can pass as a six-character
    // password with fewer characters.
    if (email.empty() || password.size() < 6) {
      d->SetError(QString::fromUtf8("请输入邮箱和至少 6 位的密码"));
      return;
    }
    HttpRequest req;
    req.method = "POST";
    req.url = api;
    // The nickname is optional and sent even when empty.
    req.body = WriteJson(Json{{"email", email}, {"password", password}, {"nick_name", d->Value("nick_name")}});
    SubmitForm(d, std::move(req), "注册失败", [this, peer, wnd, callback](const Envelope& e) {
      if (e.ok) Reply(peer, wnd, {{"type", callback}, {"data", e.out}});
    });
  };
  d->show();
}

void AccountApp::ShowBindEmail(uint64_t peer, const Json& msg) {
  FormDialog* d = OpenForm("bind_email", QString::fromUtf8("绑定邮箱"), {{"email", QString::fromUtf8("邮箱")}},
                           QString::fromUtf8("绑定"));
  if (!d) return;
  const WindowHandle wnd = Window(msg, "msg_wnd");
  const std::string api = Str(msg, "api"), callback = Str(msg, "callback"), token = Str(msg, "token");
  d->onSubmit = [this, d, peer, wnd, api, callback, token] {
    const std::string email = d->Value("email");
    // An empty email submits nothing and shows no error.
    if (email.empty()) return;
    HttpRequest req;
    req.method = "POST";
    req.url = api;
    req.token = token;
    req.body = WriteJson(Json{{"email", email}});
    SubmitForm(d, std::move(req), "绑定失败", [this, peer, wnd, callback, email](const Envelope& e) {
      if (e.ok) Reply(peer, wnd, {{"type", callback}, {"email", email}});
      // A 401 also closes nothing: SubmitForm shows the error in the form while the main program
      // is told to sign out.
      if (e.status == 401) Reply(peer, wnd, {{"type", "logout"}, {"expired", true}});
    });
  };
  d->show();
}

void AccountApp::ShowUpdatePassword(uint64_t peer, const Json& msg) {
  FormDialog* d = OpenForm(
      "update_password", QString::fromUtf8("修改密码"),
      {{"old_password", QString::fromUtf8("当前密码"), true}, {"new_password", QString::fromUtf8("新密码"), true}},
      QString::fromUtf8("修改"));
  if (!d) return;
  const WindowHandle wnd = Window(msg, "msg_wnd");
  const std::string api = Str(msg, "api"), token = Str(msg, "token");
  d->onSubmit = [this, d, peer, wnd, api, token] {
    // The old password is not checked here; only the new one's length is.
    if (d->Value("new_password").size() < 6) {
      d->SetError(QString::fromUtf8("新密码至少 6 位"));
      return;
    }
    HttpRequest req;
    req.method = "POST";
    req.url = api;
    req.token = token;
    req.body = WriteJson(Json{{"old_password", d->Value("old_password")}, {"new_password", d->Value("new_password")}});
    SubmitForm(
        d, std::move(req), "修改失败",
        [this, peer, wnd](const Envelope& e) {
          if (e.status == 401) Reply(peer, wnd, {{"type", "logout"}, {"expired", true}});
        },
        [this] {
          // The toast appears only after a successful change, once the form has closed.
          ShowToast({{"text", "密码已修改"}, {"close_ms", 2000}});
        });
  };
  d->show();
}

void AccountApp::ShowToast(const Json& msg) {
  auto* label = new QLabel(QString::fromStdString(Str(msg, "text")));
  label->setObjectName("message_box");
  label->setAttribute(Qt::WA_DeleteOnClose);
  label->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet("background: #333; color: white; padding: 6px; border-radius: 4px");
  // Each size is clamped, so a requested width of 2000 becomes 800 and a close time of 100 ms
  // becomes 500.
  const int w = static_cast<int>(std::clamp<int64_t>(JsonInt(msg, "width").value_or(240), 80, 800));
  const int h = static_cast<int>(std::clamp<int64_t>(JsonInt(msg, "height").value_or(40), 24, 400));
  const int ms = static_cast<int>(std::clamp<int64_t>(JsonInt(msg, "close_ms").value_or(2000), 500, 60000));
  label->resize(w, h);
  // Without a primary screen the label keeps its default position.
  if (QScreen* s = QApplication::primaryScreen()) label->move(s->availableGeometry().center() - label->rect().center());
  label->show();
  QTimer::singleShot(ms, label, &QWidget::close);
}

void AccountApp::SignOut() {
  StoreUser(StoredUser{});
  // The empty marker file makes AnswerLoadUserInfo stop signing the local account in again at
  // later starts.
  WriteFileAtomic(SignedOutMarker(), "", 0600);
  CloseAccountIfSignedOut();
  Reply(peer_, msgWnd_, {{"type", "logout"}, {"expired", false}});
}

void AccountApp::ShowAccount(uint64_t peer, const Json& msg) {
  const WindowHandle wnd = Window(msg, "msg_wnd");
  // Both an id above zero and a token are needed here, stricter than the check in
  // AnswerLoadUserInfo.
  if (user_.id <= 0 || user_.token.empty()) {
    // Nobody to show: the main program offers the sign-in instead.
    Reply(peer, wnd, {{"type", "login"}, {"parent", 0.0}});
    return;
  }
  FormDialog* d = OpenForm("account", QString::fromUtf8("Quorvane 账号"), {}, QString::fromUtf8("退出登录"));
  if (!d) return;
  QString who = QString::fromStdString(user_.nick_name.empty() ? user_.email : user_.nick_name);
  if (!user_.nick_name.empty() && !user_.email.empty()) who += "\n" + QString::fromStdString(user_.email);
  d->SetInfo(who);
  // The account's forms are opened through the main program, which knows
  // the service's addresses.
  auto ask = [this, d, peer, wnd](const char* type) {
    return [this, d, peer, wnd, type] {
      Reply(peer, wnd, {{"type", type}, {"parent", 0.0}});
      d->close();
    };
  };
  if (user_.email.empty()) d->AddLink(QString::fromUtf8("绑定邮箱"), ask("bind_email"));
  d->AddLink(QString::fromUtf8("绑定微信"), ask("bind_weixin"));
  d->AddLink(QString::fromUtf8("修改密码"), ask("update_password"));
  d->onSubmit = [this, d] {
    d->close();
    SignOut();
  };
  d->show();
}

// Needs both an id and a token to count as signed in; otherwise an open account dialog is closed.
void AccountApp::CloseAccountIfSignedOut() {
  if (user_.id > 0 && !user_.token.empty()) return;
  if (QPointer<FormDialog> open = open_["account"]) open->close();
}

}  // namespace qv::account
