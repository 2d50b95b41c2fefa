/*
 * Runs the Outlook sign-in by one of two routes, and both end in CompleteOutlookSignIn.
 * OutlookSignIn::Open first starts the helper program as a child process and reads its standard
 * output for a "REDIRECT" line. If the helper cannot start, crashes or exits nonzero, Open marks
 * it unusable and, on a later event-loop turn, opens OutlookLoginWnd in this process. That window
 * either watches its browser control's navigations or, without an engine, sends the page to the
 * desktop browser and takes a pasted address. OnNavigated accepts the first address that is the
 * redirect and parses, hands it on and closes, and the window deletes itself in OnFinalMessage.
 */
#include "calendar/outlook/outlook_login_wnd.h"

#include <unistd.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QApplication>

#include "base/diag.h"
#include "base/utf.h"
#include "platform/kit/controls.h"
#include "ui/ui_util.h"

namespace qv {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 560;

bool IsRedirect(const std::string& url, const std::string& redirect) {
  // The redirect address itself, with its query: an address that merely
  // mentions it (in its own query, say) is some other page.
  if (redirect.empty() || url.compare(0, redirect.size(), redirect) != 0) return false;
  // With redirect R, the addresses R, "R?code=x" and "R#x" match, while "R/x" and "Rx" do not.
  return url.size() == redirect.size() || url[redirect.size()] == '?' || url[redirect.size()] == '#';
}

}  // namespace

OutlookLoginWnd::OutlookLoginWnd(std::string authorizeUrl, std::string redirectUri, OnRedirect onRedirect,
                                 OpenInBrowser openInBrowser)
    : authorizeUrl_(std::move(authorizeUrl)),
      redirectUri_(std::move(redirectUri)),
      onRedirect_(std::move(onRedirect)),
      openInBrowser_(std::move(openInBrowser)) {}

OutlookLoginWnd::~OutlookLoginWnd() = default;

WindowHandle OutlookLoginWnd::Open(int dpi) {
  SetDPI(dpi);
  const WindowHandle h =
      Create(0, u"BVCalendar-Outlook登录", kit::WS_POPUP, kit::WS_EX_TOOLWINDOW, 0, 0, kWidth, kHeight);
  if (!h) return 0;
  // Falls back to the primary screen when none is under the pointer; with neither, the window
  // stays where Create put it.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    const Rect r = GetWindowRect();
    SetWindowPos(area.x() + (area.width() - r.Width()) / 2, area.y() + (area.height() - r.Height()) / 2, r.Width(),
                 r.Height());
  }
  return h;
}

void OutlookLoginWnd::InitWindow() {
  events_ = new ui::WindowEvents(this, false, nullptr);  // owned by the widget; system close closes
  // The open-browser button starts hidden and is shown only in the engine-less case below.
  if (kit::Control* b = FindControl("open_browser")) b->SetVisible(false);
  if (auto* web = FindControl<kit::WebBrowser>("web_browser")) {
    // Every navigation, including the final redirect, reaches OnNavigated, which is how the engine
    // route catches the code.
    web->SetNavigateCallback([this](const std::string& url) { OnNavigated(url); });
    web->Navigate("about:blank");
    web->Navigate(authorizeUrl_);
  }
  if (!kit::WebBrowser::HasEngine()) {
    // No engine in this installation: the desktop's browser shows the page,
    // and the user brings back the address it ends on.
    if (openInBrowser_) openInBrowser_(authorizeUrl_);
    if (kit::Control* b = FindControl("open_browser")) b->SetVisible(true);
    AddPasteRow();
  }
  // Runs after AddPasteRow, so the paste field added there also gets the current skin's colours.
  OnSkinChanged(kit::SkinManager::GetInstance().Resolve());
}

