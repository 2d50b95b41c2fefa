#pragma once
// Message numbers the service workers post to the main window. A streamed
// piece comes with lParam 0 and a std::string payload (one chunk without its
// "data: " prefix); an outcome comes with a ServiceReply payload, lParam 1 for
// the AI actions and configuration fetches, lParam 0 for recognitions.
#include <cstdint>

namespace qv {

enum : uint32_t {
  WM_USER_CHAT_REPLY = 3024,
  WM_USER_EVENT_CREATE = 3025,
  WM_USER_TRANSLATE = 3027,
  WM_USER_EXPLAN = 3028,
  WM_USER_OCR_CHAT = 3029,
  WM_USER_OCR_EVENT = 3030,
  WM_USER_OCR_TRANSLATE = 3031,
  WM_USER_OCR_EXPLAN = 3032,
  WM_USER_CHAT_CONFIG = 3033,
  WM_USER_OCR_CONFIG = 3034,
  WM_USER_SPEECH_TOKEN = 3035,
  WM_USER_DAILY_REPORT = 3036,
  WM_USER_WEEKLY_REPORT = 3037,
  WM_USER_MONTHLY_REPORT = 3038,
  WM_USER_SPEECH_EVENT = 3039,
};

// lParam of a posted AI-action message.
constexpr intptr_t kServiceChunk = 0;
constexpr intptr_t kServiceOutcome = 1;

}  // namespace qv
