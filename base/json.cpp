/*
 * Reads JSON through nlohmann after a bracket-depth pre-scan, and writes it with its own iterative
 * writer rather than nlohmann's dump. ParseJson runs DepthWithin first and only then the
 * non-throwing nlohmann parser. WriteJson walks the tree with an explicit stack, sending strings
 * through AppendJsonString and numbers through AppendNumber. The typed readers all go through
 * JsonMember, so a non-object or a missing key yields an empty result.
 */
#include "base/json.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/utf.h"

namespace qv {
namespace {

// Measures nesting without recursion so a hostile document cannot reach
// nlohmann with 100,000 open brackets.
bool DepthWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  // Brackets inside string literals are not counted, and a backslash skips the character after it
  // so an escaped quote does not end the string. Example with limit 2: ["[[["] peaks at depth 1
  // and passes, while [[[ fails at the third bracket.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Integers print exactly from the 64-bit signed or unsigned form nlohmann holds. Doubles take the
// fewest of 15, 16 or 17 significant digits that read back equal, and 17 always does.
void AppendNumber(std::string& out, const Json& v) {
  char buf[40];
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.get<uint64_t>()));
    } else {
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.get<int64_t>()));
    }
    out += buf;
    return;
  }
  const double d = v.get<double>();
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  // Shortest form that reads back to the same double.
  for (int prec = 15; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  out += buf;
  // Keep a double recognisable as such when it happens to be integral.
  std::string_view s(buf);
  if (s.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace

// The depth scan runs first so nlohmann never sees over-deep nesting. nlohmann then reports any
// syntax error, including comments, by returning a discarded value instead of throwing.
bool ParseJson(std::string_view text, Json& out) {
  if (!DepthWithin(text, kJsonMaxDepth)) return false;
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                            /*ignore_comments=*/false);
  if (parsed.is_discarded()) return false;
  out = std::move(parsed);
  return true;
}

std::optional<Json> ParseJson(std::string_view text) {
  Json v;
  if (!ParseJson(text, v)) return std::nullopt;
  return v;
}

void AppendJsonString(std::string& out, std::string_view raw) {
  std::string clean;
  std::string_view s = raw;
  if (!IsValidUtf8(raw)) {
    clean = SanitizeUtf8(raw);
    s = clean;
  }
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': out += "\\u003C"; continue;
      default: break;
    }
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string WriteJson(const Json& root) {
  // Iterative walk: the reader caps depth, but values built in code are not
  // bounded, and the writer must never be the thing that overflows the stack.
  std::string out;
  // One open array or object: the container, an iterator to its next element, and whether the next
  // element still needs no leading comma.
  struct Frame {
    const Json* v;
    Json::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  auto emitScalarOrOpen = [&](const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: out += "null"; break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::string: AppendJsonString(out, v.get_ref<const std::string&>()); break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float: AppendNumber(out, v); break;
      case Json::value_t::array:
        out.push_back('[');
        stack.push_back({&v, v.cbegin(), true});
        break;
      case Json::value_t::object:
        out.push_back('{');
        stack.push_back({&v, v.cbegin(), true});
        break;
      default: out += "null"; break;  // binary and discarded values have no text form
    }
  };
  emitScalarOrOpen(root);
  // Trace for [1,{"a":2}]: the root pushes an array frame and 1 is written. The object pushes a
  // second frame and "a":2 is written. Its end writes } and pops, then the array's end writes ].
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->cend()) {
      out.push_back(f.v->is_array() ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    // The iterator is advanced before the element is emitted, because emitting may push a frame
    // and reallocate the stack that f refers into.
    const auto it = f.it++;
    if (f.v->is_object()) {
      AppendJsonString(out, it.key());
      out.push_back(':');
    }
    emitScalarOrOpen(*it);  // may push: f is not used after this
  }
  return out;
}

const Json* JsonMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> JsonString(const Json& obj, std::string_view key) {
  const Json* m = JsonMember(obj, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<int64_t> JsonInt(const Json& obj, std::string_view key) {
  const Json* m = JsonMember(obj, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  // nlohmann stores large non-negative integers as unsigned, so 9223372036854775808 (2^63) is
  // refused here rather than read as a negative int64.
  if (m->is_number_unsigned() && m->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return m->get<int64_t>();
}

std::optional<int32_t> JsonInt32(const Json& obj, std::string_view key) {
  // Example: 4294967295 becomes -1 and 4294967296 becomes 0.
  auto v = JsonInt(obj, key);
  if (!v) return std::nullopt;
  // Values outside 32 bits wrap as a 32-bit store would.
  return static_cast<int32_t>(static_cast<uint32_t>(*v));
}

std::optional<bool> JsonBool(const Json& obj, std::string_view key) {
  const Json* m = JsonMember(obj, key);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

}  // namespace qv
