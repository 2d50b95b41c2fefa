#include <string_view>

#include "app/config_manager.h"
#include "base/utf.h"

// kBuiltInChatFile: app/builtin_chat.json, compiled in at configure time.
#include "builtin_chat.inc"

namespace qv {

namespace {
// The readable file without the white space between its tokens: what the
// program has always stored and what the service sends.
std::string CompactJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}
}  // namespace

// The prompt library the program ships with: three categories of reply
// tones, compact JSON. The service may send a newer one.
const std::u16string& BuiltInChatData() {
  static const std::u16string text = Utf8ToUtf16(CompactJsonText(kBuiltInChatFile));
  return text;
}

}  // namespace qv
