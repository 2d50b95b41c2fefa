/*
 * Keeps every setting and the calendar accounts in one JSON file and moves their secrets into the
 * desktop secret store. Load reads the file and fills the fields. LoadSecrets then fills the empty
 * secret fields from the store, the Outlook record seeds the host, and each setting is applied
 * through its setter with save off. ApplyAll later pushes every setting to the host again and
 * corrects the ball position. Setters change a field, tell the host and call ScheduleSave, which
 * arms a 3-second timer on the main window. Save, reached from that timer or from SaveIfPending,
 * stores the secrets first and then replaces the file with Serialize's text, where secrets are
 * blanked.
 */
#include "app/config_manager.h"

#include <set>

#include "app/config_host.h"
#include "base/diag.h"
#include "base/json.h"
#include "base/utf.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/secrets.h"

namespace qv {
namespace {

// A file larger than this is not ours; it is treated as unreadable, and the
// defaults stay (the next save writes a proper file).
constexpr size_t kMaxConfigFile = 64u << 20;

// Joined to the data folder only when SetFilePath gave no full path.
constexpr const char* kConfigFileName = "config.ini";

// Fills only id, name, host and path; every other account field keeps its default.
CalDavAccount Preset(int id, const char16_t* name, const char* host, const char* path) {
  CalDavAccount a;
  a.id = id;
  a.name = name;
  a.host = host;
  a.path = path;
  return a;
}

// Where each secret lives in the secret store. Other parts of the program
// keep their own secrets there under other owners.
constexpr const char* kTokenOwner = "config";
constexpr const char* kAccountOwnerPrefix = "caldav/";
// The owners this class manages: exactly "config", or any owner starting with "caldav/" (rfind at
// 0 is a prefix test). StoreSecrets' sweep blanks only these, so secrets kept by other parts of
// the program are never touched.
bool IsConfigOwner(const std::string& owner) {
  return owner == kTokenOwner || owner.rfind(kAccountOwnerPrefix, 0) == 0;
}

// For example, id 3 gives "caldav/3".
std::string AccountOwner(int id) { return kAccountOwnerPrefix + std::to_string(id); }

// Points at a live field of the caller's objects, so the refs must not outlive userToken_ or
// accounts_, and accounts must not be added or removed while the refs are in use.
struct SecretRef {
  std::string owner;
  std::string field;
  std::string* value;
};

}  // namespace

// The Outlook preset's id 1 equals kOutlookAccountId, and it has no host or path.
std::vector<CalDavAccount> DefaultCalDavAccounts() {
  return {
      Preset(1, u"Outlook", "", ""),
      Preset(2, u"iCloud", "https://caldav.icloud.com", "/.well-known/caldav"),
      Preset(3, u"企业微信", "https://caldav.wecom.work", "/calendar/"),
      Preset(4, u"钉钉", "https://calendar.dingtalk.com", "/.well-known/caldav"),
      Preset(5, u"QQ邮箱", "https://dav.qq.com", "/.well-known/caldav"),
      Preset(6, u"阿里邮箱", "https://caldav.mxhichina.com", "/.well-known/caldav"),
  };
}

// The accounts start as the presets; a "caldav_list" array in the file replaces them all.
ConfigManager::ConfigManager() : chatData_(BuiltInChatData()), accounts_(DefaultCalDavAccounts()) {}

std::string ConfigManager::FilePath() const {
  return filePath_.empty() ? GetDataFolder() + "/" + kConfigFileName : filePath_;
}

// The secrets of the current state, with where each belongs in the store.
static std::vector<SecretRef> SecretFields(std::string& userToken, std::vector<CalDavAccount>& accounts) {
  // The user token comes first, then each account's password, plus "username" and "home_set" for
  // the Outlook id. Two accounts with one id give two refs with the same owner and field.
  std::vector<SecretRef> refs;
  refs.push_back({kTokenOwner, "user_token", &userToken});
  for (auto& a : accounts) {
    const std::string owner = AccountOwner(a.id);
    refs.push_back({owner, "password", &a.password});
    if (a.id == kOutlookAccountId) {
      // The Outlook account keeps its access token in "username" and its
      // authorization code in "home_set".
      refs.push_back({owner, "username", &a.username});
      refs.push_back({owner, "home_set", &a.home_set});
    }
  }
  return refs;
}

// A secret field that is already non-empty came from the file in the clear. With a lasting store
// it is marked for migration; without one it is recorded in clearInFile_. An empty field is looked
// up in the store. clearInFile_ is reset first, so a second Load keeps no stale pairs.
void ConfigManager::LoadSecrets() {
  SecretStore& store = GetSecretStore();
  const bool lasting = store.Persistent();
  bool migrated = false;
  clearInFile_.clear();
  for (const SecretRef& ref : SecretFields(userToken_, accounts_)) {
    if (!ref.value->empty()) {
      // Written in the clear by an older version: the next save moves it
      // into the secret store and blanks it in the file. Without a lasting
      // store it stays where it is, or it would be gone after this run.
      if (lasting)
        migrated = true;
      else
        clearInFile_.emplace(ref.owner, ref.field);
      continue;
    }
    // When the store has no entry, the field stays empty.
    if (auto v = store.Lookup(ref.owner, ref.field)) *ref.value = *v;
  }
  if (!clearInFile_.empty()) {
    DiagWrite("Quorvane config: no secret store; passwords and tokens stay in config.ini until one is available\n");
  }
  // StoreSecrets writes the migrated values now. The scheduled save rewrites the file with them
  // blanked, but ScheduleSave arms nothing until a main window is set.
  if (migrated) {
    DiagWrite("Quorvane config: moving passwords and tokens into the secret store\n");
    StoreSecrets();
    ScheduleSave();
  }
}

// wanted collects each (owner, field) that has a value, and a repeated pair is skipped. Changed
// values are written, and a stored value whose field is now empty is overwritten with "". The
// sweep then blanks every pair of ours that is not wanted.
void ConfigManager::StoreSecrets() {
  SecretStore& store = GetSecretStore();
  std::set<std::pair<std::string, std::string>> wanted;
  for (const SecretRef& ref : SecretFields(userToken_, accounts_)) {
    // The first account of an id wins, as everywhere else.
    if (!wanted.emplace(ref.owner, ref.field).second) continue;
    // Only a stored entry that exists is overwritten, so an empty field that was never stored
    // causes no write.
    if (ref.value->empty()) {
      wanted.erase({ref.owner, ref.field});
      if (store.Lookup(ref.owner, ref.field)) store.Store(ref.owner, ref.field, "");
    } else if (store.Lookup(ref.owner, ref.field) != *ref.value) {
      store.Store(ref.owner, ref.field, *ref.value);
    }
  }
  // Accounts that are gone take their secrets with them.
  for (const auto& key : store.Keys()) {
    if (IsConfigOwner(key.first) && !wanted.count(key)) store.Store(key.first, key.second, "");
  }
}

std::string ConfigManager::Serialize() const {
  Json j = Json::object();
  // Always false, so any later Load sets firstRun_ to false.
  j["first_run"] = false;
  j["version"] = kProductVersion;
  // Kept in the secret store; one the file already held stays in the file
  // while there is no store to take it.
  const bool keep = !clearInFile_.empty() && !GetSecretStore().Persistent();
  // Returns the value only for a pair recorded by LoadSecrets and an empty string for all others.
  // For example, without a store, a password the file held for "caldav/2" is written back, while
  // one entered during this run for "caldav/3" is written empty.
  auto kept = [&](const std::string& owner, const char* field, const std::string& value) {
    return keep && clearInFile_.count({owner, field}) ? value : std::string();
  };
  j["user_token"] = kept(kTokenOwner, "user_token", userToken_);
  j["user_id"] = userId_;
  j["channel"] = channel_;
  j["auto_run"] = autoRun_;
  j["show_ball"] = showBall_;
  j["tray_icon"] = trayIcon_;
  j["enable_scratch"] = enableScratch_;
  j["enable_speech_event"] = enableSpeechEvent_;
  j["enable_stream"] = enableStream_;
  j["hotkey_text_vkey"] = textVkey_;
  j["hotkey_text_modifier"] = textModifiers_;
  j["hotkey_image_vkey"] = imageVkey_;
  j["hotkey_image_modifier"] = imageModifiers_;
  j["theme_mode"] = themeMode_;
  j["view_type"] = viewType_;
  j["pos_x"] = posX_;
  j["pos_y"] = posY_;
  j["chat_version"] = chatVersion_;
  j["chat_data"] = Utf16ToUtf8(chatData_);
  j["service_url"] = serviceUrl_;
  j["site_url"] = siteUrl_;
  j["speech_url"] = speechUrl_;
  j["ca_bundle"] = caBundle_;
  Json list = Json::array();
  for (const CalDavAccount& a : accounts_) {
    // Only the Outlook account treats username and home_set as secrets; other accounts write them
    // as plain fields.
    const bool outlook = a.id == kOutlookAccountId;
    Json children = Json::array();
    for (const CalDavCalendar& c : a.children) {
      children.push_back(Json{{"name", Utf16ToUtf8(c.name)}, {"href", c.href}, {"ctag", c.ctag}});
    }
    list.push_back(Json{{"id", a.id},
                        {"name", Utf16ToUtf8(a.name)},
                        {"host", a.host},
                        {"path", a.path},
                        {"username", outlook ? kept(AccountOwner(a.id), "username", a.username) : a.username},
                        {"password", kept(AccountOwner(a.id), "password", a.password)},
                        {"principal", a.principal},
                        {"home_set", outlook ? kept(AccountOwner(a.id), "home_set", a.home_set) : a.home_set},
                        {"cur_href", a.cur_href},
                        {"children", std::move(children)}});
  }
  j["caldav_list"] = std::move(list);
  return WriteJson(j);
}

// The secrets go to the store before the file is written without them. Mode 0600 limits the file
// to its owner.
bool ConfigManager::Save() {
  savePending_ = false;
  StoreSecrets();
  const std::string path = FilePath();
  // Replace the file in one step: a crash or a full disk leaves the old one.
  if (!WriteFileAtomic(path, Serialize(), 0600)) {
    Diag("Quorvane config save failed: %s\n", path.c_str());
    return false;
  }
  return true;
}

// Each call restarts the timer, so rapid changes coalesce into one save 3000 ms after the last
// one. Without a main window nothing is armed and savePending_ is left as it was.
void ConfigManager::ScheduleSave() {
  if (!mainWnd_) return;
  KillTimer(mainWnd_, TIMER_SAVE_CONFIG);
  SetTimer(mainWnd_, TIMER_SAVE_CONFIG, 3000);
  savePending_ = true;
}

// The timer is killed so it cannot start a second save after this one.
void ConfigManager::SaveIfPending() {
  if (!savePending_) return;
  if (mainWnd_) KillTimer(mainWnd_, TIMER_SAVE_CONFIG);
  Save();
}

// Returns false for a missing, oversized or unparsable file, or one that is not an object. An
// empty token or user id never replaces the current value, but the other string keys replace their
// fields even when empty.
bool ConfigManager::Load() {
  auto text = ReadFileLimited(FilePath(), kMaxConfigFile);
  Json j;
  if (!text || !ParseJson(*text, j) || !j.is_object()) {
    return false;  // no usable file: every default stays, nothing is applied
  }
  if (auto v = JsonString(j, "user_token"); v && !v->empty()) userToken_ = *v;
  if (auto v = JsonString(j, "user_id"); v && !v->empty()) userId_ = *v;
  if (auto v = JsonBool(j, "first_run")) firstRun_ = *v;
  if (auto v = JsonInt32(j, "channel")) channel_ = *v;
  if (auto v = JsonInt(j, "chat_version")) chatVersion_ = *v;
  if (auto v = JsonString(j, "chat_data")) chatData_ = Utf8ToUtf16(*v);
  if (auto v = JsonString(j, "service_url")) serviceUrl_ = *v;
  if (auto v = JsonString(j, "site_url")) siteUrl_ = *v;
  if (auto v = JsonString(j, "speech_url")) speechUrl_ = *v;
  if (auto v = JsonString(j, "ca_bundle")) caBundle_ = *v;

  // Even an empty array leaves no accounts. An entry without an integer id is skipped, and so is a
  // child that is not an object.
  if (const Json* list = JsonMember(j, "caldav_list"); list && list->is_array()) {
    accounts_.clear();
    for (const Json& e : *list) {
      auto id = JsonInt32(e, "id");
      if (!id) continue;
      CalDavAccount a;
      a.id = *id;
      if (auto v = JsonString(e, "name")) a.name = Utf8ToUtf16(*v);
      if (auto v = JsonString(e, "host")) a.host = *v;
      if (auto v = JsonString(e, "path")) a.path = *v;
      if (auto v = JsonString(e, "username")) a.username = *v;
      if (auto v = JsonString(e, "password")) a.password = *v;
      if (auto v = JsonString(e, "principal")) a.principal = *v;
      if (auto v = JsonString(e, "home_set")) a.home_set = *v;
      if (auto v = JsonString(e, "cur_href")) a.cur_href = *v;
      if (const Json* ch = JsonMember(e, "children"); ch && ch->is_array()) {
        for (const Json& c : *ch) {
          if (!c.is_object()) continue;
          CalDavCalendar cal;
          if (auto v = JsonString(c, "name")) cal.name = Utf8ToUtf16(*v);
          if (auto v = JsonString(c, "href")) cal.href = *v;
          if (auto v = JsonString(c, "ctag")) cal.ctag = *v;
          a.children.push_back(std::move(cal));
        }
      }
      accounts_.push_back(std::move(a));
    }
  }
  // Runs after the account list is built, so every account's secret fields exist to be filled, and
  // the Outlook seeding below sees the values from the store.
  LoadSecrets();
  for (const CalDavAccount& a : accounts_) {
    if (a.id == kOutlookAccountId) {
      // Matches SetOutlookAuth's order: home_set is the code, username the access token, and
      // password the refresh token.
      if (host_) host_->SetOutlookAuth(a.id, a.home_set, a.username, a.password);
      break;  // first match wins
    }
  }

  // With save off, these setters carry out the effect through the host without scheduling a save.
  if (auto v = JsonBool(j, "auto_run")) SetAutoRun(*v, false);
  if (auto v = JsonBool(j, "show_ball")) {
    showBall_ = *v;
    // Sets viewType_ as well; a "view_type" key read later overrides it.
    SetViewType(*v ? 1 : 0, false);
    if (host_) host_->SetViewMode(*v ? 1 : 0, false);
  }
  if (auto v = JsonBool(j, "tray_icon")) {
    trayIcon_ = *v;
    if (host_) host_->ShowTrayIcon(*v);
  }
  if (auto v = JsonBool(j, "enable_scratch")) {
    enableScratch_ = *v;
    if (host_) host_->InstallMouseHook(*v);
  }
  if (auto v = JsonBool(j, "enable_stream")) enableStream_ = *v;
  if (auto v = JsonBool(j, "enable_speech_event")) SetEnableSpeechEvent(*v, false);
  {
    auto k = JsonInt32(j, "hotkey_text_vkey");
    auto m = JsonInt32(j, "hotkey_text_modifier");
    // A hotkey is applied only when both its key and its modifier are present.
    if (k && m) SetTextHotkey(*k, *m, false);
  }
  {
    auto k = JsonInt32(j, "hotkey_image_vkey");
    auto m = JsonInt32(j, "hotkey_image_modifier");
    if (k && m) SetImageHotkey(*k, *m, false);
  }
  if (auto v = JsonInt32(j, "theme_mode")) {
    themeMode_ = *v;
    if (host_) host_->ApplyThemeMode(*v);
  }
  if (auto v = JsonInt32(j, "view_type")) viewType_ = *v;
  {
    auto x = JsonInt32(j, "pos_x");
    auto y = JsonInt32(j, "pos_y");
    if (x && y) {
      posX_ = *x;
      posY_ = *y;
      // A stored position also schedules a save, so the file is rewritten about 3 s after load
      // when a main window is set.
      ScheduleSave();
    }
  }
  return true;
}

// Marks the settings as applied before any host call.
void ConfigManager::ApplyAll() {
  settingsApplied_ = true;
  // Ball position check: an unplaced ball, or one no monitor shows whole,
  // goes near the top right of the primary screen (not saved by itself).
  if (host_) {
    const int s = host_->BallSize();
    const Rect ball{posX_, posY_, posX_ + s, posY_ + s};
    // For example, with BallSize 48 and posX_ 1900 on a screen 1920 wide, the ball reaches 1948,
    // so it moves to (1820, 100). Both coordinates at -10000 take the same path.
    if ((posX_ == kUnplacedPosition && posY_ == kUnplacedPosition) || !host_->IsInsideOneWorkArea(ball)) {
      posX_ = host_->PrimaryScreenWidth() - 100;
      posY_ = 100;
    }
    host_->WriteInstallPath();
  }
  SetAutoRun(autoRun_, false);
  if (host_) {
    host_->SetViewMode(showBall_ ? 1 : 0, false);
    host_->ShowTrayIcon(trayIcon_);
    host_->InstallMouseHook(enableScratch_);
  }
  SetEnableSpeechEvent(enableSpeechEvent_, false);
  RegisterHotkeys();
  if (host_) host_->ApplyThemeMode(themeMode_);
}

// The host unregisters each id first, so a vkey of 0 leaves that hotkey unregistered.
void ConfigManager::RegisterHotkeys() {
  if (!host_) return;
  host_->RegisterHotkey(HOTKEY_TEXT, textVkey_, textModifiers_);
  host_->RegisterHotkey(HOTKEY_IMAGE, imageVkey_, imageModifiers_);
}

void ConfigManager::SetAutoRun(bool on, bool save) {
  autoRun_ = on;
  if (host_) host_->ApplyAutoRun(on);
  if (save) ScheduleSave();
}

// With a host, the view mode goes to the host and viewType_ is not set here; without one,
// viewType_ is updated directly.
void ConfigManager::SetShowBall(bool on, bool save) {
  showBall_ = on;
  if (host_) {
    host_->SetViewMode(on ? 1 : 0, save);
  } else {
    SetViewType(on ? 1 : 0, save);
  }
  if (save) ScheduleSave();
}

void ConfigManager::SetTrayIcon(bool on, bool save) {
  trayIcon_ = on;
  if (host_) host_->ShowTrayIcon(on);
  if (save) ScheduleSave();
}

void ConfigManager::SetEnableScratch(bool on, bool save) {
  enableScratch_ = on;
  if (host_) host_->InstallMouseHook(on);
  if (save) ScheduleSave();
}

void ConfigManager::SetEnableSpeechEvent(bool on, bool save) {
  enableSpeechEvent_ = on;
  if (host_) host_->EnableSpeechEvent(on);
  if (save) ScheduleSave();
}

void ConfigManager::SetEnableStream(bool on, bool save) {
  enableStream_ = on;
  if (save) ScheduleSave();
}

void ConfigManager::SetTextHotkey(int vkey, int modifiers, bool save) {
  textVkey_ = vkey;
  textModifiers_ = modifiers;
  if (host_) host_->RegisterHotkey(HOTKEY_TEXT, vkey, modifiers);
  if (save) ScheduleSave();
}

void ConfigManager::SetImageHotkey(int vkey, int modifiers, bool save) {
  imageVkey_ = vkey;
  imageModifiers_ = modifiers;
  if (host_) host_->RegisterHotkey(HOTKEY_IMAGE, vkey, modifiers);
  if (save) ScheduleSave();
}

// Theme, position and chat data always schedule a save; they have no save flag.
void ConfigManager::SetThemeMode(int mode) {
  themeMode_ = mode;
  if (host_) host_->ApplyThemeMode(mode);
  ScheduleSave();
}

void ConfigManager::SetPosition(int x, int y) {
  posX_ = x;
  posY_ = y;
  ScheduleSave();
}

void ConfigManager::SetViewType(int type, bool save) {
  viewType_ = type;
  if (save) ScheduleSave();
}

void ConfigManager::SetChatVersion(int64_t version, bool save) {
  chatVersion_ = version;
  if (save) ScheduleSave();
}

void ConfigManager::SetChatData(const std::u16string& text) {
  chatData_ = text;
  ScheduleSave();
}

// Copies the first account with the id; when there is none, out is left untouched and false
// returned.
bool ConfigManager::GetCalDavAccount(int id, CalDavAccount& out) const {
  for (const CalDavAccount& a : accounts_) {
    if (a.id == id) {
      out = a;
      return true;
    }
  }
  return false;
}

// Replaces the first match whole, id included, with the given record. When no id matches, it
// returns false without scheduling a save.
bool ConfigManager::UpdateCalDavAccount(int id, const CalDavAccount& account) {
  for (CalDavAccount& a : accounts_) {
    if (a.id == id) {
      a = account;
      ScheduleSave();
      return true;
    }
  }
  return false;
}

}  // namespace qv
