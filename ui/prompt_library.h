#pragma once
// The prompt library ("chat_data"): a JSON array of categories, each with a
// tab text, a tab picture number and its prompts.
#include <optional>
#include <string>
#include <vector>

namespace qv::ui {

struct PromptItem {
  std::u16string title;
  std::u16string explan;
};

struct PromptCategory {
  std::u16string category;
  int icon = 0;
  std::vector<PromptItem> items;
};

// nullopt when the text is not a JSON array. Missing strings read as empty,
// a missing "icon" as 0; elements that are not objects are skipped.
std::optional<std::vector<PromptCategory>> ParsePromptLibrary(const std::u16string& text);

// The tab picture of an "icon" number; empty for any number but 1 to 3.
std::string PromptIconImage(int icon);

}  // namespace qv::ui
