/*
 * Reads the machine's identity values from files under a configurable root and from the CPUID
 * instruction, implementing DeviceSources for Linux. Every file read goes through Path, which puts
 * root_ in front, and ReadSmall, which caps the size and trims whitespace. A missing or unreadable
 * file therefore yields an empty string rather than an error. Folder listings are sorted, so the
 * disk and adapter lists come out in the same order on every run. SystemDeviceSources hands out
 * one shared instance rooted at "/".
 */
#include "platform/linux/sys_device_sources.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "base/strings.h"
#include "platform/core/files.h"

namespace qv {
namespace {

std::string ReadSmall(const std::string& path) {
  // Reads at most 4096 bytes; a missing file and a file holding only whitespace both give "".
  auto text = ReadFileLimited(path, 4096);
  return text ? Trim(*text, " \t\n\v\f\r") : std::string();
}

// Entries of a folder in byte order (empty when it cannot be read).
std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form ends the loop on a missing or unreadable folder instead of throwing, which
  // leaves names empty.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // directory_iterator has no fixed order; sorting by bytes puts "nvme0n1" before "sda" every
  // time, so the lists built from it are stable.
  std::sort(names.begin(), names.end());
  return names;
}

[[maybe_unused]] std::string HexUpper(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

SysDeviceSources::SysDeviceSources(std::string root)
    : root_(!root.empty() && root.back() == '/' ? root.substr(0, root.size() - 1) : std::move(root)) {}

std::string SysDeviceSources::Path(const std::string& rel) const { return root_ + rel; }

std::string SysDeviceSources::ProductUuid() { return ReadSmall(Path("/sys/class/dmi/id/product_uuid")); }

std::vector<std::string> SysDeviceSources::DiskSerials() {
  std::vector<std::string> out;
  const std::string block = Path("/sys/block");
  for (const std::string& name : SortedEntries(block)) {
    // SCSI/SATA/NVMe disks keep it under device/, virtio disks beside it.
    for (const char* rel : {"/device/serial", "/serial"}) {
      std::string serial = ReadSmall(block + "/" + name + rel);
      // The first non-empty serial of a disk wins; a disk with neither file is left out, so the
      // list can be shorter than the number of disks.
      if (!serial.empty()) {
        out.push_back(serial);
        break;
      }
    }
  }
  return out;
}

std::string SysDeviceSources::MachineId() { return ReadSmall(Path("/etc/machine-id")); }

std::string SysDeviceSources::ProcessorSignature() {
  std::string out;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  auto append = [&](unsigned v) {
    // Zero registers are skipped, so the length varies: two non-zero values give 16 hex digits,
    // and none gives "".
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
  return out;
}

std::string SysDeviceSources::ProcessorId() {
#if defined(__x86_64__) || defined(__i386__)
  // The form system inventories report: leaf 1 EDX then EAX.
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Unlike ProcessorSignature, zero values are kept here, so the result is always 16 digits when
  // CPUID answers and "" on other architectures.
  if (__get_cpuid(1, &a, &b, &c, &d)) return HexUpper(d) + HexUpper(a);
#endif
  return {};
}

std::vector<std::string> SysDeviceSources::PhysicalAdapterAddresses() {
  std::vector<std::string> out;
  const std::string net = Path("/sys/class/net");
  for (const std::string& name : SortedEntries(net)) {
    const std::string dir = net + "/" + name;
    // Physical adapters have a bus device behind them; bridges, tunnels,
    // loopback and the like live under /sys/devices/virtual without one.
    std::error_code ec;
    // An error while checking counts as no device, so that adapter is skipped.
    if (!std::filesystem::exists(dir + "/device", ec)) continue;
    std::string addr = ReadSmall(dir + "/address");
    // Adapters whose address file is empty or unreadable are left out.
    if (!addr.empty()) out.push_back(std::move(addr));
  }
  return out;
}

DeviceSources& SystemDeviceSources() {
  // Allocated once and never deleted, so the reference stays usable even while static objects are
  // destroyed at exit.
  static SysDeviceSources* sources = new SysDeviceSources();  // read from any thread, to the end
  return *sources;
}

}  // namespace qv
