#pragma once
// The text actions: translate, explain, reply, the reports and schedule
// recognition, answered from an OpenAI-compatible upstream.
#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

namespace qv::svc {

struct ServiceContext;

// The envelope code of "no model configured"; its message says how to
// configure one.
inline constexpr int32_t kNoModelCode = 1100;
inline constexpr int32_t kUpstreamFailedCode = 502;
std::string NoModelMessage();

void RegisterTextRoutes(httplib::Server& server, ServiceContext& ctx);

}  // namespace qv::svc
