#pragma once
// Every message and timer number of the program, in one place, with what a
// message carries. The numbers are a contract (the account program, the
// capture library and older builds speak them): never renumber one.
//
// A message's payload type is MessageTraits<N>::Payload (void: none). The
// typed calls of messages.h (Post, PostPayload, TakePayload, PeekPayload)
// read it, so posting or taking a payload of another type does not compile.
// A streamed AI action also posts pieces (MessageTraits<N>::Piece) before its
// outcome; lParam tells them apart (kServiceChunk / kServiceOutcome).
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct ServiceReply;
struct CalDavServer;
struct CalDavCalendar;
struct OutlookCalendarInfo;
namespace account {
struct HttpResult;
}

using CalDavCalendarList = std::vector<CalDavCalendar>;
using OutlookCalendarList = std::vector<OutlookCalendarInfo>;

// X(name, number, payload, streamed piece)
// The tables stay aligned by hand.
// clang-format off
#define QV_MESSAGES(X)                                                                                     \
  /* The window system's numbers, kept from the program's original design. */                            \
  X(WM_ACTIVATE, 6, void, void)                      /* wParam low word 0: deactivated */                 \
  X(WM_KILLFOCUS, 8, void, void)                                                                          \
  X(WM_CLOSE, 16, void, void)                        /* wParam kCloseSelf: a window closing itself */     \
  X(WM_COPYDATA, 74, std::string, void)              /* a channel message; wParam the connection */       \
  X(WM_NCMOUSEMOVE, 160, void, void)                                                                      \
  X(WM_NCLBUTTONDOWN, 161, void, void)                                                                    \
  X(WM_NCLBUTTONUP, 162, void, void)                                                                      \
  X(WM_NCRBUTTONUP, 165, void, void)                                                                      \
  X(WM_SYSCOMMAND, 274, void, void)                  /* wParam SC_CLOSE: the window manager's close */    \
  X(WM_TIMER, 275, void, void)                       /* wParam the timer number */                        \
  X(WM_DPICHANGED, 736, void, void)                  /* wParam low word the new DPI */                    \
  X(WM_HOTKEY, 786, void, void)                      /* wParam the hotkey id */                           \
  /* The account program's own window. */                                                                \
  X(WM_ACCOUNT_HTTP_DONE, 1025, account::HttpResult, void) /* wParam the request id */                    \
  X(WM_ACCOUNT_TOKEN_LOADED, 1026, std::string, void)     /* the stored token, read off-thread */         \
  /* The kit. */                                                                                          \
  X(WM_MENU_CHOICE, 1027, std::string, void)         /* the chosen item's name; lParam its index */       \
  /* The capture library's window and the main window. */                                                 \
  X(WM_CAPTURE_FINISH_B, 1139, void, void)           /* to the capture window: ...and close */            \
  X(WM_CAPTURE_FINISH_A, 1141, void, void)           /* to the capture window: hand the region over... */ \
  X(WM_USER_TRAY_ICON, 1624, void, void)             /* lParam the mouse message */                       \
  X(WM_CAPTURE_SHOW_TOOLBAR, 2075, void, void)       /* wParam x, lParam y of the marked region */        \
  X(WM_CAPTURE_HIDE_TOOLBAR, 2076, void, void)                                                            \
  X(WM_CAPTURE_WINDOW, 2077, void, void)             /* wParam the library's capture window */            \
  /* The service workers, to the main window; wParam the request id. */                                   \
  X(WM_USER_CHAT_REPLY, 3024, ServiceReply, std::string)                                                  \
  X(WM_USER_EVENT_CREATE, 3025, ServiceReply, void)                                                       \
  X(WM_USER_TRANSLATE, 3027, ServiceReply, std::string)                                                   \
  X(WM_USER_EXPLAN, 3028, ServiceReply, std::string)                                                      \
  X(WM_USER_OCR_CHAT, 3029, ServiceReply, void)                                                           \
  X(WM_USER_OCR_EVENT, 3030, ServiceReply, void)                                                          \
  X(WM_USER_OCR_TRANSLATE, 3031, ServiceReply, void)                                                      \
  X(WM_USER_OCR_EXPLAN, 3032, ServiceReply, void)                                                         \
  X(WM_USER_CHAT_CONFIG, 3033, ServiceReply, void)                                                        \
  X(WM_USER_OCR_CONFIG, 3034, ServiceReply, void)                                                         \
  X(WM_USER_SPEECH_TOKEN, 3035, ServiceReply, void)                                                       \
  X(WM_USER_DAILY_REPORT, 3036, ServiceReply, std::string)                                                \
  X(WM_USER_WEEKLY_REPORT, 3037, ServiceReply, std::string)                                               \
  X(WM_USER_MONTHLY_REPORT, 3038, ServiceReply, std::string)                                              \
  X(WM_USER_SPEECH_EVENT, 3039, ServiceReply, void)                                                       \
  /* The main window's own and the capture module's. */                                                   \
  X(WM_USER_THEME_CHANGED, 4024, void, void)         /* wParam 1: the system theme changed */             \
  X(WM_USER_MOUSE_HOOK_REINSTALL, 4025, void, void)                                                       \
  X(WM_USER_KEYBOARD_HOOK_REINSTALL, 4026, void, void)                                                    \
  X(WM_USER_SELECT_TEXT, 4027, std::u16string, void) /* the selected text */                              \
  X(WM_USER_VOICE_CAPTURE_BEGIN, 4028, void, void)   /* Caps Lock held: start recording */                \
  X(WM_USER_VOICE_CAPTURE_END, 4029, void, void)     /* Caps Lock let go: stop and recognise */           \
  /* The controller and the calendar windows; lParam the account id. */                                   \
  X(WM_USER_CALDAV_RESULT, 4030, void, void)         /* wParam 1 bound, 0 failed or unbound */            \
  X(WM_USER_EVENT_SYNC_RESULT, 4031, void, void)     /* wParam non-zero when stored */                    \
  X(WM_USER_SHOW_NOTICE, 4032, void, void)           /* the controller's notice as a transient message */ \
  /* The CalDAV worker and the Outlook store, to the main window; lParam the account id. */               \
  X(WM_USER_CALDAV_CALENDARS, 6024, CalDavCalendarList, void) /* wParam 1; 0 and none on failure */       \
  X(WM_USER_CALDAV_PRINCIPAL, 6029, void, void)      /* discovery failed at the principal */              \
  X(WM_USER_CALDAV_HOME_SET, 6030, void, void)       /* discovery failed at the home set */               \
  X(WM_USER_CALDAV_SERVER, 6031, CalDavServer, void) /* wParam 1: discovery moved to another host */      \
  X(WM_USER_OUTLOOK_EXPIRED, 6032, void, void)       /* the authorisation is no longer valid */           \
  X(WM_USER_OUTLOOK_TOKEN, 6033, void, void)         /* new tokens are in the store */                    \
  X(WM_USER_OUTLOOK_CALENDARS, 6034, OutlookCalendarList, void) /* wParam 1 */                            \
  /* The reply window. */                                                                                 \
  X(WM_RESPONSE_APPEND_TEXT, 7024, std::u16string, void) /* more reply text (none: flush the pending) */  \
  /* The account bridge, to the main window. */                                                           \
  X(WM_USER_UPDATE_USER_INFO, 21024, void, void)     /* refresh the account picture */                    \
  X(WM_USER_SIGN_IN_ADDRESS, 21025, std::string, void) /* a sign-in address from a newer start */

