#pragma once
// The HTTP side of the demo upstream: POST /v1/chat/completions (streamed
// as server-sent events or whole) and GET /v1/models.
#include <functional>
#include <memory>
#include <string>

#include "companions/demo_upstream/script.h"

namespace httplib {
class Server;
}

namespace qv::demo {

struct DemoOptions {
  Script script = DefaultScript();
  int paceMs = 50;        // pause between streamed pieces
  size_t chunkChars = 3;  // characters per streamed piece
  bool log = false;       // one line per request on stderr
};

// The local date of tomorrow as YYYYMMDD.
std::string TomorrowDate();

void RegisterDemoRoutes(httplib::Server& server, std::shared_ptr<const DemoOptions> options);

}  // namespace qv::demo
