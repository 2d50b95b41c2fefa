#pragma once
#include <cstdint>
#include <string>

namespace qv {

// The signed-in user as the account program reports it.
struct UserInfo {
  int64_t id = 0;  // 0 when nobody is signed in
  std::u16string nick_name;
  std::string token;  // login token, sent as Authorization; never logged
  std::string email;
  std::string head_url;  // address of the avatar picture
  std::string phone;
  std::string avatar_path;  // local file of the avatar picture
};

// Signed in means: a token and a positive id.
inline bool IsSignedIn(const UserInfo& u) { return !u.token.empty() && u.id > 0; }

}  // namespace qv
