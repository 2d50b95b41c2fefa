#pragma once
// Test seams of the windows, for test programs only.
#include <cstdint>
#include <functional>

namespace qv::ui {

// Replaces the clock NowSeconds reads (nullptr: the real one again).
void SetClockForTests(std::function<int64_t()> clock);

}  // namespace qv::ui
