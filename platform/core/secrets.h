#pragma once
// Secrets (tokens, passwords) go to the desktop's secret store (Secret Service
// over D-Bus, through libsecret), keyed by an owner such as "caldav/2" and a
// field such as "password". Where no secret service runs they are kept in
// memory for this run only, and the program says so once.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // True when secrets survive a restart.
  virtual bool Persistent() = 0;
  virtual std::optional<std::string> Lookup(const std::string& owner, const std::string& field) = 0;
  // Every (owner, field) that holds a value.
  virtual std::vector<std::pair<std::string, std::string>> Keys() = 0;
  // An empty value clears the entry.
  virtual bool Store(const std::string& owner, const std::string& field, const std::string& value) = 0;
};

SecretStore& GetSecretStore();
// Replaces the process-wide store (tests; nullptr restores the default).
void SetSecretStore(std::unique_ptr<SecretStore> store);
// A store that never persists anything.
std::unique_ptr<SecretStore> MakeMemorySecretStore();

}  // namespace qv
