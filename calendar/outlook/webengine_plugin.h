#pragma once
// The web-engine module's one entry point, looked up with dlsym: it makes a
// browser view inside parent, owned by the caller.
#include "platform/kit/controls.h"

namespace qv {

inline constexpr const char* kQuorvaneWebEngineModule = "libquorvane_webengine.so";
inline constexpr const char* kQuorvaneCreateWebView = "quorvane_create_web_view";
using QuorvaneCreateWebViewFn = kit::WebView* (*)(QWidget* parent);

}  // namespace qv
