/*
 * Reads the three WebDAV multistatus answers node by node with a libxml2 text reader and reduces
 * each to the values a CalDAV sign-in needs. DavReader owns both the reader and the text it
 * parses, so the text outlives every node. ReadSingleProperty serves the principal and home-set
 * answers: it gathers one property and every status into strings. ReadCalendarsAnswer walks each
 * response element into an Entry and keeps it only when that response describes a usable event
 * calendar.
 */
#include "calendar/multistatus.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <mutex>

#include "base/strings.h"
#include "base/url.h"
#include "base/utf.h"

namespace qv {
namespace {

// Blanks trimmed off each value read.
constexpr std::string_view kResultBlanks = "\t\n\v\f\r ";

// Does nothing, so recovered parse errors are not reported anywhere.
void IgnoreXmlError(void*, xmlErrorPtr) {}

// One answer read node by node.
class DavReader {
 public:
  explicit DavReader(std::string_view body) {
    // libxml2's global initialisation runs once per process, even when readers are built on
    // several threads at once.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // Returning here leaves reader_ null: IsOpen is false and every reader in this file returns
    // false.
    if (body.size() > kMaxDavAnswerBytes) return;
    // A DTD has no place in a WebDAV answer; refusing it outright rules out
    // entity bombs and external entities whatever the parser would do.
    if (body.find("<!DOCTYPE") != std::string_view::npos || body.find("<!ENTITY") != std::string_view::npos) return;
    // Puts a blank between adjacent tags, so the text Content gathers from neighbouring elements
    // stays apart; results are trimmed afterwards.
    text_ = ReplaceAll(std::string(body), "><", "> <");
    // The replacement can make the text longer, and xmlReaderForMemory takes an int length.
    if (text_.size() > static_cast<size_t>(INT32_MAX)) return;
    // RECOVER keeps reading malformed markup, NONET forbids network fetches, and NOCDATA hands
    // CDATA over as plain text.
    reader_ = xmlReaderForMemory(
        text_.data(), static_cast<int>(text_.size()), nullptr, nullptr,
        XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    if (reader_) xmlTextReaderSetStructuredErrorHandler(reader_, IgnoreXmlError, nullptr);
  }
  ~DavReader() {
    if (reader_) xmlFreeTextReader(reader_);
  }
  DavReader(const DavReader&) = delete;
  DavReader& operator=(const DavReader&) = delete;

  bool IsOpen() const { return reader_ != nullptr; }

  // Next node; its type, or 0 at the end (or on an error the reader could
  // not recover from).
  int Next() {
    // With no reader, Next reports the end at once, so loops over it end immediately.
    if (!reader_ || xmlTextReaderRead(reader_) != 1) return 0;
    return xmlTextReaderNodeType(reader_);
  }

  // The local name matches name, or ends in ":" name (an unbound prefix).
  bool Is(std::string_view name) const {
    const xmlChar* local = xmlTextReaderConstLocalName(reader_);
    if (!local) return false;
    const std::string_view l(reinterpret_cast<const char*>(local));
    if (l == name) return true;
    // Example: local name "D:href" with name "href": 6 > 4, the character before the last four is
    // ':', so it matches; "xhref" fails on 'x'.
    return l.size() > name.size() && l[l.size() - name.size() - 1] == ':' && l.substr(l.size() - name.size()) == name;
  }

  // The values of every node inside the current element, up to its end tag.
  std::string Content() {
    std::string out;
    // An empty element has no end tag, so reading on would swallow its siblings.
    if (xmlTextReaderIsEmptyElement(reader_) == 1) return out;
    const int depth = xmlTextReaderDepth(reader_);
    while (xmlTextReaderRead(reader_) == 1) {
      // Stops at the end tag at the element's own depth. Nested elements are consumed too, so a
      // property's inner href text is included. The caller's next Next continues after that end
      // tag.
      if (xmlTextReaderNodeType(reader_) == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader_) == depth) break;
      if (const xmlChar* v = xmlTextReaderConstValue(reader_)) out += reinterpret_cast<const char*>(v);
    }
    return out;
  }