// The row is built in code, so the names paste_edit and paste_commit set here must match the ones
// Notify, SubmitPaste and OnSkinChanged look up.
void OutlookLoginWnd::AddPasteRow() {
  auto* root = FindControl<kit::Container>("background");
  if (!root) return;
  auto* row = new kit::HorizontalLayout;
  row->SetAttribute("name", "paste_view");
  row->SetAttribute("height", "32");
  row->SetAttribute("padding", "20,0,20,16");
  row->SetAttribute("childvalign", "center");
  root->Add(row);
  auto* edit = new kit::Edit;
  edit->SetAttribute("name", "paste_edit");
  edit->SetAttribute("font", "12");
  edit->SetAttribute("bordersize", "1");
  edit->SetAttribute("borderround", "4,4");
  edit->SetAttribute("inset", "6,0,6,0");
  edit->SetPlaceholder(u"登录完成后，把浏览器地址栏中的完整地址粘贴到这里");
  row->Add(edit);
  auto* gap = new kit::Control;
  gap->SetAttribute("width", "8");
  row->Add(gap);
  auto* commit = new kit::Button;
  commit->SetAttribute("name", "paste_commit");
  commit->SetAttribute("width", "72");
  commit->SetAttribute("font", "12");
  commit->SetAttribute("borderround", "4,4");
  commit->SetAttribute("bkcolor", "#FF429CE3");
  commit->SetAttribute("hotbkcolor", "#FF5AAAE8");
  commit->SetAttribute("textcolor", "#FFFFFFFF");
  commit->SetAttribute("cursor", "hand");
  commit->SetText(u"完成");
  row->Add(commit);
  // Relayout gives the row, added after the skin's layout, its space.
  root->Relayout();
}

void OutlookLoginWnd::SubmitPaste() {
  auto* edit = FindControl<kit::Edit>("paste_edit");
  if (!edit) return;
  const std::string text = Utf16ToUtf8(edit->GetText());
  std::string url;
  // Drops every blank and line break, including inner ones, so an address that was wrapped or
  // padded while copying still matches the redirect.
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') url += c;
  }
  // If the text is not the redirect, the field is cleared, the placeholder becomes an error hint
  // and the focus stays for another try.
  if (OnNavigated(url)) return;
  edit->SetText(std::u16string());
  edit->SetPlaceholder(u"这不是登录完成后的地址，请复制浏览器地址栏中的完整地址");
  edit->SetFocus();
}

// caught_ makes only the first matching address count, and later navigations or pastes return
// false. The callback gets the whole raw address, not the parsed parts.
bool OutlookLoginWnd::OnNavigated(const std::string& url) {
  if (caught_ || !IsRedirect(url, redirectUri_)) return false;
  OutlookRedirect redirect;
  if (!ParseOutlookRedirect(url, redirect)) return false;
  // Set before the callback and Close, so a navigation raised during either cannot hand the
  // address on twice.
  caught_ = true;
  if (onRedirect_) onRedirect_(url);
  Close();
  return true;
}

void OutlookLoginWnd::Notify(kit::TNotifyUI& msg) {
  const std::string name = msg.Name();
  if (msg.sType == "click") {
    if (name == "close_button") {
      Close();
    } else if (name == "open_browser") {
      if (openInBrowser_) openInBrowser_(authorizeUrl_);
    } else if (name == "paste_commit") {
      SubmitPaste();
    }
  } else if (msg.sType == "return" && name == "paste_edit") {
    SubmitPaste();
  }
}

bool OutlookLoginWnd::HandleCustomMessage(Message& msg) {
  // Returning true marks the DPI change as handled here.
  if (msg.msg == WM_DPICHANGED) {
    ui::HandleDpiChanged(*this, GetWindowClassName(), msg.wParam, false);
    return true;
  }
  return false;
}

// onClosed_ is moved out before delete this because the member dies with the object. The callback
// runs on that local copy afterwards, so it must not touch this window.
void OutlookLoginWnd::OnFinalMessage() {
  std::function<void()> closed = std::move(onClosed_);
  delete this;
  if (closed) closed();
}

