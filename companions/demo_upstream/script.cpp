/*
 * Reads and applies the demo's reply script and writes the chat-completions wire format:
 * ReadChatRequest pulls the prompts out of a body, PickReply matches them against the ordered
 * rules and fills placeholders, and SplitPieces, ChunkEvent and CompletionBody turn the reply into
 * a streamed or whole answer. The built-in script is JSON text run through the same ParseScript as
 * a user's file.
 */
#include "companions/demo_upstream/script.h"

#include <ctime>

namespace qv::demo {

namespace {

constexpr char kDefaultScript[] =
#include "demo_default_script.inc"
    ;

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

const char* DefaultScriptText() { return kDefaultScript; }

// A parse failure leaves s empty, and its message is dropped.
Script DefaultScript() {
  Script s;
  std::string error;
  ParseScript(kDefaultScript, s, error);
  return s;
}

bool ParseScript(std::string_view text, Script& out, std::string& error) {
  auto doc = ParseJson(text);
  const Json* rules = doc ? JsonMember(*doc, "rules") : nullptr;
  if (!rules || !rules->is_array()) {
    error = "a script is a JSON object with a \"rules\" list";
    return false;
  }
  // Rules gather in a local script and reach out only when all are valid, so a failed parse leaves
  // out as it was.
  Script s;
  for (const Json& r : *rules) {
    Rule rule;
    auto reply = r.is_object() ? JsonString(r, "reply") : std::nullopt;
    if (!reply || reply->empty()) {
      error = "every rule needs a non-empty \"reply\"";
      return false;
    }
    rule.reply = *reply;
    rule.system = JsonString(r, "system").value_or("");
    rule.user = JsonString(r, "user").value_or("");
    s.rules.push_back(std::move(rule));
  }
  out = std::move(s);
  return true;
}

std::string PickReply(const Script& script, std::string_view system, std::string_view user, std::string_view tomorrow) {
  for (const Rule& r : script.rules) {
    // Finding an empty pattern succeeds at position 0, so a rule with no system or user text
    // matches any request.
    if (system.find(r.system) == std::string_view::npos || user.find(r.user) == std::string_view::npos) continue;
    std::string reply = r.reply;
    // The date first: the user's text may itself contain "{tomorrow}".
    ReplaceAll(reply, "{tomorrow}", tomorrow);
    ReplaceAll(reply, "{text}", user);
    return reply;
  }
  return {};
}

bool ReadChatRequest(std::string_view body, ChatRequest& out) {
  auto doc = ParseJson(body);
  const Json* messages = doc ? JsonMember(*doc, "messages") : nullptr;
  if (!messages || !messages->is_array()) return false;
  ChatRequest r;
  bool anyUser = false;
  // Every message must be an object with string content, whatever its role; a later system or user
  // message overwrites an earlier one, so the last of each counts.
  for (const Json& m : *messages) {
    if (!m.is_object()) return false;
    const std::string role = JsonString(m, "role").value_or("");
    auto content = JsonString(m, "content");
    if (!content) return false;
    if (role == "system") r.system = *content;
    if (role == "user") {
      r.user = *content;
      anyUser = true;
    }
  }
  if (!anyUser) return false;
  r.model = JsonString(*doc, "model").value_or("demo");
  r.stream = JsonBool(*doc, "stream").value_or(false);
  out = std::move(r);
  return true;
}

std::vector<std::string> SplitPieces(std::string_view text, size_t chars) {
  std::vector<std::string> pieces;
  if (chars == 0) chars = 1;
  size_t start = 0, count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only lead bytes are counted and a
    // cut always falls before one. For "héllo" with chars 2 this gives "hé", "ll" and "o".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (count == chars) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
    ++count;
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::string ChunkEvent(const std::string& model, std::string_view content, bool finish) {
  Json delta = Json::object();
  // The closing chunk carries an empty delta and finish_reason "stop"; the others carry content
  // and a null finish_reason.
  if (!content.empty()) delta["content"] = std::string(content);
  Json chunk = {
      {"id", "chatcmpl-demo"},
      {"object", "chat.completion.chunk"},
      {"created", static_cast<int64_t>(std::time(nullptr))},
      {"model", model},
      {"choices",
       Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish ? Json("stop") : Json(nullptr)}}})}};
  return "data: " + WriteJson(chunk) + "\n\n";
}

std::string CompletionBody(const std::string& model, std::string_view content) {
  Json answer = {
      {"id", "chatcmpl-demo"},
      {"object", "chat.completion"},
      {"created", static_cast<int64_t>(std::time(nullptr))},
      {"model", model},
      {"choices", Json::array({Json{{"index", 0},
                                    {"message", Json{{"role", "assistant"}, {"content", std::string(content)}}},
                                    {"finish_reason", "stop"}}})}};
  return WriteJson(answer);
}

}  // namespace qv::demo
