#pragma once
// The machine's identity sources on Linux: /sys/class/dmi/id/product_uuid,
// /sys/block/*/serial, /etc/machine-id, CPUID and /sys/class/net/*/address.
#include <string>
#include <vector>

#include "platform/desktop/device_sources.h"

namespace qv {

class SysDeviceSources final : public DeviceSources {
 public:
  // root is the file system root the files are read under ("/"; tests point
  // it at a folder laid out the same way).
  explicit SysDeviceSources(std::string root = "/");

  std::string ProductUuid() override;
  std::vector<std::string> DiskSerials() override;
  std::string MachineId() override;
  std::string ProcessorSignature() override;
  std::string ProcessorId() override;
  std::vector<std::string> PhysicalAdapterAddresses() override;

 private:
  std::string Path(const std::string& rel) const;

  const std::string root_;
};

}  // namespace qv
