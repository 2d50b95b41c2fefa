/*
 * Reads the service configuration file into a ServiceConfig whose defaults stand wherever the file
 * is silent, then lays stored secrets and environment variables over it. Mistyped or out-of-range
 * numbers are ignored, while a bad "listen" or an incomplete upstream fails the load. SaveUpstream
 * writes one upstream back into the same file, keeping its other members.
 * ApplySecretsAndEnvironment looks secrets up by the upstream names, so it belongs after
 * LoadConfig.
 */
#include "companions/service/service_config.h"

#include <cstdlib>

#include "base/strings.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/secrets.h"

namespace qv::svc {

namespace {

constexpr size_t kMaxConfigBytes = 1 << 20;

// An unset and an empty variable both give "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

template <class T>
void ReadInt(const Json& obj, const char* key, T& out, int64_t lo, int64_t hi) {
  if (auto v = JsonInt(obj, key); v && *v >= lo && *v <= hi) out = static_cast<T>(*v);
}

void ReadStr(const Json& obj, const char* key, std::string& out) {
  if (auto v = JsonString(obj, key)) out = *v;
}

}  // namespace

std::string DefaultConfigPath() { return GetConfigHome() + "/quorvane/service.json"; }
std::string DefaultDataFolder() { return GetXdgDataHome() + "/quorvane-service"; }
std::string UserPromptsPath() { return GetConfigHome() + "/quorvane/prompts.json"; }
std::string SecretOwner(const std::string& upstreamName) { return "quorvane-service/" + upstreamName; }

// Accepts "host:port" or "[v6address]:port": "[::1]:8080" gives host "::1", while "::1:8080" is
// refused because the host part still holds a colon.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  size_t colon;
  std::string h;
  if (StartsWith(text, "[")) {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    h = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    h = text.substr(0, colon);
    if (h.find(':') != std::string::npos) return false;
  }
  const std::string p = text.substr(colon + 1);
  // Five digits at most before atoi, so 99999 parses without overflow and is then refused by the
  // range check.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const int n = std::atoi(p.c_str());
  if (n < 1 || n > 65535 || h.empty()) return false;
  host = h;
  port = n;
  return true;
}

bool LoadConfig(const std::string& path, ServiceConfig& out, std::string& error) {
  // A missing file is not an error; out keeps its defaults.
  if (!FileExists(path)) return true;
  auto text = ReadFileLimited(path, kMaxConfigBytes);
  Json doc;
  if (!text || !ParseJson(*text, doc) || !doc.is_object()) {
    error = path + ": not a JSON object";
    return false;
  }
  // "listen" is optional, but when present it must parse; host and port change only on success.
  if (auto listen = JsonString(doc, "listen"); listen && !ParseListen(*listen, out.host, out.port)) {
    error = path + ": \"listen\" must be HOST:PORT";
    return false;
  }
  if (const Json* ups = JsonMember(doc, "upstreams"); ups && ups->is_array()) {
    for (const Json& u : *ups) {
      Upstream up;
      // Entries that are not objects are skipped, but an object missing any of the three members
      // fails the whole load; parsed upstreams are appended after any out already holds.
      if (!u.is_object()) continue;
      ReadStr(u, "name", up.name);
      ReadStr(u, "url", up.url);
      ReadStr(u, "model", up.model);
      if (up.name.empty() || up.url.empty() || up.model.empty()) {
        error = path + ": every upstream needs \"name\", \"url\" and \"model\"";
        return false;
      }
      out.upstreams.push_back(std::move(up));
    }
  }
  ReadStr(doc, "prompts", out.promptsFile);
  if (const Json* tls = JsonMember(doc, "tls"); tls && tls->is_object()) {
    ReadStr(*tls, "cert", out.tlsCert);
    ReadStr(*tls, "key", out.tlsKey);
  }
  // 64 << 20 is 64 MiB; 256 << 20 below is 256 MiB.
  ReadInt(doc, "max_text_bytes", out.maxTextBytes, 1, 64 << 20);
  ReadInt(doc, "max_upload_bytes", out.maxUploadBytes, 1, 256 << 20);
  ReadInt(doc, "upstream_connect_seconds", out.upstreamConnectSeconds, 1, 600);
  ReadInt(doc, "upstream_idle_seconds", out.upstreamIdleSeconds, 1, 3600);
  ReadInt(doc, "threads", out.threads, 2, 1024);
  if (const Json* acc = JsonMember(doc, "accounts"); acc && acc->is_object()) {
    ReadInt(*acc, "token_lifetime_days", out.tokenLifetimeDays, 1, 3650);
    ReadInt(*acc, "max_failed_sign_ins", out.maxFailedSignIns, 1, 1000);
    ReadInt(*acc, "lockout_minutes", out.lockoutMinutes, 1, 100000);
    if (auto b = JsonBool(*acc, "require_sign_in")) out.requireSignIn = *b;
  }
  if (const Json* sp = JsonMember(doc, "speech"); sp && sp->is_object()) {
    ReadStr(*sp, "url", out.speechUrl);
    ReadStr(*sp, "model", out.speechModel);
    ReadStr(*sp, "language", out.speechLanguage);
  }
  if (const Json* ocr = JsonMember(doc, "ocr"); ocr && ocr->is_object()) {
    ReadStr(*ocr, "languages", out.ocrLanguages);
    // The OCR module casts this value straight to a Tesseract page segmentation mode.
    ReadInt(*ocr, "page_mode", out.ocrPageMode, 0, 13);
  }
  return true;
}

