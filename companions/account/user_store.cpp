/*
 * Converts StoredUser to and from JSON and keeps it in two places: the profile, without its token,
 * written atomically to account.json, and the token in the secret store. LoadProfile always
 * returns an empty token, so callers fetch it separately through LoadToken.
 */
#include "companions/account/user_store.h"

#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/secrets.h"

namespace qv::account {
namespace {

constexpr const char* kOwner = "account";
constexpr const char* kField = "token";

// Accepts integer or floating ids; a float in range is truncated, so 42.9 becomes 42, while
// negatives, zero and non-numbers give 0.
int64_t Id(const Json& obj) {
  const Json* v = JsonMember(obj, "id");
  if (!v) return 0;
  if (v->is_number_integer()) return JsonInt(obj, "id").value_or(0);
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // 9.2e18 is below the largest int64_t, so the cast cannot overflow.
    return d > 0 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
  }
  return 0;
}

}  // namespace

StoredUser UserFromJson(const Json& obj) {
  StoredUser u;
  // Anything but an object gives the empty user: id 0 and empty strings.
  if (!obj.is_object()) return u;
  u.id = Id(obj);
  u.token = JsonString(obj, "token").value_or("");
  u.nick_name = JsonString(obj, "nick_name").value_or("");
  u.email = JsonString(obj, "email").value_or("");
  u.head_url = JsonString(obj, "head_url").value_or("");
  u.phone = JsonString(obj, "phone").value_or("");
  return u;
}

Json UserToJson(const StoredUser& u) {
  return {{"id", u.id},       {"token", u.token},       {"nick_name", u.nick_name},
          {"email", u.email}, {"head_url", u.head_url}, {"phone", u.phone}};
}

std::string UserFilePath() { return GetDataFolder() + "/account.json"; }

bool SaveProfile(const StoredUser& user) {
  // Id 0 with no token counts as signed out; the file is removed and true is returned whatever the
  // removal does.
  if (user.id == 0 && user.token.empty()) {
    RemoveFile(UserFilePath());
    return true;
  }
  // The token never goes into the file.
  Json profile = UserToJson(user);
  profile.erase("token");
  return WriteFileAtomic(UserFilePath(), WriteJson(profile), 0600);
}

std::optional<StoredUser> LoadProfile() {
  // The read is capped at 64 KiB; a failed read, bad JSON or a non-object all give nullopt.
  auto text = ReadFileLimited(UserFilePath(), 64 * 1024);
  if (!text) return std::nullopt;
  auto json = ParseJson(*text);
  if (!json || !json->is_object()) return std::nullopt;
  StoredUser u = UserFromJson(*json);
  // A token found in the file is ignored as well.
  u.token.clear();
  return u;
}

// Token reads and writes share the one owner and field pair.
bool SaveToken(const std::string& token) { return GetSecretStore().Store(kOwner, kField, token); }

std::string LoadToken() { return GetSecretStore().Lookup(kOwner, kField).value_or(""); }

}  // namespace qv::account
