#include "account/device_id.h"

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "account/device_id_testing.h"
#include "base/strings.h"
#include "platform/core/kvstore.h"
#include "platform/desktop/device_sources.h"

namespace qv {
namespace {

struct State {
  std::mutex mutex;
  std::string deviceId;
  DeviceSources* sources = nullptr;  // the system's when null
};

State& S() {
  static State* s = new State;
  return *s;
}

std::string ToUpperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

namespace {

// Fills all of b from the kernel's random source; false when it cannot.
bool RandomBytes(unsigned char* b, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(b + got, n - got, 0);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  // GLib's checksum: already loaded with the desktop libraries, where a
  // crypto library would add several megabytes to the program's start.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out = hex ? hex : "";
  g_free(hex);
  return out;
}

std::string NewGuidText() {
  unsigned char b[16];
  if (!RandomBytes(b, sizeof b)) {
    // Without randomness fall back to what the clock and address space give.
    const auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>((t >> ((i % 8) * 8)) ^ (i * 37));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const uint32_t d1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  const unsigned d2 = (unsigned{b[4]} << 8) | b[5];
  const unsigned d3 = (unsigned{b[6]} << 8) | b[7];
  return Format("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
}

namespace {

// This program's id for the machine-id derivation; changing it changes
// every user's identity.
constexpr unsigned char kAppId[16] = {0xa0, 0xe1, 0x06, 0xcd, 0x91, 0x36, 0x45, 0x0d,
                                      0x90, 0xb8, 0x25, 0x0b, 0x18, 0x88, 0x0d, 0xba};

// 32 hex digits into 16 bytes; false for anything else (an empty file of an
// image not booted yet, "uninitialized") or an all-zero id.
bool ParseMachineId(const std::string& text, unsigned char out[16]) {
  if (text.size() != 32) return false;
  bool nonZero = false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    for (size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      v = v * 16 +
          static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    out[i] = static_cast<unsigned char>(v);
    nonZero = nonZero || v != 0;
  }
  return nonZero;
}

}  // namespace

std::string AppSpecificMachineId(const std::string& machineId) {
  unsigned char id[16];
  if (!ParseMachineId(Trim(machineId, " \t\n\v\f\r"), id)) return {};
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, id, sizeof id);
  if (!hmac) return {};
  g_hmac_update(hmac, kAppId, sizeof kAppId);
  guint8 digest[32];
  gsize len = sizeof digest;
  g_hmac_get_digest(hmac, digest, &len);
  g_hmac_unref(hmac);
  digest[6] = static_cast<guint8>((digest[6] & 0x0F) | 0x40);  // version 4
  digest[8] = static_cast<guint8>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex;
  for (size_t i = 0; i < 16; ++i) hex += Format("%02x", digest[i]);
  return hex;
}

std::string HardwareIdentity(DeviceSources& sources) {
  // The product UUID, in the upper case other systems report it in, so one
  // machine gives one identity whichever system reads it.
  std::string uuid = ToUpperAscii(sources.ProductUuid());
  if (!uuid.empty() && uuid != "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" &&
      uuid != "00000000-0000-0000-0000-000000000000" && uuid != "03000200-0400-0500-0006-000700080009") {
    return uuid;
  }
  for (const std::string& serial : sources.DiskSerials())
    if (!serial.empty()) return serial;
  // Readable by every user, unlike the two above; one per installation
  // where the processor id is one per processor model.
  std::string machine = AppSpecificMachineId(sources.MachineId());
  if (!machine.empty()) return machine;
  return sources.ProcessorId();
}

std::string PrimaryMacAddress(DeviceSources& sources) {
  std::vector<std::string> found;
  for (const std::string& addr : sources.PhysicalAdapterAddresses()) {
    std::string hex;
    for (char ch : addr) {
      if (ch == ':') continue;
      if (!std::isxdigit(static_cast<unsigned char>(ch))) {
        hex.clear();
        break;
      }
      hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    }
    const size_t bytes = hex.size() / 2;
    if (hex.size() % 2 != 0 || bytes < 6 || bytes > 8) continue;
    // 6 bytes for a 6-byte address, 8 otherwise (zero filled).
    if (bytes != 6) hex.resize(16, '0');
    found.push_back(hex);
  }
  if (found.empty()) return {};
  return *std::min_element(found.begin(), found.end());
}

std::string LoadOrMakeDeviceId(DeviceSources& sources) {
  if (auto stored = ReadStateValue("DeviceId"); stored && stored->size() == 32) return *stored;
  std::string source = HardwareIdentity(sources);
  const std::string sig = sources.ProcessorSignature();
  source += sig.empty() ? PrimaryMacAddress(sources) : sig;
  if (source.empty()) source = NewGuidText();
  const std::string id = Md5Hex(source);
  // A failed write only means the next start computes it again.
  WriteStateValue("DeviceId", id);
  return id;
}

std::string GetDeviceId() {
  // Held while computing, so two first callers agree on one identifier.
  std::lock_guard lock(S().mutex);
  if (S().deviceId.empty()) S().deviceId = LoadOrMakeDeviceId(S().sources ? *S().sources : SystemDeviceSources());
  return S().deviceId;
}

void UseDeviceSourcesForTesting(DeviceSources* sources) {
  std::lock_guard lock(S().mutex);
  S().sources = sources;
  S().deviceId.clear();
}

}  // namespace qv
