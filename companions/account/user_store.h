#pragma once
// Where the account program keeps the signed-in user between runs: the
// profile in "account.json" in the data folder (mode 0600), the login token
// in the desktop's secret store (kept for the run only where none runs).
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace qv::account {

struct StoredUser {
  int64_t id = 0;
  std::string token, nick_name, email, head_url, phone;
};

// From the "user_info" object of the wire (id, token, nick_name, email,
// head_url, phone); missing members stay empty.
StoredUser UserFromJson(const Json& obj);
Json UserToJson(const StoredUser& user);

std::string UserFilePath();
// The profile (everything but the token) in the file; a user with neither
// id nor token removes the file.
bool SaveProfile(const StoredUser& user);
// The stored profile, its token empty.
std::optional<StoredUser> LoadProfile();
// The token in the secret store (an empty one clears it). These may wait
// for the Secret Service: call them off the message thread.
bool SaveToken(const std::string& token);
std::string LoadToken();

}  // namespace qv::account
