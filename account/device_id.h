#pragma once
// The device identifier: 32 lowercase hexadecimal digits (an MD5 digest of
// hardware identities), kept as "DeviceId" in the state store so it survives
// restarts. Sources in order: the DMI product UUID, else the first disk
// serial number, else the machine id made specific to this program, else
// the processor id; followed by the processor signature
// from CPUID, or the first physical MAC address where there is none. With
// nothing readable a random GUID is the source.
#include <string>
#include <string_view>

namespace qv {

// Cached for the process after the first call.
std::string GetDeviceId();

// The pieces, for tests. root is the file system root ("/" normally; tests
// point it at a folder laid out like /sys).
std::string HardwareIdentity(const std::string& root);
// The machine id of root/etc/machine-id keyed to this program (HMAC-SHA256
// of the program's id under the machine id, cut to a version 4 UUID's 128
// bits, as systemd derives application-specific ids), 32 lowercase hex
// digits: the raw id never leaves the machine. Empty when unreadable.
std::string AppSpecificMachineId(const std::string& root);
std::string ProcessorSignature();
std::string ProcessorId();
std::string PrimaryMacAddress(const std::string& root);
std::string NewGuidText();
std::string Md5Hex(std::string_view data);

// Test hooks: the root the sources read, and a processor signature and id
// to use in place of CPUID (empty pretends a processor without them).
void SetDeviceRootForTests(const std::string& root);
void SetProcessorForTests(const std::string& signature, const std::string& id);
void ResetDeviceIdForTests();

}  // namespace qv
