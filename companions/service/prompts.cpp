/*
 * Builds the action prompts by laying JSON prompt documents over a default Prompts: the built-in
 * file first, then the user's file, each replacing only the members it carries. SystemPrompt then
 * finds an action's text by its key and fills in the three placeholders.
 */
#include "companions/service/prompts.h"

#include "base/json.h"
#include "base/strings.h"
#include "platform/core/files.h"

namespace qv::svc {

namespace {

// Only members that are present and of the right type overwrite p, so a user file naming one
// action keeps every other action from the built-in file; a non-object "actions" or a non-string
// entry is skipped without an error.
void Lay(const Json& doc, Prompts& p) {
  if (auto v = JsonInt(doc, "version")) p.version = *v;
  if (const Json* lib = JsonMember(doc, "library"); lib && lib->is_array()) p.library = WriteJson(*lib);
  if (const Json* acts = JsonMember(doc, "actions"); acts && acts->is_object())
    for (const auto& [key, value] : acts->items())
      if (value.is_string()) p.actions[key] = value.get<std::string>();
}

}  // namespace

std::string_view ActionKey(Action action) {
  switch (action) {
    case Action::kTranslate: return "translate";
    case Action::kExplain: return "explain";
    case Action::kReply: return "reply";
    case Action::kDaily: return "daily";
    case Action::kWeekly: return "weekly";
    case Action::kMonthly: return "monthly";
    case Action::kSchedule: return "schedule";
  }
  // Not reached for the listed enumerators; an out-of-range value gives an empty key, which
  // matches no action.
  return {};
}

std::string Prompts::SystemPrompt(Action action, std::string_view tone, std::string_view now,
                                  std::string_view tz) const {
  auto it = actions.find(ActionKey(action));
  // An action missing from both files yields an empty prompt rather than an error.
  std::string text = it == actions.end() ? std::string() : it->second;
  text = ReplaceAll(std::move(text), "{tone}", tone);
  text = ReplaceAll(std::move(text), "{now}", now);
  return ReplaceAll(std::move(text), "{tz}", tz);
}

Prompts LoadPrompts(const std::string& userFile, std::string& error) {
  Prompts p;
  Json doc;
  // A built-in file that fails to parse leaves p at its defaults without reporting anything.
  if (ParseJson(BuiltInPromptFile(), doc)) Lay(doc, p);
  if (userFile.empty() || !FileExists(userFile)) return p;
  // 4 << 20 is 4 MiB; a larger file fails the read and reaches the error below.
  auto text = ReadFileLimited(userFile, 4 << 20);
  Json user;
  if (!text || !ParseJson(*text, user) || !user.is_object()) {
    error = userFile + ": not a JSON object; the built-in prompts are used";
    return p;
  }
  Lay(user, p);
  return p;
}

}  // namespace qv::svc
