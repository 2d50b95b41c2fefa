/*
 * Turns the prompt library text into categories using the JSON helpers. The text goes to UTF-8 for
 * the parser, and each string comes back as UTF-16. A category's icon number maps to an image
 * attribute string for its tab.
 */
#include "ui/prompt_library.h"

#include "base/json.h"
#include "base/utf.h"

namespace qv::ui {

namespace {
std::u16string StringMember(const Json& obj, const char* key) {
  auto v = JsonString(obj, key);
  return v ? Utf8ToUtf16(*v) : std::u16string();
}
}  // namespace

std::optional<std::vector<PromptCategory>> ParsePromptLibrary(const std::u16string& text) {
  Json root;
  if (!ParseJson(Utf16ToUtf8(text), root) || !root.is_array()) return std::nullopt;
  std::vector<PromptCategory> out;
  for (const Json& c : root) {
    if (!c.is_object()) continue;
    PromptCategory cat;
    cat.category = StringMember(c, "category");
    // When JsonInt32 yields nothing the icon is 0, for which PromptIconImage returns an empty
    // string.
    cat.icon = static_cast<int>(JsonInt32(c, "icon").value_or(0));
    if (const Json* items = JsonMember(c, "items"); items && items->is_array()) {
      for (const Json& it : *items) {
        if (!it.is_object()) continue;
        // Items keep their order in the array, and a repeated title is kept as a separate item.
        cat.items.push_back({StringMember(it, "title"), StringMember(it, "explan")});
      }
    }
    out.push_back(std::move(cat));
  }
  return out;
}

std::string PromptIconImage(int icon) {
  switch (icon) {
    case 1: return "file='images/emoji/happy.png' dest='4,4,24,24'";
    case 2: return "file='images/emoji/puzzled.png' dest='4,4,24,24'";
    case 3: return "file='images/emoji/omg.png' dest='4,4,24,24'";
    default: return {};
  }
}

}  // namespace qv::ui
