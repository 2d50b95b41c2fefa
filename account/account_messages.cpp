// What the account program sends us: the table of incoming message types and
// taking over the user data. Everything here comes from another process, so
// every member is checked for type and size before it is used.
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "account/base_ui_manager.h"
#include "platform/core/paths.h"
#include "base/diag.h"
#include "base/strings.h"
#include "base/utf.h"

namespace qv {
namespace {

constexpr size_t kMaxMessage = 256 * 1024;
constexpr size_t kMaxData = 64 * 1024;

// A string member no longer than max bytes, made valid UTF-8; empty when it
// is missing, of another type or too long.
std::string Str(const Json& obj, const char* key, size_t max) {
  auto v = JsonString(obj, key);
  if (!v || v->size() > max) return {};
  return SanitizeUtf8(*v);
}

// Tokens go into HTTP headers: visible ASCII only.
std::string Token(const Json& obj) {
  std::string t = Str(obj, "token", 4096);
  for (unsigned char c : t) {
    if (c < 0x21 || c > 0x7E) return {};
  }
  return t;
}

// Any JSON number as a 64-bit integer (fractions cut off); 0 when missing,
// not a number or out of range.
int64_t Int64(const Json& obj, const char* key) {
  const Json* v = JsonMember(obj, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

// A window number from the peer: a whole, non-negative, exactly representable value.
WindowHandle Window(const Json& obj, const char* key) {
  const int64_t v = Int64(obj, key);
  return v > 0 && v < (int64_t{1} << 53) ? static_cast<WindowHandle>(v) : 0;
}

bool WebAddress(const std::string& url) {
  if (!StartsWith(url, "https://") && !StartsWith(url, "http://")) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::optional<Json> ParseAccountMessage(const std::string& text) {
  if (text.size() > kMaxMessage) return std::nullopt;
  auto json = ParseJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

std::optional<Json> ParseCopyData(const Message& msg) {
  if (msg.msg != WM_COPYDATA) return std::nullopt;
  const std::string* text = PeekPayload<WM_COPYDATA>(msg);
  return text ? ParseAccountMessage(*text) : std::nullopt;
}

bool BaseUIManager::HandleAccountMessage(const std::string& text) {
  auto json = ParseAccountMessage(text);
  return json && HandleAccountMessage(*json);
}

void BaseUIManager::ClearUser() {
  std::lock_guard lock(userMutex_);
  user_ = UserInfo{};
}

void BaseUIManager::ApplyUserInfo(const Json& msg, bool save) {
  const auto text = JsonString(msg, "data");
  if (!text || text->size() > kMaxData) return;
  const auto data = ParseJson(*text);
  if (!data || !data->is_object()) return;
  {
    std::lock_guard lock(userMutex_);
    if (std::string t = Token(*data); !t.empty()) user_.token = t;
    const Json* info = JsonMember(*data, "user_info");
    if (info && info->is_object()) {
      const int64_t id = Int64(*info, "id");
      if (user_.token.empty()) user_.token = Token(*info);
      user_.id = id;
      user_.nick_name = Utf8ToUtf16(Str(*info, "nick_name", 1024));
      user_.email = Str(*info, "email", 320);
      const std::string head = Str(*info, "head_url", 2048);
      user_.head_url = WebAddress(head) ? head : std::string();
      user_.phone = Str(*info, "phone", 64);
      if (!redirectToken_.empty() && user_.token.empty()) user_.token = redirectToken_;
      // Built from the number alone, so nothing a message says can point
      // the download anywhere but our own picture folder.
      if (user_.avatar_path.empty() && id > 0 && !dataFolder_.empty()) {
        const std::string face = dataFolder_ + "/face";
        EnsurePrivateFolder(face);  // the data folder itself is Init's business
        user_.avatar_path = face + "/" + std::to_string(id) + ".jpg";
      }
    }
  }
  if (save) {
    SendSaveUserInfo();
    const UserInfo u = GetUserInfo();
    if (!u.head_url.empty() && !u.avatar_path.empty()) SendDownload();
    SendUpdateUserInfo();
  }
  Post<WM_USER_UPDATE_USER_INFO>(mainWnd_);
}

bool BaseUIManager::HandleAccountMessage(const Json& msg) {
  if (!msg.is_object()) return false;
  const std::string type = Str(msg, "type", 64);
  if (type.empty()) return false;
  if (type == "show_login" || type == "show_register" || type == "show_bind_weixin" || type == "user_info") {
    ApplyUserInfo(msg, true);
    return true;
  }
  if (type == "load_user_info") {
    ApplyUserInfo(msg, false);
    const std::string token = GetToken();
    if (!token.empty()) SendUserInfo(token, true);
    return true;
  }
  if (type == "show_bind_email") {
    const std::string email = Str(msg, "email", 320);
    if (!email.empty()) {
      {
        std::lock_guard lock(userMutex_);
        user_.email = email;
      }
      SendSaveUserInfo();
      SendUpdateUserInfo();
    }
    return true;
  }
  if (type == "login" || type == "register" || type == "bind_email" || type == "bind_weixin" ||
      type == "update_password") {
    const WindowHandle parent = Window(msg, "parent");
    if (type == "login")
      ShowLogin(parent);
    else if (type == "register")
      ShowRegister(parent);
    else if (type == "bind_email")
      ShowBindEmail(parent);
    else if (type == "bind_weixin")
      ShowBindWeixin(parent);
    else
      ShowUpdatePassword(parent);
    return true;
  }
  if (type == "logout") {
    ClearUser();
    if (JsonBool(msg, "expired").value_or(false)) SendMessageBox("登录状态已过期，请重新登录");
    SendSaveUserInfo();
    Post<WM_USER_UPDATE_USER_INFO>(mainWnd_);
    Diag("Quorvane signed out\n");
    return true;
  }
  if (type == "request_user_info") {
    const std::string token = GetToken();
    if (!token.empty()) SendUserInfo(token, false);
    return true;
  }
  if (type == "check_update") return true;
  return false;
}

}  // namespace qv
