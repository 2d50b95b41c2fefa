#include "platform/core/secrets.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/diag.h"

namespace qv {
namespace {

class MemorySecretStore : public SecretStore {
 public:
  bool Persistent() override { return false; }
  std::optional<std::string> Lookup(const std::string& owner, const std::string& field) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find({owner, field});
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::pair<std::string, std::string>> Keys() override {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [key, value] : values_) keys.push_back(key);
    return keys;
  }
  bool Store(const std::string& owner, const std::string& field, const std::string& value) override {
    std::lock_guard lock(mutex_);
    if (value.empty()) {
      values_.erase({owner, field});
    } else {
      values_[{owner, field}] = value;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> values_;
};

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.quorvane.Secret",
      SECRET_SCHEMA_NONE,
      {{"owner", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"field", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// How long one call to the Secret Service may take. A fresh keyring may
// wait for a password prompt nobody answers; the caller (often a message
// loop) must get on with its work instead.
constexpr std::chrono::seconds kSecretCallLimit{5};

// Runs call(cancellable), cancelling it when it takes longer than the limit.
// False when it had to be cancelled.
template <class F>
bool WithinLimit(F&& call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool done = false, late = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, kSecretCallLimit, [&] { return done; })) {
      late = true;
      g_cancellable_cancel(cancellable);
    }
  });
  call(cancellable);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  g_object_unref(cancellable);
  return !late;
}

// Secret Service through libsecret, with the memory store behind it for the
// run when the service is missing, refuses a write or does not answer in time.
class LibsecretStore : public SecretStore {
 public:
  LibsecretStore() {
    // Without a session bus GLib would try to autolaunch one; don't.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    bool inTime = true;
    if (bus && *bus) {
      inTime = WithinLimit([this](GCancellable* c) {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, c, &error);
        if (service) {
          available_ = true;
          g_object_unref(service);
        }
        if (error) g_error_free(error);
      });
    }
    if (!inTime) {
      GiveUp();
    } else if (!available_) {
      SayOnce();
    }
  }

  bool Persistent() override { return available_; }

  std::optional<std::string> Lookup(const std::string& owner, const std::string& field) override {
    // One search reads all our items at once: a configuration with many
    // accounts must not cost a D-Bus round trip per field.
    if (available_ && !loaded_) LoadAll();
    return memory_.Lookup(owner, field);
  }

  std::vector<std::pair<std::string, std::string>> Keys() override {
    if (available_ && !loaded_) LoadAll();
    return memory_.Keys();
  }

  bool Store(const std::string& owner, const std::string& field, const std::string& value) override {
    if (!available_) return memory_.Store(owner, field, value);
    gboolean ok = FALSE;
    const bool inTime = WithinLimit([&](GCancellable* c) {
      GError* error = nullptr;
      if (value.empty()) {
        secret_password_clear_sync(Schema(), c, &error, "owner", owner.c_str(), "field", field.c_str(), nullptr);
        ok = TRUE;  // nothing to clear is fine
      } else {
        const std::string label = "Quorvane " + owner + " " + field;
        ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, &error,
                                        "owner", owner.c_str(), "field", field.c_str(), nullptr);
      }
      if (error) g_error_free(error);
    });
    if (!inTime) GiveUp();
    if (!ok) SayOnce();  // kept in memory for this run all the same
    return memory_.Store(owner, field, value);
  }

 private:
  // A service that did not answer in time is not asked again this run.
  void GiveUp() {
    available_ = false;
    DiagWrite("Quorvane the secret service did not answer in time; secrets are kept for this run only\n");
  }

  void LoadAll() {
    loaded_ = true;
    GList* items = nullptr;
    const bool inTime = WithinLimit([&](GCancellable* c) {
      GError* error = nullptr;
      items = secret_password_search_sync(
          Schema(),
          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), c,
          &error, nullptr);
      if (error) g_error_free(error);
    });
    if (!inTime) GiveUp();
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretRetrievable*>(l->data);
      GHashTable* attrs = secret_retrievable_get_attributes(item);
      const char* owner = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "owner")) : nullptr;
      const char* field = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "field")) : nullptr;
      GError* e2 = nullptr;
      SecretValue* value = (owner && field) ? secret_retrievable_retrieve_secret_sync(item, nullptr, &e2) : nullptr;
      if (e2) g_error_free(e2);
      if (value) {
        const char* text = secret_value_get_text(value);
        if (text) memory_.Store(owner, field, text);
        secret_value_unref(value);
      }
      if (attrs) g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
  }

  void SayOnce() {
    if (said_) return;
    said_ = true;
    DiagWrite("Quorvane no secret service: passwords and tokens are kept for this run only\n");
  }

  bool available_ = false;
  bool said_ = false;
  bool loaded_ = false;
  MemorySecretStore memory_;
};

std::mutex g_storeMutex;
std::unique_ptr<SecretStore> g_store;

}  // namespace

std::unique_ptr<SecretStore> MakeMemorySecretStore() { return std::make_unique<MemorySecretStore>(); }

SecretStore& GetSecretStore() {
  std::lock_guard lock(g_storeMutex);
  if (!g_store) g_store = std::make_unique<LibsecretStore>();
  return *g_store;
}

void SetSecretStore(std::unique_ptr<SecretStore> store) {
  std::lock_guard lock(g_storeMutex);
  g_store = std::move(store);
}

}  // namespace qv
