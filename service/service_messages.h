#pragma once
// Message numbers the service workers post to the main window. A streamed
// piece comes with lParam 0 and a std::string payload (one chunk without its
// "data: " prefix); an outcome comes with a ServiceReply payload, lParam 1 for
// the AI actions and configuration fetches, lParam 0 for recognitions.
#include <cstdint>

#include "platform/core/messages.h"

namespace qv {

// lParam of a posted AI-action message.
constexpr intptr_t kServiceChunk = 0;
constexpr intptr_t kServiceOutcome = 1;

}  // namespace qv
