// Arbitrary command lines (arguments separated by NUL bytes) for the sign-in
// start. A token, when one is found, must be safe to send as a header value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "account/base_ui_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (auto token = qv::ParseRedirectToken(args)) {
    if (token->empty() || token->find('=') != std::string::npos) std::abort();
    for (unsigned char c : *token) {
      if (c < 0x21 || c > 0x7E) std::abort();
    }
  }
  return 0;
}
