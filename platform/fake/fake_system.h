#pragma once
// Fakes of the system parts: machine identity sources given as plain
// values, and a desktop integration that records what it was asked.
#include <string>
#include <vector>

#include "platform/desktop/device_sources.h"
#include "platform/desktop/integration.h"

namespace qv {

struct FakeDeviceSources final : DeviceSources {
  std::string productUuid;
  std::vector<std::string> diskSerials;
  std::string machineId;
  std::string processorSignature;
  std::string processorId;
  std::vector<std::string> adapterAddresses;

  std::string ProductUuid() override { return productUuid; }
  std::vector<std::string> DiskSerials() override { return diskSerials; }
  std::string MachineId() override { return machineId; }
  std::string ProcessorSignature() override { return processorSignature; }
  std::string ProcessorId() override { return processorId; }
  std::vector<std::string> PhysicalAdapterAddresses() override { return adapterAddresses; }
};

// Every request as one line: "autorun 1 <exe>", "installpath <exe>",
// "scheme <exe>", "icon <size>".
struct FakeIntegration final : DesktopIntegration {
  std::vector<std::string> calls;

  void ApplyAutoRun(bool on, const std::string& executable) override {
    calls.push_back("autorun " + std::to_string(on) + " " + executable);
  }
  void WriteInstallPath(const std::string& executable) override { calls.push_back("installpath " + executable); }
  bool RegisterUrlScheme(const std::string& executable) override {
    calls.push_back("scheme " + executable);
    return true;
  }
  bool InstallAppIcon(int size, const std::string&) override {
    calls.push_back("icon " + std::to_string(size));
    return true;
  }
};

}  // namespace qv