// Mode 1 is light; every other mode uses the dark colours.
void OutlookLoginWnd::OnSkinChanged(int mode) {
  if (!IsAlive()) return;
  const bool light = mode == 1;
  const uint32_t fill = light ? 0xFFFFFFFF : 0xFF1F2838;
  if (kit::Control* bg = FindControl("background")) {
    bg->SetBkColor(fill);
    bg->SetBorderColor(ui::Argb(light ? 0xFFE2E4E7 : 0xFF1F2838));
  }
  if (kit::Control* t = FindControl("window_title")) t->SetTextColor(ui::Argb(light ? 0xFF1D2837 : 0xFFE4E5E7));
  // Dark pictures on a dark fill, light ones on a light fill.
  const int sum = static_cast<int>(((fill >> 16) & 0xFF) + ((fill >> 8) & 0xFF) + (fill & 0xFF));
  if (kit::Control* close = FindControl("close_button")) {
    const std::string dir = std::string("images/titlebar/") + (sum < 468 ? "dark" : "light") + "/";
    close->SetNormalImage(dir + "close.png");
    close->SetHotImage(dir + "close_hover.png");
    close->SetPushedImage(dir + "close_push.png");
  }
  if (auto* edit = FindControl<kit::Edit>("paste_edit")) {
    edit->SetBkColor(ui::Argb(light ? 0xFFF5F6F7 : 0xFF2A3446));
    edit->SetBorderColor(ui::Argb(light ? 0xFFD9D9D9 : 0xFF3A4556));
    edit->SetTextColor(ui::Argb(light ? 0xFF1D2837 : 0xFFE4E5E7));
    edit->SetPlaceholderColor(ui::Argb(0xFF8A8F97));
  }
  // The browser control's text colour is set only when there is no engine.
  if (auto* web = FindControl("web_browser"); web && !kit::WebBrowser::HasEngine())
    web->SetTextColor(ui::Argb(light ? 0xFF1D2837 : 0xFFB6BABF));
  SetShadowImage(std::string("images/") + (light ? "light" : "dark") + "/shadow.png");
  if (QWidget* w = NativeWidget()) w->update();
}

OutlookSignIn::OutlookSignIn(OutlookAuthStore& store, std::function<int()> currentDpi,
                             OutlookLoginWnd::OpenInBrowser openInBrowser, std::string helperProgram)
    : store_(store),
      currentDpi_(std::move(currentDpi)),
      openInBrowser_(std::move(openInBrowser)),
      helperProgram_(std::move(helperProgram)) {}

// Destroying the controller stops any running helper, so the helper's window does not outlive it.
OutlookSignIn::~OutlookSignIn() { StopHelper(); }

// The handle is checked first because the window deletes itself on close, leaving wnd_ pointing at
// freed memory.
OutlookLoginWnd* OutlookSignIn::Window() const { return handle_ && IsWindow(handle_) ? wnd_ : nullptr; }

qint64 OutlookSignIn::HelperPid() const {
  return helper_ && helper_->state() != QProcess::NotRunning ? helper_->processId() : 0;
}

// Disconnects first, so a deliberate stop does not fire the finished or error handlers and their
// fallback window. It then asks the helper to end, kills it after 2 s and waits for it before
// dropping the QProcess.
void OutlookSignIn::StopHelper() {
  if (!helper_) return;
  helper_->disconnect();
  if (helper_->state() != QProcess::NotRunning) {
    helper_->terminate();  // the engine's processes follow their browser
    if (!helper_->waitForFinished(2000)) helper_->kill();
  }
  helper_->waitForFinished(1000);
  helper_.reset();
}