void ApplySecretsAndEnvironment(ServiceConfig& config, SecretStore* secrets) {
  if (secrets) {
    for (Upstream& up : config.upstreams)
      if (auto key = secrets->Lookup(SecretOwner(up.name), kSecretField)) up.key = *key;
    if (!config.speechUrl.empty())
      if (auto key = secrets->Lookup(SecretOwner("speech"), kSecretField)) config.speechKey = *key;
  }
  const std::string url = Env("QUORVANE_LLM_URL"), model = Env("QUORVANE_LLM_MODEL"), key = Env("QUORVANE_LLM_KEY");
  // With no upstream configured, QUORVANE_LLM_URL alone creates one named "default" whose model
  // and key may be empty; non-empty variables then override the first upstream, beating both file
  // and secrets.
  if (!url.empty() && config.upstreams.empty()) config.upstreams.push_back({"default", url, model, key});
  if (!config.upstreams.empty()) {
    Upstream& first = config.upstreams.front();
    if (!url.empty()) first.url = url;
    if (!model.empty()) first.model = model;
    if (!key.empty()) first.key = key;
  }
  // As above, a non-empty environment speech key beats the stored secret.
  if (const std::string k = Env("QUORVANE_SPEECH_KEY"); !k.empty()) config.speechKey = k;
}

bool SaveUpstream(const std::string& path, const Upstream& upstream, std::string& error) {
  Json doc = Json::object();
  // A file that exists but cannot be read or parsed is left untouched rather than overwritten.
  if (FileExists(path)) {
    auto text = ReadFileLimited(path, kMaxConfigBytes);
    if (!text || !ParseJson(*text, doc) || !doc.is_object()) {
      error = path + ": not a JSON object; not changed";
      return false;
    }
  }
  Json& ups = doc["upstreams"];
  if (!ups.is_array()) ups = Json::array();
  Json entry = {{"name", upstream.name}, {"url", upstream.url}, {"model", upstream.model}};
  bool replaced = false;
  // Every entry with the same name is replaced, so duplicates all become the new entry; the key is
  // never written to the file.
  for (Json& u : ups)
    if (u.is_object() && JsonString(u, "name") == upstream.name) {
      u = entry;
      replaced = true;
    }
  if (!replaced) ups.push_back(entry);
  const size_t slash = path.rfind('/');
  // Creates the parent folder; a path without a slash, or with only a leading one, skips this.
  if (slash != std::string::npos && slash > 0) CreateDirectories(path.substr(0, slash));
  // dump(2) indents by two spaces, and a final newline ends the file.
  if (!WriteFileAtomic(path, doc.dump(2) + "\n")) {
    error = path + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace qv::svc