  std::string Attribute(const char* name) {
    // The returned copy belongs to the caller and is freed here; an absent attribute gives an
    // empty string.
    xmlChar* v = xmlTextReaderGetAttribute(reader_, reinterpret_cast<const xmlChar*>(name));
    if (!v) return {};
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
  }

  bool IsEmptyElement() { return xmlTextReaderIsEmptyElement(reader_) == 1; }

 private:
  std::string text_;
  xmlTextReaderPtr reader_ = nullptr;
};

// The common shape of the principal and home-set answers.
bool ReadSingleProperty(std::string_view body, std::string_view property, std::string& result) {
  DavReader reader(body);
  if (!reader.IsOpen()) return false;
  std::string value, status;
  while (int type = reader.Next()) {
    if (type != XML_READER_TYPE_ELEMENT) continue;
    // Every matching element adds to value, and every status anywhere adds to status.
    if (reader.Is(property))
      value += reader.Content();
    else if (reader.Is("status"))
      status += reader.Content();
  }
  // Succeeds if any gathered status text contains "200 OK"; result is left untouched otherwise.
  if (status.find("200 OK") == std::string::npos) return false;
  result = Trim(value, kResultBlanks);
  return true;
}

// The properties of one response element, gathered until it closes.
struct Entry {
  std::string href, displayName, ctag, status;
  bool calendar = false, events = false, good = false;
};

}  // namespace

bool ReadPrincipalAnswer(std::string_view body, std::string& principal) {
  return ReadSingleProperty(body, "current-user-principal", principal);
}

bool ReadHomeSetAnswer(std::string_view body, std::string& homeSet) {
  std::string text;
  if (!ReadSingleProperty(body, "calendar-home-set", text)) return false;
  Url url;
  // When ParseUrl reads the value as an address, only its path is kept; otherwise the value is
  // used as it stands.
  homeSet = ParseUrl(text, url) ? url.path : text;
  return true;
}

bool ReadCalendarsAnswer(std::string_view body, std::vector<CalDavCalendar>& calendars) {
  DavReader reader(body);
  if (!reader.IsOpen()) return false;
  // Calendars are appended to what the vector already holds; success means at least one was added.
  const size_t before = calendars.size();
  Entry entry;
  bool open = false;
  auto finish = [&] {
    // A response counts only with an OK status, a calendar resource type, a VEVENT component, a
    // display name and an href. Either way the entry is reset.
    if (entry.good && entry.calendar && entry.events && !entry.displayName.empty() && !entry.href.empty()) {
      calendars.push_back({Utf8ToUtf16(entry.displayName), entry.href, entry.ctag});
    }
    entry = Entry{};
    open = false;
  };
  while (int type = reader.Next()) {
    if (type == XML_READER_TYPE_END_ELEMENT) {
      if (open && reader.Is("response")) finish();
      continue;
    }
    if (type != XML_READER_TYPE_ELEMENT) continue;
    if (reader.Is("response")) {
      // A new response opening before the last one closed (possible with RECOVER) ends the earlier
      // one first.
      if (open) finish();
      // An empty response element opens nothing.
      open = !reader.IsEmptyElement();
      continue;
    }
    if (!open) continue;
    // A later href in the same response replaces an earlier one.
    if (reader.Is("calendar"))
      entry.calendar = true;
    else if (reader.Is("href"))
      entry.href = Trim(reader.Content(), kResultBlanks);
    else if (reader.Is("displayname"))
      entry.displayName = Trim(reader.Content(), kResultBlanks);
    else if (reader.Is("getctag"))
      entry.ctag = Trim(reader.Content(), kResultBlanks);
    else if (reader.Is("comp"))
      entry.events = entry.events || Trim(reader.Attribute("name"), kResultBlanks) == "VEVENT";
    else if (reader.Is("status"))
      entry.status += reader.Content();
    // Checked after each element in an open response; once the gathered status holds "200 OK",
    // good stays true until finish.
    if (entry.status.find("200 OK") != std::string::npos) entry.good = true;
  }
  // A response still open at the end of the text is finished too.
  if (open) finish();
  return calendars.size() > before;
}

}  // namespace qv
