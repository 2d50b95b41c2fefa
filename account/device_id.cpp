#include "account/device_id.h"

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "base/strings.h"
#include "platform/core/files.h"
#include "platform/core/kvstore.h"

namespace qv {
namespace {

constexpr const char* kWhite = " \t\n\v\f\r";

struct State {
  std::mutex mutex;
  std::string deviceId;
  std::string signature;
  std::string mac;
  std::string root = "/";
  std::optional<std::pair<std::string, std::string>> processor;  // signature, id
};

State& S() {
  static State* s = new State;
  return *s;
}

std::string ReadSmall(const std::string& path) {
  auto text = ReadFileLimited(path, 4096);
  return text ? Trim(*text, kWhite) : std::string();
}

std::string Join(const std::string& root, const std::string& rel) {
  std::string r = root;
  if (!r.empty() && r.back() == '/') r.pop_back();
  return r + rel;
}

// Entries of a folder in byte order (empty when it cannot be read).
std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ToUpperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string HexUpper(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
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
  return Format("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
}

std::string ProcessorId() {
  {
    std::lock_guard lock(S().mutex);
    if (S().processor) return S().processor->second;
  }
#if defined(__x86_64__) || defined(__i386__)
  // The form system inventories report: leaf 1 EDX then EAX.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) return HexUpper(d) + HexUpper(a);
#endif
  return {};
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
      v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    out[i] = static_cast<unsigned char>(v);
    nonZero = nonZero || v != 0;
  }
  return nonZero;
}

}  // namespace

std::string AppSpecificMachineId(const std::string& root) {
  unsigned char id[16];
  if (!ParseMachineId(ReadSmall(Join(root, "/etc/machine-id")), id)) return {};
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

std::string HardwareIdentity(const std::string& root) {
  // The product UUID, in the upper case other systems report it in, so one
  // machine gives one identity whichever system reads it.
  std::string uuid = ToUpperAscii(ReadSmall(Join(root, "/sys/class/dmi/id/product_uuid")));
  if (!uuid.empty() && uuid != "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" &&
      uuid != "00000000-0000-0000-0000-000000000000" && uuid != "03000200-0400-0500-0006-000700080009") {
    return uuid;
  }
  const std::string block = Join(root, "/sys/block");
  for (const std::string& name : SortedEntries(block)) {
    // SCSI/SATA/NVMe disks keep it under device/, virtio disks beside it.
    for (const char* rel : {"/device/serial", "/serial"}) {
      std::string serial = ReadSmall(block + "/" + name + rel);
      if (!serial.empty()) return serial;
    }
  }
  // Readable by every user, unlike the two above; one per installation
  // where the processor id is one per processor model.
  std::string machine = AppSpecificMachineId(root);
  if (!machine.empty()) return machine;
  return ProcessorId();
}

std::string ProcessorSignature() {
  std::lock_guard lock(S().mutex);
  if (S().processor) return S().processor->first;
  if (!S().signature.empty()) return S().signature;
  std::string out;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  auto append = [&](unsigned v) {
    if (v != 0) out += HexUpper(v);
  };
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    append(d);
    append(a);
  }
  a = b = c = d = 0;
  if (__get_cpuid(3, &a, &b, &c, &d)) {
    append(d);
    append(c);
  }
#endif
  if (!out.empty()) S().signature = out;
  return out;
}

std::string PrimaryMacAddress(const std::string& root) {
  {
    std::lock_guard lock(S().mutex);
    if (!S().mac.empty()) return S().mac;
  }
  const std::string net = Join(root, "/sys/class/net");
  std::vector<std::string> found;
  for (const std::string& name : SortedEntries(net)) {
    const std::string dir = net + "/" + name;
    // Physical adapters have a bus device behind them; bridges, tunnels,
    // loopback and the like live under /sys/devices/virtual without one.
    std::error_code ec;
    if (!std::filesystem::exists(dir + "/device", ec)) continue;
    const std::string addr = ReadSmall(dir + "/address");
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
  std::sort(found.begin(), found.end());
  std::lock_guard lock(S().mutex);
  S().mac = found.front();
  return S().mac;
}

std::string GetDeviceId() {
  std::string root;
  {
    std::lock_guard lock(S().mutex);
    if (!S().deviceId.empty()) return S().deviceId;
    root = S().root;
  }
  if (auto stored = ReadStateValue("DeviceId"); stored && stored->size() == 32) {
    std::lock_guard lock(S().mutex);
    S().deviceId = *stored;
    return *stored;
  }
  std::string source = HardwareIdentity(root);
  const std::string sig = ProcessorSignature();
  source += sig.empty() ? PrimaryMacAddress(root) : sig;
  if (source.empty()) source = NewGuidText();
  const std::string id = Md5Hex(source);
  // A failed write only means the next start computes it again.
  WriteStateValue("DeviceId", id);
  std::lock_guard lock(S().mutex);
  S().deviceId = id;
  return id;
}

void SetDeviceRootForTests(const std::string& root) {
  std::lock_guard lock(S().mutex);
  S().root = root;
}

void SetProcessorForTests(const std::string& signature, const std::string& id) {
  std::lock_guard lock(S().mutex);
  S().processor = std::make_pair(signature, id);
}

void ResetDeviceIdForTests() {
  std::lock_guard lock(S().mutex);
  S().deviceId.clear();
  S().signature.clear();
  S().mac.clear();
}

}  // namespace qv
