#pragma once
// Small answer helpers shared by the routes.
#include <httplib.h>

#include <string_view>

#include "companions/service/readers.h"

namespace qv::svc {

// An envelope with status 200.
inline void Reply(httplib::Response& res, int32_t errcode, std::string_view errmsg, std::string_view out = {}) {
  res.status = 200;
  res.set_content(EnvelopeText(errcode, errmsg, out), "application/json; charset=utf-8");
}

inline void Unauthorized(httplib::Response& res) {
  res.status = 401;
  res.set_content(EnvelopeText(401, "登录过期，请重新登录"), "application/json; charset=utf-8");
}

}  // namespace qv::svc
