#pragma once
// The scripted answers of the demo upstream: an ordered list of rules, each
// matching text in the system prompt and/or the last user message; the
// first rule that matches gives the reply. Used for demos and end-to-end
// tests only, never as a model.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qv::demo {

struct Rule {
  std::string system;  // text the system prompt must contain (empty: any)
  std::string user;    // text the last user message must contain (empty: any)
  std::string reply;   // "{text}" is the user message, "{tomorrow}" the local date of tomorrow (YYYYMMDD)
};

struct Script {
  std::vector<Rule> rules;
};

// The built-in script: sensible translate, explain, tone-reply, report and
// schedule answers for any text.
Script DefaultScript();
// Its JSON text, a starting point for a script of one's own.
const char* DefaultScriptText();

// Reads {"rules": [{"system", "user", "reply"}, ...]}; false with a reason
// when the text is no such document or a rule has no reply.
bool ParseScript(std::string_view text, Script& out, std::string& error);

// The reply for a request, with its placeholders filled; `tomorrow` is
// passed in so tests need no clock. Empty when no rule matches.
std::string PickReply(const Script& script, std::string_view system, std::string_view user, std::string_view tomorrow);

// The last user message and the system prompt of a chat-completions body.
struct ChatRequest {
  std::string system;
  std::string user;
  std::string model;
  bool stream = false;
};
bool ReadChatRequest(std::string_view body, ChatRequest& out);

// A reply cut into pieces of at most `chars` UTF-8 characters (never inside
// a character), as a model would stream them.
std::vector<std::string> SplitPieces(std::string_view text, size_t chars);

// One streamed chunk line ("data: {...}\n\n"); finish marks the last one.
std::string ChunkEvent(const std::string& model, std::string_view content, bool finish);
// A whole (non-streamed) chat completion.
std::string CompletionBody(const std::string& model, std::string_view content);

}  // namespace qv::demo
