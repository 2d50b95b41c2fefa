#pragma once
// The outcome record of a service request or a recognition. It travels as the
// payload of the posted message and is freed with it.
#include <cstdint>
#include <string>

namespace qv {

struct ServiceReply {
  std::string url;        // UTF-8 copy of the request URL (empty for recognitions)
  std::u16string text;    // the request text, or the file path of a recognition
  uint32_t message = 0;   // the message number it is posted under
  int32_t errorCode = 0;  // 0 = success
  std::u16string errorMessage;
  std::u16string output;  // `out` of the envelope, or the recognised text
};

}  // namespace qv