// Timer numbers are per window, but each module keeps to its own ranges, so
// a handler that passes on the timers it does not know never meets another
// module's. R(module, first, last); T(name, number, module).
#define QV_TIMER_RANGES(R)       \
  R(kController, 1000, 1000)     \
  R(kConfigStore, 1001, 1001)    \
  R(kController, 1002, 1006)     \
  R(kSyncWindow, 1007, 1008)     \
  R(kController, 1009, 1019)     \
  R(kAccountBridge, 20000, 20099)

#define QV_TIMERS(T)                                                           \
  T(TIMER_APPLY_SETTINGS, 1000, kController)                                   \
  T(TIMER_SAVE_CONFIG, 1001, kConfigStore)                                     \
  T(TIMER_WATCH, 1002, kController)                                            \
  T(TIMER_OCR_CONFIG, 1003, kController)                                       \
  T(TIMER_CHAT_CONFIG, 1004, kController)                                      \
  T(TIMER_SPEECH_TOKEN, 1005, kController)                                     \
  T(TIMER_SYNC_QR_CODE, 1007, kSyncWindow)                                     \
  T(TIMER_SYNC_TIPS, 1008, kSyncWindow)                                        \
  T(TIMER_IMAGE_ACTION, 1009, kController)                                     \
  T(TIMER_OUTLOOK_NOTICE, 1010, kController)                                   \
  T(TIMER_ACCOUNT_CHECK_UPDATE, 20000, kAccountBridge) /* 5 s after the start */ \
  T(TIMER_ACCOUNT_START_SEQUENCE, 20001, kAccountBridge) /* 3 s after the start */
