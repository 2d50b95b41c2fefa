#pragma once
// The system prompt of each text action and the prompt library handed to
// the program, from the prompt file compiled in, overridden member by member
// by the user's file.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qv::svc {

enum class Action { kTranslate, kExplain, kReply, kDaily, kWeekly, kMonthly, kSchedule };
std::string_view ActionKey(Action action);

struct Prompts {
  int64_t version = 0;
  std::string library;  // compact JSON text of the prompt library
  std::map<std::string, std::string, std::less<>> actions;

  // The system prompt with {tone}, {now} and {tz} filled in.
  std::string SystemPrompt(Action action, std::string_view tone, std::string_view now, std::string_view tz) const;
};

std::string_view BuiltInPromptFile();
// The built-in file, with the user's file (when given and readable) laid
// over it; error names a user file that could not be used.
Prompts LoadPrompts(const std::string& userFile, std::string& error);

}  // namespace qv::svc
