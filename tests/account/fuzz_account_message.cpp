// Arbitrary JSON from the account program, as a whole message and as the
// "data" of a user-data message. The bridge has no account window (its data
// folder does not exist), so every send is dropped; what matters is that
// nothing crashes and the user record stays within its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/base_ui_manager.h"
#include "platform/core/queue_sink.h"

namespace {

const std::string kFolder = "/nonexistent-quorvane-fuzz";
qv::BaseUIManager* g_bridge;
qv::QueueSink* g_main;

void Check() {
  const qv::UserInfo u = g_bridge->GetUserInfo();
  for (unsigned char c : u.token) {
    if (c < 0x21 || c > 0x7E) std::abort();
  }
  if (!u.avatar_path.empty() && u.avatar_path.rfind(kFolder + "/face/", 0) != 0) std::abort();
  if (!u.head_url.empty() && u.head_url.rfind("http", 0) != 0) std::abort();
  while (g_main->Pop()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XDG_DATA_HOME", "/tmp/quorvane-fuzz-data", 1);
  setenv("XDG_RUNTIME_DIR", "/tmp/quorvane-fuzz-run", 1);
  g_main = new qv::QueueSink;
  g_bridge = new qv::BaseUIManager;
  g_bridge->SetProgramPath("/nonexistent-quorvane-fuzz/quorvane-base");
  g_bridge->Init(g_main->Handle(), kFolder, "1.1.0.2", "QuorvaneFuzz", "wx", "https://s/1.0");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto json = qv::ParseJson(text)) {
    g_bridge->HandleAccountMessage(*json);
    Check();
  }
  for (const char* type : {"show_login", "load_user_info"}) {
    g_bridge->HandleAccountMessage(qv::Json{{"type", type}, {"data", text}});
    Check();
  }
  return 0;
}