void OutlookSignIn::ReadHelper() {
  static constexpr char kPrefix[] = "REDIRECT ";
  // Reads only complete lines. A partial line stays buffered until more output arrives or the
  // finished handler reads again.
  while (helper_ && helper_->canReadLine()) {
    const std::string line = helper_->readLine().trimmed().toStdString();
    // Only the redirect address of our own identity platform is taken.
    if (line.rfind(kPrefix, 0) != 0) continue;
    // sizeof counts the terminating NUL, hence the -1, so the address starts right after "REDIRECT
    // ".
    const std::string url = line.substr(sizeof(kPrefix) - 1);
    if (IsRedirect(url, store_.Endpoints().RedirectUri())) CompleteOutlookSignIn(store_, url);
  }
}

// Closes any earlier helper and visible window first, so only one sign-in is open at a time.
// helperUnusable_ is only ever set, so after one fallback later sign-ins go straight to the
// in-process window.
void OutlookSignIn::Open(int accountId) {
  StopHelper();
  if (OutlookLoginWnd* old = Window(); old && old->IsVisible()) old->DestroyWindow();
  if (helperProgram_.empty() || helperUnusable_) {
    OpenHere(accountId);
    return;
  }
  const OutlookEndpoints& e = store_.Endpoints();
  helper_ = std::make_unique<QProcess>();
  helper_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QObject::connect(helper_.get(), &QProcess::readyReadStandardOutput, [this] { ReadHelper(); });
  auto fallBack = [this, accountId] {
    // No engine here after all: the window without one, in this process.
    helperUnusable_ = true;
    Diag("Quorvane sign-in helper has no web engine; the desktop browser signs in\n");
    // Queued on the application's event loop, so the window opens after the QProcess signal
    // handler has returned.
    QMetaObject::invokeMethod(
        qApp, [this, accountId] { OpenHere(accountId); }, Qt::QueuedConnection);
  };
  QObject::connect(helper_.get(), &QProcess::finished, [this, fallBack](int code, QProcess::ExitStatus status) {
    ReadHelper();
    // A helper without an engine, or one whose engine could not run (a
    // crash, or Chromium refusing to start): the user still gets a way to
    // sign in. A window the user closed ends with status 0.
    if (status == QProcess::CrashExit || code != 0) fallBack();
  });
  QObject::connect(helper_.get(), &QProcess::errorOccurred, [fallBack](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) fallBack();
  });
  // The helper gets this process's DPI and resolved skin mode, so its window looks the same.
  const int dpi = currentDpi_ ? currentDpi_() : kit::GetDefaultDPI();
  // The account id travels as the OAuth state, and the helper is told the redirect address so it
  // knows which navigation to report.
  helper_->start(QString::fromStdString(helperProgram_),
                 {"--url", QString::fromStdString(BuildAuthorizeUrl(e, accountId, e.RedirectUri())), "--redirect",
                  QString::fromStdString(e.RedirectUri()), "--dpi", QString::number(dpi), "--theme",
                  QString::number(kit::SkinManager::GetInstance().Resolve())});
}

// If Open fails, the window is deleted here. Otherwise it owns itself, and handle_ and wnd_ only
// track it for Window().
void OutlookSignIn::OpenHere(int accountId) {
  const OutlookEndpoints& e = store_.Endpoints();
  auto* wnd = new OutlookLoginWnd(
      BuildAuthorizeUrl(e, accountId, e.RedirectUri()), e.RedirectUri(),
      [this](const std::string& url) { CompleteOutlookSignIn(store_, url); }, openInBrowser_);
  const WindowHandle h = wnd->Open(currentDpi_ ? currentDpi_() : kit::GetDefaultDPI());
  if (!h) {
    delete wnd;
    return;
  }
  handle_ = h;
  wnd_ = wnd;
  ui::ShowAndActivate(*wnd);
  wnd->SetTopmost(true);
}

// Reads the running executable's path through /proc/self/exe, keeps its directory and appends the
// helper's name. readlink does not end the text with a NUL, so the count n bounds the string.
std::string DefaultSignInHelper() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return {};
  std::string path(exe, static_cast<size_t>(n));
  path.resize(path.rfind('/') + 1);
  return path + "quorvane-signin";
}

}  // namespace qv
