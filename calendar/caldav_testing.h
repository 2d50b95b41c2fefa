#pragma once
// Test seams of the CalDAV worker, for test programs only.
#include <string>
#include <vector>

namespace qv {

// libcurl "host:port:address" entries, so tests can give loopback servers
// real-looking host names (a provider's per-user host).
void SetCalDavResolveForTests(std::vector<std::string> entries);

}  // namespace qv
