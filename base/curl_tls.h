#pragma once
// TLS policy for every libcurl handle of the program: certificate and host
// name verification always on, with the system's CA store, plus an optional
// extra CA file for a self-hosted server (the "ca_bundle" setting, or the
// QUORVANE_CA_BUNDLE environment variable, which wins).
#include <string>

typedef void CURL;

namespace qv {

void SetExtraCaBundle(const std::string& path);
std::string ExtraCaBundle();
// Applies verification options to an easy handle.
void ApplyTlsPolicy(CURL* handle);
// curl_global_init once per process; safe to call from any thread.
void EnsureCurlGlobalInit();

}  // namespace qv
