/*
 * Runs the popup shown after events are recognised. It shows one event at a time with previous and
 * next, one row per CalDAV account from the config, and a QR code of publicAddress_ drawn a second
 * after opening. It also has buttons that send the events to the desktop calendar program or to an
 * account. Sending to an account copies each event with a fresh uid, then either passes it to
 * createOutlookEvent or writes it to its own .ics file and queues a CalDavCreateEvent. CalDAV
 * outcomes return as WM_USER_EVENT_SYNC_RESULT, which updates the account's row and shows a timed
 * tip. The window deletes itself on its final message, removing the QR file first.
 */
#include "calendar/windows/sync_event_wnd.h"

#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "base/diag.h"
#include "base/utf.h"
#include "calendar/calendar_file.h"
#include "calendar/windows/caldav_item_ui.h"
#include "calendar/windows/qr_png.h"
#include "platform/core/paths.h"
#include "platform/kit/skin.h"
#include "calendar/windows/window_chrome.h"
#include "ui/ui_util.h"

namespace qv::cal {
namespace {

// InitWindow starts this timer, so the QR code is drawn one second later rather than while the
// window is being set up.
constexpr uint32_t kQrDelayMs = 1000;
constexpr uint32_t kTipsMs = 2000;
// Name under which the PNG file is registered with the kit and then set as the qr_code control's
// background.
constexpr char kQrPictureName[] = "qr_code";
// Longest program path that is used; a longer recorded path is cut to this length.
constexpr size_t kMaxPathChars = 260;

using ui::Argb;

// Private folder for files that hold the user's events.
std::string PrivateTempFolder() {
  // Falls back to the general temp folder when there is no runtime folder. A trailing slash is
  // ensured so file names can be appended directly.
  std::string folder = GetRuntimeFolder();
  if (folder.empty()) return GetTempFolder();
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Removes every carriage return, leaving line feeds as they are.
void RemoveCarriageReturns(std::string& text) { std::erase(text, '\r'); }

}  // namespace

// Returns a random version-4 UUID as 36 upper-case hex characters in 8-4-4-4-12 groups. Two 64-bit
// draws fill the 16 bytes, low byte first, and the generator is seeded once per thread.
std::string NewGuidText() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  unsigned char b[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = rng();
    for (int j = 0; j < 8; ++j) b[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 40 bytes hold the 36 characters and the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

CSyncEventWnd::CSyncEventWnd(ConfigManager& config, CalendarWindowLinks links, std::vector<EventDisplayItem> items,
                             std::string calendarPath, std::string publicAddress)
    : config_(config),
      links_(std::move(links)),
      items_(std::move(items)),
      calendarPath_(std::move(calendarPath)),
      publicAddress_(std::move(publicAddress)) {}

CSyncEventWnd::~CSyncEventWnd() = default;

WindowHandle CSyncEventWnd::Open(int dpi) {
  SetDPI(dpi);
  return Create(0, u"Quorvane Settings", kit::WS_POPUP, kit::WS_EX_TOOLWINDOW, 0, 0, 0, 0);
}

void CSyncEventWnd::InitWindow() {
  new ui::WindowEvents(this, false, nullptr);
  if (kit::Control* title = FindControl("window_title")) {
    const std::u16string number = Utf8ToUtf16(std::to_string(items_.size()));
    title->SetText(u"恭喜！已识别到" + number + u"个日程");
  }
  // The switch arrows appear only when there is more than one event.
  if (kit::Control* sw = FindControl("switch_event_view")) sw->SetVisible(items_.size() > 1);
  // Item 0 is shown first; with no items, ShowItem does nothing.
  ShowItem(0);
  FillAccounts();
  StartTimer(TIMER_SYNC_QR_CODE, kQrDelayMs);
  OnSkinChanged(kit::SkinManager::GetInstance().Resolve());
}

void CSyncEventWnd::OnFinalMessage() {
  // The QR file is removed before the object deletes itself; if no picture was written, nothing is
  // removed.
  if (!qrPath_.empty()) std::remove(qrPath_.c_str());
  delete this;
}

void CSyncEventWnd::ShowItem(int index) {
  const int n = static_cast<int>(items_.size());
  if (n == 0) return;
  // Out-of-range indexes are clamped, so previous on the first event and next on the last stay
  // put. With 3 items, -1 shows item 0 and 3 shows item 2.
  index = std::clamp(index, 0, n - 1);
  const EventDisplayItem& item = items_[static_cast<size_t>(index)];
  if (kit::Control* c = FindControl("event_title")) c->SetText(item.title);
  if (kit::Control* c = FindControl("event_date")) c->SetText(item.dateText);
  if (kit::Control* c = FindControl("repeat_type")) {
    c->SetText(item.repeatText);
    c->NeedParentUpdate();
  }
  currentIndex_ = index;
}

// Rebuilds the list from scratch. Each row is added, built with Init and only then given its
// account, because SetAccount writes to parts that Init finds.
void CSyncEventWnd::FillAccounts() {
  auto* list = FindControl<kit::Container>("caldav_list");
  if (!list) return;
  list->RemoveAll();
  for (const CalDavAccount& account : config_.GetCalDavList()) {
    auto* row = new CCalDavItemUI(links_.openCalendarAccount);
    list->Add(row);
    row->Init(this);
    row->SetAccount(account);
  }
  list->Relayout();
}

// Returns only the children that are account rows; other list items are skipped.
std::vector<CCalDavItemUI*> CSyncEventWnd::Rows() const {
  std::vector<CCalDavItemUI*> rows;
  if (auto* list = FindControl<kit::Container>("caldav_list")) {
    for (int i = 0; i < list->GetCount(); ++i)
      if (auto* row = dynamic_cast<CCalDavItemUI*>(list->GetItemAt(i))) rows.push_back(row);
  }
  return rows;
}

// Returns the first row with the id, or null when the account has no row.
CCalDavItemUI* CSyncEventWnd::RowFor(int accountId) const {
  for (CCalDavItemUI* row : Rows())
    if (row->Id() == accountId) return row;
  return nullptr;
}

void CSyncEventWnd::MakeQrCode() {
  kit::Control* qr = FindControl("qr_code");
  if (!qr) return;
  // The old picture is cleared first, so a failed encode or write leaves the control empty.
  qr->SetBkImage("");
  const std::string png = MakeQrPng(publicAddress_);
  if (png.empty()) return;
  // The kit takes pictures the program makes by file; the file sits in the
  // user's private folder.
  const std::string path = PrivateTempFolder() + "quorvane_qr_" + std::to_string(GetHWND()) + ".png";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // On a failed write the function returns before qrPath_ is set, so nothing is registered and
    // nothing is removed later.
    if (!out) return;
  }
  qrPath_ = path;
  kit::SetExternalPicture(kQrPictureName, path);
  qr->SetBkImage(kQrPictureName);
  qr->SetVisible(true);
  qr->Invalidate();
}

void CSyncEventWnd::SyncToPc() {
  // The calendar program's path is looked up once; an empty answer is asked
  // again on the next click (it may have been installed meanwhile).
  static std::string cachedProgram;
  if (cachedProgram.empty() && links_.calendarProgramPath) {
    if (auto path = links_.calendarProgramPath()) cachedProgram = path->substr(0, kMaxPathChars);
  }
  // If there is no program, or starting it fails, the calendar file is opened with the desktop's
  // handler instead.
  if (!cachedProgram.empty() && links_.startProgram) {
    // Started without a shell: the path is one argument, whatever it holds.
    if (links_.startProgram(cachedProgram, {"--create-event", calendarPath_})) return;
  }
  if (links_.shellOpen) links_.shellOpen(calendarPath_);
}

void CSyncEventWnd::SyncToAccount(int accountId) {
  CalDavAccount account;
  if (!config_.GetCalDavAccount(accountId, account)) return;
  // An account without a chosen or discovered calendar cannot receive events, so its settings
  // window opens instead.
  if (account.cur_href.empty() || account.children.empty()) {
    if (links_.openCalendarAccount) links_.openCalendarAccount(accountId);
    return;
  }
  CalendarFile document(calendarPath_);
  // An unreadable calendar file sends nothing and starts no animation.
  if (!document.IsValid()) return;
  // The row's animation runs until OnSyncResult for this account stops it.
  if (CCalDavItemUI* row = RowFor(accountId)) {
    if (kit::GifAnim* gif = row->LoadingGif()) {
      gif->SetVisible(true);
      gif->PlayGif();
    }
  }
  const WindowHandle self = GetHWND();
  EventCursor cursor(document);
  while (CalEvent* event = cursor.Next()) {
    // Each event is copied and given a new uid, so the document itself is unchanged.
    auto copy = std::make_unique<CalEvent>(*event);
    copy->uid = NewGuidText();
    RemoveCarriageReturns(copy->summary);
    RemoveCarriageReturns(copy->description);
    RemoveCarriageReturns(copy->location);
    // Outlook events go to createOutlookEvent with the chosen calendar, and skip the file and the
    // CalDAV queue.
    if (accountId == kOutlookAccountId) {
      if (links_.createOutlookEvent) links_.createOutlookEvent(accountId, account.cur_href, *copy, self);
      continue;
    }
    const std::string uid = copy->uid;
    // One .ics file per event, named after its uid. The request's target is cur_href followed by
    // the same name.
    const std::string file = PrivateTempFolder() + uid + ".ics";
    {
      CalendarFile single(file);  // a missing file starts as the skeleton
      single.AddEvent(std::move(copy));
    }
    if (!links_.postCalDav) continue;
    // The callback captures the handle, not this, and only posts the outcome, so a window closed
    // in the meantime is never touched through a pointer. Each event gets its own result.
    links_.postCalDav(std::make_unique<CalDavCreateEvent>(
        account.host, account.cur_href + uid + ".ics", account.username, account.password, file,
        [self, accountId](bool ok, CalDavRequest*) { Post<WM_USER_EVENT_SYNC_RESULT>(self, ok ? 1 : 0, accountId); }));
  }
}

void CSyncEventWnd::ShowTips(const std::u16string& text) {
  if (kit::Control* tips = FindControl("tips")) {
    tips->SetText(text);
    tips->SetVisible(true);
  }
  // TIMER_SYNC_TIPS hides the label two seconds later.
  StartTimer(TIMER_SYNC_TIPS, kTipsMs);
}

void CSyncEventWnd::OnSyncResult(bool ok, int accountId) {
  CCalDavItemUI* row = RowFor(accountId);
  // A result for an account with no row is dropped. A failure also opens that account's settings.
  if (!row) return;
  if (kit::GifAnim* gif = row->LoadingGif()) {
    gif->StopGif();
    gif->SetVisible(false);
  }
  const std::u16string& name = row->Account().name;
  if (ok) {
    ShowTips(u"日程已成功同步到 " + name);
  } else {
    ShowTips(u"日程同步到 " + name + u" 失败，请检查配置");
    if (links_.openCalendarAccount) links_.openCalendarAccount(accountId);
  }
}

// Reloads the row from the config after the accounts window binds, unbinds or changes the
// calendar.
void CSyncEventWnd::OnAccountChanged(int accountId) {
  CCalDavItemUI* row = RowFor(accountId);
  CalDavAccount account;
  if (row && config_.GetCalDavAccount(accountId, account)) row->SetAccount(account);
}

bool CSyncEventWnd::HandleCustomMessage(Message& msg) {
  switch (msg.msg) {
    case WM_TIMER:
      if (msg.wParam == TIMER_SYNC_QR_CODE) {
        // The QR timer fires only once, because it is stopped before drawing.
        StopTimer(TIMER_SYNC_QR_CODE);
        MakeQrCode();
      } else if (msg.wParam == TIMER_SYNC_TIPS) {
        // Keeps running and keeps the label hidden until the window closes.
        if (kit::Control* tips = FindControl("tips")) {
          tips->SetText(std::u16string());
          tips->SetVisible(false);
        }
      }
      return true;
    case WM_USER_CALDAV_RESULT: OnAccountChanged(static_cast<int>(msg.lParam)); return true;
    case WM_USER_EVENT_SYNC_RESULT: OnSyncResult(msg.wParam != 0, static_cast<int>(msg.lParam)); return true;
    case WM_USER_SHOW_NOTICE:
      if (links_.noticeText) ShowTips(links_.noticeText());
      return true;
    case WM_DPICHANGED: ui::HandleDpiChanged(*this, GetWindowClassName(), msg.wParam, false); return true;
    default: return false;
  }
}

void CSyncEventWnd::Notify(kit::TNotifyUI& msg) {
  if (msg.sType != "click") return;
  const std::string name = msg.Name();
  if (name == "close_button") {
    Post<WM_CLOSE>(GetHWND(), ui::kCloseSelf);
  } else if (name == "pre_event") {
    ShowItem(currentIndex_ - 1);
  } else if (name == "next_event") {
    ShowItem(currentIndex_ + 1);
  } else if (name == "sync_pc") {
    SyncToPc();
  } else if (name == "item_button" || name == "item_status") {
    int id = 0;
    try {
      // The id comes from the user data that CCalDavItemUI::SetAccount writes; a value that is not
      // a number drops the click.
      id = std::stoi(msg.pSender->GetUserData());
    } catch (...) {
      return;
    }
    // The name button sends the events; the badge opens the account's settings.
    if (name == "item_button")
      SyncToAccount(id);
    else if (links_.openCalendarAccount)
      links_.openCalendarAccount(id);
  }
}

void CSyncEventWnd::OnSkinChanged(int mode) {
  if (!IsAlive()) return;
  const bool light = mode == 1;
  const QColor back = Argb(light ? 0xFFFFFFFF : 0xFF1F2838);
  if (kit::Control* bg = FindControl("background")) {
    bg->SetBkColor(back);
    bg->SetBorderColor(Argb(light ? 0xFFE2E4E7 : 0xFF2E3947));
  }
  if (kit::Control* body = FindControl("body_view")) body->SetBkColor(back);
  if (kit::Control* ev = FindControl("event_view")) ev->SetBkColor(Argb(light ? 0xFFF0F2F5 : 0xFF303948));
  for (const char* name : {"window_title", "event_title", "tips1", "tips2", "tips6"})
    if (kit::Control* c = FindControl(name)) c->SetTextColor(Argb(light ? 0xFF1D2837 : 0xFFE4E5E7));
  for (const char* name : {"event_date", "tips3", "tips4", "tips5", "tips7"})
    if (kit::Control* c = FindControl(name)) c->SetTextColor(Argb(light ? 0xFF8E939B : 0xFF8A8F97));
  const std::string theme = light ? "light" : "dark";
  for (const char* name : {"pre_event", "next_event"}) {
    if (kit::Control* c = FindControl(name)) {
      c->SetHotBkColor(back);
      c->SetPushedBkColor(back);
    }
  }
  // Arrow images come from the light or dark images folder; dest gives their drawing rectangle
  // inside the button.
  if (kit::Control* c = FindControl("pre_event"))
    c->SetNormalImage("file='images/" + theme + "/pre.png' dest='4,4,10,13'");
  if (kit::Control* c = FindControl("next_event"))
    c->SetNormalImage("file='images/" + theme + "/next.png' dest='5,4,11,13'");
  ApplyWindowChrome(*this, light);
  // Rows recolour themselves from the skin manager's current mode rather than from this mode
  // argument.
  for (CCalDavItemUI* row : Rows()) row->ApplyTheme();
  if (QWidget* w = NativeWidget()) w->update();
}

}  // namespace qv::cal
