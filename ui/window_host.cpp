#include "ui/window_host.h"

#include "platform/core/process.h"
#include "service/service_client.h"

namespace qv::ui {

void WindowHost::RequestChatReply(const std::u16string& text, const std::u16string& prompt) {
  ServiceClient::Instance().RequestChatReply(text, prompt);
}

int64_t WindowHost::RecogniseImage(const std::u16string& path, uint32_t resultMessage) {
  return ServiceClient::Instance().RecogniseImage(path, resultMessage);
}

void WindowHost::OpenUrl(const std::string& url) { ShellOpen(url); }

}  // namespace qv::ui
