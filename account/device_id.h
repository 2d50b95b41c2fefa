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

class DeviceSources;

// Cached for the process after the first call; made from the system's
// sources (platform/desktop/device_sources.h) when none is stored.
std::string GetDeviceId();

// The stored identifier, else one made from the sources and stored.
std::string LoadOrMakeDeviceId(DeviceSources& sources);
// The pieces. The hardware identity: the product UUID (placeholders left
// out), else the first disk serial, else the app-specific machine id, else
// the processor id.
std::string HardwareIdentity(DeviceSources& sources);
// The machine id (its file's text) keyed to this program (HMAC-SHA256
// of the program's id under the machine id, cut to a version 4 UUID's 128
// bits, as systemd derives application-specific ids), 32 lowercase hex
// digits: the raw id never leaves the machine. Empty when it is no valid id.
std::string AppSpecificMachineId(const std::string& machineId);
// The lowest address of a physical adapter as upper-case hex digits without
// separators, 6 bytes as they are and 7 or 8 bytes zero-filled to 8; empty
// when there is none.
std::string PrimaryMacAddress(DeviceSources& sources);
std::string NewGuidText();
std::string Md5Hex(std::string_view data);

}  // namespace qv
