#pragma once
// Where the machine's identities come from, as the system reports them: the
// firmware's product UUID, disk serial numbers, the installation's machine
// id, the processor and the network adapters. The device identifier is made
// from these (account/device_id.h). Plain C++; the backend reads them (/sys,
// /etc/machine-id and CPUID on Linux). Every answer is empty when unknown.
#include <string>
#include <vector>

namespace qv {

class DeviceSources {
 public:
  virtual ~DeviceSources() = default;
  // The firmware's product UUID as it reads, placeholders included.
  virtual std::string ProductUuid() = 0;
  // Serial numbers of the disks, in the order of their device names.
  virtual std::vector<std::string> DiskSerials() = 0;
  // The installation's machine id as stored (32 hex digits when valid).
  virtual std::string MachineId() = 0;
  // The processor's signature (leaf 1 EDX EAX, then leaf 3 EDX ECX, each
  // non-zero word as 8 upper-case hex digits) and its id (leaf 1 EDX EAX).
  virtual std::string ProcessorSignature() = 0;
  virtual std::string ProcessorId() = 0;
  // Hardware addresses ("52:54:00:aa:bb:cc") of the physical adapters, not
  // of bridges, tunnels or loopback.
  virtual std::vector<std::string> PhysicalAdapterAddresses() = 0;
};

// The backend's sources for this machine (lives for the whole process).
DeviceSources& SystemDeviceSources();

}  // namespace qv
