#pragma once
// Diagnostic lines ("Quorvane ...\n"). They go to stderr when QUORVANE_DEBUG
// is set, the counterpart of a debugger's output window; there is no log file.
// Never pass a token, password or other secret to these functions.
#include <string_view>

namespace qv {

bool DiagEnabled();
// Writes the text as given (callers include the trailing line feed).
void DiagWrite(std::string_view line);
void Diag(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv
