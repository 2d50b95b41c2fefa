#pragma once
// Readers of the three WebDAV multistatus answers (libxml2 xmlTextReader,
// no network, no DTD, no entity expansion, size-capped).
#include <string>
#include <string_view>
#include <vector>

#include "calendar/caldav_account.h"

namespace qv {

// Answers larger than this are not read (also the download cap).
constexpr size_t kMaxDavAnswerBytes = 16u << 20;

// Each returns true on success and fills its result.
bool ReadPrincipalAnswer(std::string_view body, std::string& principal);
bool ReadHomeSetAnswer(std::string_view body, std::string& homeSet);
bool ReadCalendarsAnswer(std::string_view body, std::vector<CalDavCalendar>& calendars);

}  // namespace qv
