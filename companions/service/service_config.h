#pragma once
// The service's configuration: service.json in $XDG_CONFIG_HOME/quorvane (or
// --config), API keys from the secret store or the environment, and the
// QUORVANE_LLM_* overrides of the default upstream.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace qv {
class SecretStore;
}

namespace qv::svc {

// Where the service listens unless told otherwise; the program's built-in
// local service address points here.
inline constexpr int kDefaultPort = 47321;
inline constexpr char kDefaultHost[] = "127.0.0.1";

struct Upstream {
  std::string name;
  std::string url;  // OpenAI-compatible base, e.g. http://127.0.0.1:11434/v1
  std::string model;
  std::string key;  // never written to service.json
};

struct ServiceConfig {
  std::string host = kDefaultHost;
  int port = kDefaultPort;
  std::vector<Upstream> upstreams;  // the first one is the default
  std::string promptsFile;          // empty: the user's prompts.json when present
  std::string tlsCert, tlsKey;      // PEM files; required off loopback
  size_t maxTextBytes = 256 * 1024;
  size_t maxUploadBytes = 16 * 1024 * 1024;
  int upstreamConnectSeconds = 10;
  int upstreamIdleSeconds = 60;  // no byte from the model for this long ends the call
  int threads = 32;
  int tokenLifetimeDays = 30;
  int maxFailedSignIns = 5;  // per account and per address
  int lockoutMinutes = 15;
  // Speech: an OpenAI-compatible /audio/transcriptions upstream when set,
  // otherwise the offline English engine.
  std::string speechUrl, speechModel = "whisper-1", speechKey, speechLanguage;
  std::string ocrLanguages = "chi_sim+eng";
  int ocrPageMode = 6;
  bool requireSignIn = true;
};

// The default files.
std::string DefaultConfigPath();  // $XDG_CONFIG_HOME/quorvane/service.json
std::string DefaultDataFolder();  // $XDG_DATA_HOME/quorvane-service
std::string UserPromptsPath();    // $XDG_CONFIG_HOME/quorvane/prompts.json

// Reads the file (a missing file gives the defaults); error says what is
// wrong with a file that exists but cannot be used.
bool LoadConfig(const std::string& path, ServiceConfig& out, std::string& error);
// Keys from the secret store, then QUORVANE_LLM_URL / _MODEL / _KEY and
// QUORVANE_SPEECH_KEY for the default upstream.
void ApplySecretsAndEnvironment(ServiceConfig& config, SecretStore* secrets);
// HOST:PORT (IPv6 in brackets); false when it is not one.
bool ParseListen(const std::string& text, std::string& host, int& port);

// Adds or replaces the named upstream in the file (creating it), keeping
// every other setting of the file as it was.
bool SaveUpstream(const std::string& path, const Upstream& upstream, std::string& error);
// Owner and field of an upstream's key in the secret store.
std::string SecretOwner(const std::string& upstreamName);
inline constexpr char kSecretField[] = "api_key";

}  // namespace qv::svc