// clang-format on

#define QV_DEFINE_MESSAGE(name, number, payload, piece) inline constexpr uint32_t name = number;
QV_MESSAGES(QV_DEFINE_MESSAGE)
#undef QV_DEFINE_MESSAGE

#define QV_DEFINE_TIMER(name, number, module) inline constexpr uint32_t name = number;
QV_TIMERS(QV_DEFINE_TIMER)
#undef QV_DEFINE_TIMER

// The ids of the main window's two global hotkeys (WM_HOTKEY's wParam).
inline constexpr int HOTKEY_TEXT = 5024;
inline constexpr int HOTKEY_IMAGE = 5025;

// Only registered numbers have traits: using another one does not compile.
template <uint32_t N>
struct MessageTraits;

#define QV_MESSAGE_TRAITS(name, number, payload, piece) \
  template <>                                           \
  struct MessageTraits<number> {                        \
    using Payload = payload;                            \
    using Piece = piece;                                \
    static constexpr const char* kName = #name;         \
  };
QV_MESSAGES(QV_MESSAGE_TRAITS)
#undef QV_MESSAGE_TRAITS

namespace message_registry {

enum class Module { kController, kConfigStore, kSyncWindow, kAccountBridge };

struct Range {
  Module module;
  uint32_t first;
  uint32_t last;
};

#define QV_RANGE(module, first, last) Range{Module::module, first, last},
inline constexpr Range kTimerRanges[] = {QV_TIMER_RANGES(QV_RANGE)};
#undef QV_RANGE

struct Timer {
  uint32_t number;
  Module module;
};

#define QV_TIMER_ENTRY(name, number, module) Timer{number, Module::module},
inline constexpr Timer kTimers[] = {QV_TIMERS(QV_TIMER_ENTRY)};
#undef QV_TIMER_ENTRY

#define QV_MESSAGE_NUMBER(name, number, payload, piece) number,
inline constexpr uint32_t kMessages[] = {QV_MESSAGES(QV_MESSAGE_NUMBER)};
#undef QV_MESSAGE_NUMBER

template <class T, size_t N>
consteval bool AllDistinct(const T (&v)[N], auto key) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (key(v[i]) == key(v[j])) return false;
  return true;
}

consteval bool RangesDisjoint() {
  for (const Range& a : kTimerRanges) {
    if (a.first > a.last) return false;
    for (const Range& b : kTimerRanges)
      if (&a != &b && a.first <= b.last && b.first <= a.last) return false;
  }
  return true;
}

consteval bool TimersInTheirRanges() {
  for (const Timer& t : kTimers) {
    bool inside = false;
    for (const Range& r : kTimerRanges)
      inside = inside || (r.module == t.module && t.number >= r.first && t.number <= r.last);
    if (!inside) return false;
  }
  return true;
}

static_assert(AllDistinct(kMessages, [](uint32_t n) { return n; }), "two messages share a number");
static_assert(AllDistinct(kTimers, [](const Timer& t) { return t.number; }), "two timers share a number");
static_assert(RangesDisjoint(), "the timer ranges of two modules overlap");
static_assert(TimersInTheirRanges(), "a timer lies outside its module's ranges");

}  // namespace message_registry
}  // namespace qv
