// Configuration payloads: JSON or Base64 of JSON, read as the prompt-library
// update and as the OCR provider table.
#include <cstdlib>
#include <map>
#include <string>

#include "service/service_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  (void)qv::DecodePayload(out);
  if (auto up = qv::ReadChatConfig(out, 0); up && up->version <= 0) std::abort();
  std::map<std::string, std::string> table;
  (void)qv::ReadOcrConfig(out, table);
  return 0;
}
