// The controller: the user's actions and what comes back from the workers.
#include <QWidget>

#include "app/config_manager.h"
#include "app/main_wnd.h"
#include "base/diag.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf.h"
#include "calendar/caldav_messages.h"
#include "calendar/outlook/outlook_auth_store.h"
#include "platform/core/paths.h"
#include "platform/desktop/desktop.h"
#include "platform/kit/controls.h"
#include "capture/capture_manager.h"
#include "capture/selection_hook.h"
#include "service/reply_cancel.h"
#include "service/service_client.h"
#include "service/service_api.h"
#include "service/service_messages.h"
#include "service/service_reply.h"

namespace qv {

// Drops Markdown heading and emphasis marks and turns "- " list markers into bullets. Longer marks
// are removed before their prefixes ("###" before "#", "**" before "*"), so "## **Note**" becomes
// " Note". A lone '#' or '*' in ordinary text is removed too.
std::u16string CleanMarkdown(std::u16string text) {
  for (const char16_t* mark : {u"###", u"##", u"#", u"**", u"*"}) text = ReplaceAll(std::move(text), mark, u"");
  return ReplaceAll(std::move(text), u"- ", u"\u2022 ");
}

// Each forwarding method below calls its link only when the link is set. An unwired link makes the
// call do nothing or return a default (-1, false or 0).
void CMainWnd::ReportStat(int action) {
  if (links_.account.reportStat) links_.account.reportStat(action);
}

void CMainWnd::StartCapture(int delayMs) {
  if (links_.capture.startCapture) links_.capture.startCapture(delayMs);
}

// Records busy_ and shows or hides the loading animations. Turning on starts the toolbar animation
// and, when ViewType() is 1, the ball animation. Turning off stops and hides both, plus the voice
// animation.
void CMainWnd::SetBusy(bool on) {
  busy_ = on;
  auto* loading = FindControl<kit::GifAnim>("loading_gif");
  auto* ballLoading = FindControl<kit::GifAnim>("ball_loading_gif");
  // Every streamed piece ends busy again: the row is refitted only when what
  // it shows changes (its width and place cost display-server round trips).
  if (on) {
    if (loading) {
      const bool shown = loading->IsVisible();
      loading->SetVisible(true);
      loading->PlayGif();
      if (!shown) FitToolbarWidth();  // the animation is seen only if the row widens
    }
    if (ballLoading && config_.ViewType() == 1) {
      ballLoading->SetVisible(true);
      ballLoading->PlayGif();
    }
  } else {
    // True when any of the three animations was visible, so the toolbar is refitted only when
    // turning busy off removed something from view.
    bool hidden = false;
    for (kit::GifAnim* gif : {loading, ballLoading, FindControl<kit::GifAnim>("voice_gif")}) {
      if (!gif) continue;
      hidden = hidden || gif->IsVisible();
      gif->StopGif();
      gif->SetVisible(false);
    }
    if (hidden) FitToolbarWidth();
  }
  NativeWidget()->update();
}

bool CMainWnd::IsSignedIn() { return links_.account.isSignedIn && links_.account.isSignedIn(); }

void CMainWnd::RequestChatReply(const std::u16string& text, const std::u16string& prompt) {
  if (links_.service.requestChatReply) links_.service.requestChatReply(text, prompt);
}

int64_t CMainWnd::RecogniseImage(const std::u16string& path, MessageOf<ServiceReply> message) {
  return links_.service.recogniseImage ? links_.service.recogniseImage(path, message) : -1;
}

// Busy covers both a pending service request and a voice recording in progress, so text actions
// and reports wait for either.
bool CMainWnd::IsBusy() { return busy_ || (links_.capture.isRecording && links_.capture.isRecording()); }

// Checks the input for the current mode: the image path in capture mode, the selected text
// otherwise. On failure it clears busy and shows a message, so callers that already set busy can
// simply return.
bool CMainWnd::CheckInput() {
  if (captureMode_) {
    if (!imagePath_.empty()) return true;
    SetBusy(false);
    ShowResponse(u"截图保存失败,请重试");
    return false;
  }
  if (!currentText_.empty()) return true;
  SetBusy(false);
  ShowResponse(u"您还没选中任何文字");
  return false;
}

void CMainWnd::ShowError(int code, const std::u16string& message) {
  ShowResponse(ServiceErrorText(code, message));
  SetBusy(false);
}

int64_t CMainWnd::SignedInUserId() { return links_.account.userId ? links_.account.userId() : 0; }

void CMainWnd::OpenSyncWindow(std::vector<EventDisplayItem> items, const std::string& calendarPath,
                              const std::string& publicAddress) {
  if (links_.calendar.openSyncWindow) links_.calendar.openSyncWindow(std::move(items), calendarPath, publicAddress);
}

void CMainWnd::UploadCalendar(const std::string& calendarPath, const std::string& objectKey) {
  if (links_.calendar.uploadCalendar) links_.calendar.uploadCalendar(calendarPath, objectKey);
}

// Reacts only to clicks and dispatches on the control name. Other notification types and unknown
// names are ignored.
void CMainWnd::Notify(kit::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  const std::string name = msg.Name();
  if (name == "calendar" || name == "translate" || name == "explan") {
    OnTextAction(name);
  } else if (name == "reply") {
    OnReplyButton();
  } else if (name == "settings") {
    OpenSettings();
  } else if (name == "capture") {
    StartCapture(10);
    HideToolbar();
  } else if (name == "headimg") {
    const bool signedIn = links_.account.isSignedIn && links_.account.isSignedIn();
    if (!signedIn && links_.account.showLogin) links_.account.showLogin();
    // Signed in, the picture leads to the account (sign-out, password).
    if (signedIn && links_.account.showAccount) links_.account.showAccount();
  } else if (name == "power_off") {
    // Pauses the selection hook for the window the selection came from, then hides the toolbar.
    selection_.Pause(sourceWindow_);
    HideToolbar();
  }
}

// Runs the calendar, translate or explain action. Without sign-in it only shows a notice for that
// button, and while busy it refuses. Otherwise it sets busy and closes any response. It then
// either defers to the captured image or sends the selected text to the matching service link.
void CMainWnd::OnTextAction(const std::string& button) {
  const bool signedIn = links_.account.isSignedIn && links_.account.isSignedIn();
  if (!signedIn) {
    if (button == "calendar") {
      ShowResponse(u"AI 日程功能仅对Quorvane注册会员开放。\n请先登录或注册Quorvane账号。");
    } else if (button == "translate") {
      ShowResponse(u"AI 翻译功能仅对Quorvane注册会员开放。\n如果您已经注册账号，请先登录。");
    } else {
      ShowResponse(u"AI 解释功能仅对Quorvane注册会员开放。\n如果您已经注册账号，请先登录。");
    }
    return;
  }
  if (IsBusy()) {
    ShowResponse(u"请等待当前操作完成");
    return;
  }
  SetBusy(true);
  CloseResponse();
  // In capture mode the capture window is told to finish and the action is remembered. A 1000 ms
  // TIMER_IMAGE_ACTION timer is set, and the text path is skipped.
  if (captureMode_) {
    PostToCaptureWindow(WM_CAPTURE_FINISH_A);
    PostToCaptureWindow(WM_CAPTURE_FINISH_B);
    // Any button other than calendar or translate maps to kImageExplain, matching the else branch
    // of the text path.
    pendingImageAction_ = button == "calendar" ? kImageEvents : button == "translate" ? kImageTranslate : kImageExplain;
    SetTimer(GetHWND(), TIMER_IMAGE_ACTION, 1000);
    return;
  }
  if (!CheckInput()) return;
  ServiceLink& s = links_.service;
  if (button == "calendar") {
    if (s.requestEvents) s.requestEvents(currentText_);
  } else if (button == "translate") {
    if (s.requestTranslation) s.requestTranslation(currentText_);
  } else {
    if (s.requestExplanation) s.requestExplanation(currentText_);
  }
}

// Toggles the prompt menu: a visible menu is closed. In capture mode the reply is deferred like
// the text actions, using kImageReply; otherwise the menu opens with an empty image path. Unlike
// OnTextAction it checks neither sign-in nor busy.
void CMainWnd::OnReplyButton() {
  kit::WindowImplBase* menu = Alive(promptMenuWnd_);
  if (menu && menu->IsVisible()) {
    CloseChild(promptMenuWnd_);
    return;
  }
  if (captureMode_) {
    PostToCaptureWindow(WM_CAPTURE_FINISH_A);
    PostToCaptureWindow(WM_CAPTURE_FINISH_B);
    pendingImageAction_ = kImageReply;
    SetTimer(GetHWND(), TIMER_IMAGE_ACTION, 1000);
    return;
  }
  OpenPromptMenu(u"");
}

void CMainWnd::PostToCaptureWindow(uint32_t msg) {
  if (captureWindow_) PostMessage(captureWindow_, msg);
}

// Runs the deferred image action on the image saved from the clipboard. OnConfigResult calls this
// with refreshAllowed false, so a recogniser that keeps returning -2 triggers at most one
// configuration fetch per attempt.
void CMainWnd::RunImageAction(bool refreshAllowed) {
  // The captured region is on the clipboard; keep it as a JPEG file.
  imagePath_ = Utf8ToUtf16(ReadClipboardImage(*GetDesktop().clipboard, GetTempFolder()));
  if (!CheckInput()) return;
  // A reply action opens the prompt menu with the image instead of recognising it here.
  if (pendingImageAction_ == kImageReply) {
    OpenPromptMenu(imagePath_);
    return;
  }
  MessageOf<ServiceReply> message;
  switch (pendingImageAction_) {
    case kImageEvents: message = MessageFor<WM_USER_OCR_EVENT>(); break;
    case kImageTranslate: message = MessageFor<WM_USER_OCR_TRANSLATE>(); break;
    case kImageExplain: message = MessageFor<WM_USER_OCR_EXPLAN>(); break;
    default: return;
  }
  const int64_t r = links_.service.recogniseImage ? links_.service.recogniseImage(imagePath_, message) : -1;
  // -2 from the recogniser leads to an OCR configuration fetch. OnConfigResult then retries once,
  // with refreshAllowed false.
  if (r == -2 && refreshAllowed && links_.service.fetchOcrConfig) links_.service.fetchOcrConfig();
}

// Handles text-reply messages. wParam carries the request id. lParam equal to kServiceChunk marks
// a streamed piece; any other value marks the final outcome.
void CMainWnd::OnTextAnswer(Message& msg) {
  const auto request = static_cast<uint64_t>(msg.wParam);
  if (msg.lParam == kServiceChunk) {
    auto chunk = TakePiece<WM_USER_CHAT_REPLY, WM_USER_TRANSLATE, WM_USER_EXPLAN, WM_USER_DAILY_REPORT,
                           WM_USER_WEEKLY_REPORT, WM_USER_MONTHLY_REPORT>(msg);
    // A request given up for a newer one, or whose reply was closed, shows
    // nothing more.
    if (!chunk || !IsLiveReply(request)) return;
    const std::u16string text = ChunkText(*chunk);
    // Cleared on every chunk. SetBusy refits the toolbar only when an animation was still visible.
    SetBusy(false);
    // Only the window this request opened takes its chunks: a notice shown
    // meanwhile (or an older reply) gives way to a window of its own.
    kit::WindowImplBase* response = Alive(responseWnd_);
    // Appends when the open window belongs to this request. Otherwise a new response is shown, and
    // if that window exists afterwards it adopts this request so the next chunks append to it.
    if (response && response->IsVisible() && responseRequest_ == request) {
      PostPayload<WM_RESPONSE_APPEND_TEXT>(responseWnd_.handle, text);
    } else {
      ShowResponse(text);
      if (Alive(responseWnd_)) responseRequest_ = request;
    }
    return;
  }
  // The outcome of a request given up for a newer one: that one owns busy.
  if (request != CurrentReplyId()) return;
  auto reply = TakePayload<WM_USER_CHAT_REPLY, WM_USER_TRANSLATE, WM_USER_EXPLAN, WM_USER_DAILY_REPORT,
                           WM_USER_WEEKLY_REPORT, WM_USER_MONTHLY_REPORT>(msg);
  SetBusy(false);
  // A missing payload still ends busy but shows nothing.
  if (!reply) return;
  if (reply->errorCode != 0) {
    ShowError(reply->errorCode, reply->errorMessage);
    return;
  }
  // Explanations and the three reports are cleaned of Markdown. Chat replies and translations are
  // shown as received.
  const bool cleaned = msg.msg == WM_USER_EXPLAN || msg.msg == WM_USER_DAILY_REPORT ||
                       msg.msg == WM_USER_WEEKLY_REPORT || msg.msg == WM_USER_MONTHLY_REPORT;
  ShowResponse(cleaned ? CleanMarkdown(reply->output) : reply->output);
}

// Handles recognition results from images and speech. Errors and empty text end busy with a
// message. Recognised text becomes a new request of the matching kind, chat using pendingPrompt_
// as its prompt, so busy stays on until that request answers.
void CMainWnd::OnRecognised(Message& msg) {
  auto reply =
      TakePayload<WM_USER_OCR_CHAT, WM_USER_OCR_EVENT, WM_USER_OCR_TRANSLATE, WM_USER_OCR_EXPLAN, WM_USER_SPEECH_EVENT>(
          msg);
  if (!reply) return;
  if (reply->errorCode != 0) {
    ShowError(reply->errorCode, reply->errorMessage);
    return;
  }
  if (reply->output.empty()) {
    SetBusy(false);
    ShowResponse(u"没有识别出任何文字信息");
    return;
  }
  ServiceLink& s = links_.service;
  switch (msg.msg) {
    case WM_USER_OCR_CHAT:
      if (s.requestChatReply) s.requestChatReply(reply->output, pendingPrompt_);
      break;
    case WM_USER_OCR_EVENT:
    case WM_USER_SPEECH_EVENT:
      if (s.requestEvents) s.requestEvents(reply->output);
      break;
    case WM_USER_OCR_TRANSLATE:
      if (s.requestTranslation) s.requestTranslation(reply->output);
      break;
    case WM_USER_OCR_EXPLAN:
      if (s.requestExplanation) s.requestExplanation(reply->output);
      break;
    default: break;
  }
}

// Account-program messages arrive as JSON, and the account link sees them first; a true return
// consumes them. Otherwise only daily_report, weekly_report and monthly_report reach OnReport,
// with a missing data field read as empty text.
void CMainWnd::OnAccountMessage(Message& msg) {
  const std::string* json = PeekPayload<WM_COPYDATA>(msg);
  if (!json) return;
  if (links_.account.handleMessage && links_.account.handleMessage(*json)) return;
  Json j;
  if (!ParseJson(*json, j)) return;
  const auto type = JsonString(j, "type");
  if (!type || (*type != "daily_report" && *type != "weekly_report" && *type != "monthly_report")) return;
  OnReport(*type, Utf8ToUtf16(JsonString(j, "data").value_or("")));
}

// Refused while busy. Otherwise the toolbar is shown at the cursor, busy is set and any response
// is closed before the request goes out. Any type other than daily or weekly is sent as monthly;
// OnAccountMessage passes only the three known types.
void CMainWnd::OnReport(const std::string& type, const std::u16string& data) {
  if (IsBusy()) {
    ShowResponse(u"请等待当前操作完成");
    return;
  }
  const Point cursor = GetDesktop().input->CursorPos();
  ShowToolbar(false, false, false, false, false, cursor.x, cursor.y);
  SetBusy(true);
  CloseResponse();
  ServiceLink& s = links_.service;
  if (type == "daily_report") {
    if (s.requestDailyReport) s.requestDailyReport(data);
  } else if (type == "weekly_report") {
    if (s.requestWeeklyReport) s.requestWeeklyReport(data);
  } else if (s.requestMonthlyReport) {
    s.requestMonthlyReport(data);
  }
}

// A new selection replaces currentText_, which the text actions later send as is.
void CMainWnd::OnSelectText(Message& msg) {
  auto text = TakePayload<WM_USER_SELECT_TEXT>(msg);
  if (!text) return;
  currentText_ = std::move(*text);
  ShowToolbar(false, false, true, false, false, 0, 0);
}

// Records to a fixed file in the temp folder. OnVoiceEnd reads the same path back, so each
// recording overwrites the last.
void CMainWnd::OnVoiceBegin() {
  ShowToolbar(false, false, false, false, true, 0, 0);
  if (links_.capture.startRecording) links_.capture.startRecording(GetTempFolder() + "quorvane_voice.pcm");
}

void CMainWnd::OnVoiceEnd() {
  if (auto* gif = FindControl<kit::GifAnim>("voice_gif")) {
    gif->StopGif();
    gif->SetVisible(false);
  }
  if (links_.capture.stopRecording) links_.capture.stopRecording();
  SetBusy(true);
  CloseResponse();
  // -1 stands for an unwired link. The link itself can return -2, handled below.
  const int64_t r = links_.service.recogniseSpeech
                        ? links_.service.recogniseSpeech(Utf8ToUtf16(GetTempFolder() + "quorvane_voice.pcm"))
                        : -1;
  if (r < 0) {
    // Nothing was started (no speech token yet): say so rather than stay
    // busy, and ask for the token so the next recording can go through.
    ShowError(static_cast<int>(r), u"");
    if (r == -2 && links_.service.fetchSpeechToken) links_.service.fetchSpeechToken();
  }
}

// Applies configuration replies to the service client. An OCR configuration also resumes a
// deferred image action: on success it retries without a further refresh, and on failure it shows
// the error and ends busy.
void CMainWnd::OnConfigResult(Message& msg) {
  auto reply = TakePayload<WM_USER_CHAT_CONFIG, WM_USER_OCR_CONFIG, WM_USER_SPEECH_TOKEN>(msg);
  if (!reply) return;
  if (msg.msg == WM_USER_CHAT_CONFIG) {
    service_.ApplyChatConfig(*reply);
  } else if (msg.msg == WM_USER_OCR_CONFIG) {
    const bool ok = service_.ApplyOcrConfig(*reply);
    if (pendingImageAction_ != kImageNone) {
      if (ok) {
        RunImageAction(false);
      } else {
        ShowError(reply->errorCode, reply->errorMessage);
      }
    }
  } else {
    service_.ApplySpeechToken(*reply);
  }
}

// Posts to each calendar window whose link is set, asking the link for the current handle at call
// time.
void CMainWnd::PostToCalendarWindows(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (links_.calendar.accountsWindow) PostMessage(links_.calendar.accountsWindow(), msg, wParam, lParam);
  if (links_.calendar.syncWindow) PostMessage(links_.calendar.syncWindow(), msg, wParam, lParam);
}

// Takes a calendar list from Outlook (converted to CalDAV calendars) or from CalDAV, for the
// account id in lParam. A missing list reports failure (wParam 0) to the calendar windows.
// Otherwise the account's children and current calendar are replaced and success (1) is reported.
void CMainWnd::OnCalendarList(Message& msg) {
  const int id = static_cast<int>(msg.lParam);
  std::unique_ptr<std::vector<CalDavCalendar>> list;
  if (msg.msg == WM_USER_OUTLOOK_CALENDARS) {
    if (auto outlook = TakePayload<WM_USER_OUTLOOK_CALENDARS>(msg))
      list = std::make_unique<std::vector<CalDavCalendar>>(ToCalDavCalendars(*outlook));
  } else {
    list = TakePayload<WM_USER_CALDAV_CALENDARS>(msg);
  }
  if (!list) {
    PostToCalendarWindows(WM_USER_CALDAV_RESULT, 0, id);
    return;
  }
  CalDavAccount account;
  // An unknown account id ends here, with no result posted.
  if (!config_.GetCalDavAccount(id, account)) return;
  account.cur_href.clear();
  account.children.clear();
  // Each received calendar goes to the front: the stored order is reversed.
  for (const CalDavCalendar& c : *list) account.children.insert(account.children.begin(), c);
  // cur_href takes the first calendar received, which after the reversal is the last one stored.
  // Example: received A, B, C are stored as C, B, A, with cur_href set to A's href.
  if (!list->empty()) account.cur_href = list->front().href;
  config_.UpdateCalDavAccount(id, account);
  PostToCalendarWindows(WM_USER_CALDAV_RESULT, 1, id);
}

// Discovery was sent to the provider's DAV host on another domain: the
// account's calendars live there, so that is where they are addressed (and
// what the accounts window shows).
void CMainWnd::OnCalDavServer(Message& msg) {
  const auto* server = PeekPayload<WM_USER_CALDAV_SERVER>(msg);
  // Nothing is written for an empty host, an unknown account or a host already stored, so the
  // account changes only when its host does.
  if (!server || server->host.empty()) return;
  CalDavAccount account;
  if (!config_.GetCalDavAccount(static_cast<int>(msg.lParam), account) || account.host == server->host) return;
  account.host = server->host;
  config_.UpdateCalDavAccount(account.id, account);
}

// Only wParam 0 is forwarded, as a failed result for the account in lParam. Other wParam values
// are ignored.
void CMainWnd::OnCalendarFailure(Message& msg) {
  if (msg.wParam != 0) return;
  PostToCalendarWindows(WM_USER_CALDAV_RESULT, 0, msg.lParam);
}

// An expired Outlook grant wipes the stored credentials and calendar state. It tells the sync
// window that both the event sync and the calendar fetch failed, then sets a notice and a 2000 ms
// timer.
void CMainWnd::OnOutlookExpired(int id) {
  CalDavAccount account;
  if (!config_.GetCalDavAccount(id, account)) return;
  account.username.clear();
  account.password.clear();
  account.principal.clear();
  account.home_set.clear();
  account.cur_href.clear();
  account.children.clear();
  config_.UpdateCalDavAccount(id, account);
  if (links_.calendar.syncWindow) {
    const WindowHandle sync = links_.calendar.syncWindow();
    Post<WM_USER_EVENT_SYNC_RESULT>(sync, 0, id);
    Post<WM_USER_CALDAV_RESULT>(sync, 0, id);
  }
  noticeText_ = u"Outlook授权已过期";
  SetTimer(GetHWND(), TIMER_OUTLOOK_NOTICE, 2000);
}

// Copies the stored Outlook auth into the CalDAV account fields: the code into home_set, the
// access token into username and the refresh token into password. These are the same fields
// OnOutlookExpired clears.
void CMainWnd::OnOutlookToken(int id) {
  CalDavAccount account;
  if (!config_.GetCalDavAccount(id, account)) return;
  std::string code, access, refresh;
  if (!links_.calendar.outlookGetAuth || !links_.calendar.outlookGetAuth(id, code, access, refresh)) return;
  account.home_set = code;
  account.username = access;
  account.password = refresh;
  config_.UpdateCalDavAccount(id, account);
}

// Returns true while busy. When scratch mode is on it returns false, then true if the toolbar is
// kept. Otherwise it hides the toolbar and returns true. Busy is checked first, so it wins over
// scratch mode.
bool CMainWnd::HandleFocusLoss() {
  if (IsBusy()) return true;
  if (config_.EnableScratch()) return false;
  if (ShouldKeepToolbar()) return true;
  HideToolbar();
  return true;
}

}  // namespace qv
