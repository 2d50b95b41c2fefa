#pragma once
// The main window's ties to the subsystems around it. Each is a small set of
// calls the controller makes; main() fills them with the real modules, tests
// with recording fakes. A link that is not filled does nothing and answers
// "no" (the subsystem is not part of this build).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calendar/caldav_account.h"
#include "platform/core/messages.h"
#include "platform/desktop/desktop_types.h"

namespace qv {

struct EventDisplayItem;
class DesktopIntegration;

// The account bridge.
struct AccountLink {
  // Starts the account program for the main window; false ends the program.
  std::function<bool(WindowHandle mainWnd)> init;
  std::function<bool()> isSignedIn;
  std::function<int64_t()> userId;
  std::function<void(int action)> reportStat;
  std::function<std::string()> avatarPath;  // UTF-8 path of the account picture
  std::function<void()> showLogin;          // the sign-in window, when signed out
  std::function<void()> showAccount;        // the signed-in user's account window
  // WM_COPYDATA from the account program: true when the bridge took it.
  std::function<bool(const std::string& json)> handleMessage;
  // Timers 20000 and 20001 belong to the bridge.
  std::function<bool(uint32_t timerId)> handleTimer;
  std::function<void()> closeAccountProgram;
  // A "quorvane://user/login?token=" address a newer start handed over.
  std::function<void(const std::string& address)> signInWithAddress;
};

// The AI service and the recognition providers.
struct ServiceLink {
  std::function<void(const std::u16string& text, const std::u16string& prompt)> requestChatReply;
  std::function<void(const std::u16string& text)> requestEvents;
  std::function<void(const std::u16string& text)> requestTranslation;
  std::function<void(const std::u16string& text)> requestExplanation;
  std::function<void(const std::u16string& text)> requestDailyReport;
  std::function<void(const std::u16string& text)> requestWeeklyReport;
  std::function<void(const std::u16string& text)> requestMonthlyReport;
  std::function<void()> fetchOcrConfig;
  std::function<void(int64_t version)> fetchChatConfig;
  std::function<void()> fetchSpeechToken;
  // -1 empty path, -2 no provider table yet, else a worker id.
  std::function<int64_t(const std::u16string& path, MessageOf<ServiceReply> message)> recogniseImage;
  std::function<int64_t(const std::u16string& path)> recogniseSpeech;
};

// The windows and workers of the calendar (event sync, accounts, Outlook).
struct CalendarLink {
  std::function<void(std::vector<EventDisplayItem> items, const std::string& calendarPath,
                     const std::string& publicAddress)>
      openSyncWindow;
  std::function<void(const std::string& calendarPath, const std::string& objectKey)> uploadCalendar;
  std::function<void(int accountId)> openCalendarAccount;
  std::function<void(int accountId)> openOutlookSignIn;
  std::function<WindowHandle()> syncWindow;      // 0 when none is open
  std::function<WindowHandle()> accountsWindow;  // 0 when none is open
  std::function<void()> startCalDavThread;
  std::function<void()> stopCalDavThread;
  std::function<void(int id, const std::string& code, const std::string& access, const std::string& refresh)>
      outlookSetAuth;
  // The Outlook store's record for an id: false when it holds none.
  std::function<bool(int id, std::string& code, std::string& access, std::string& refresh)> outlookGetAuth;
  std::function<void()> outlookRefreshAll;
  std::function<void()> outlookTerminateAll;
  std::function<void()> initUploader;
  std::function<void()> releaseUploader;
};

// Screen capture and push-to-talk.
struct CaptureLink {
  std::function<bool()> captureAvailable;  // the capture library is loaded
  std::function<void(int delayMs)> startCapture;
  std::function<void()> terminateCapture;
  std::function<bool()> captureWindowVisible;
  std::function<void(bool on)> enableSpeech;  // key watch and recording device
  std::function<void()> reinstallSpeech;
  std::function<bool()> isRecording;
  std::function<void(const std::string& path)> startRecording;
  std::function<void()> stopRecording;
};

struct AppLinks {
  AccountLink account;
  ServiceLink service;
  CalendarLink calendar;
  CaptureLink capture;
  // Autorun, the install record, the scheme handler and the icon; null: none.
  DesktopIntegration* integration = nullptr;
};

}  // namespace qv
