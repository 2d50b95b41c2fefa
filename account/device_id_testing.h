#pragma once
// Test seam of the device identifier: GetDeviceId() computes once per
// process from the system's sources. Tests give it other sources (nullptr:
// the system's again) and make it forget the identifier it holds, as when
// they move the state store to another folder.
#include "account/device_id.h"

namespace qv {

void UseDeviceSourcesForTesting(DeviceSources* sources);

}  // namespace qv
