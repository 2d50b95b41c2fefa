/*
 * Default OpenUrl passes the address to the platform's shell opener.
 */
#include "ui/window_host.h"

#include "platform/core/process.h"

namespace qv::ui {

void WindowHost::OpenUrl(const std::string& url) { ShellOpen(url); }

}  // namespace qv::ui
