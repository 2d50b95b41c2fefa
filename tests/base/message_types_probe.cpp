// Compiled by message_types_check.cmake once per PROBE value: 0 must compile,
// every other value must be rejected by the compiler.
#include <memory>
#include <string>

#include "platform/core/messages.h"

namespace qv {

void Probe(WindowHandle h, Message& m) {
#if PROBE == 0
  // The right types compile.
  PostPayload<WM_USER_SELECT_TEXT>(h, std::u16string(u"text"));
  PostPayload<WM_COPYDATA>(h, "{}");
  Post<WM_CLOSE>(h, 1);
  PostPiece<WM_USER_CHAT_REPLY>(h, std::string("piece"));
  std::unique_ptr<std::u16string> text = TakePayload<WM_USER_SELECT_TEXT>(m);
  const std::string* json = PeekPayload<WM_COPYDATA>(m);
  std::unique_ptr<std::string> piece = TakePiece<WM_USER_CHAT_REPLY, WM_USER_TRANSLATE>(m);
  // A number chosen at run time keeps its type.
  MessageOf<std::u16string> chosen = MessageFor<WM_USER_SELECT_TEXT>();
  MessageOf<std::string> lines = PiecesFor<WM_USER_TRANSLATE>();
  PostPayload(h, chosen, u"text");
  PostPayload(h, lines, "line");
  std::unique_ptr<std::u16string> again = TakePayload(m, chosen);
  (void)text;
  (void)json;
  (void)piece;
  (void)again;
#elif PROBE == 1
  PostPayload<WM_USER_SELECT_TEXT>(h, std::string("text"));  // the payload is a std::u16string
#elif PROBE == 2
  Post<WM_USER_SELECT_TEXT>(h);  // a message with a payload posted without one
#elif PROBE == 3
  const std::string* text = PeekPayload<WM_USER_SELECT_TEXT>(m);  // taken as another type
  (void)text;
#elif PROBE == 4
  TakePayload<WM_USER_SELECT_TEXT, WM_COPYDATA>(m);  // two payload types at once
#elif PROBE == 5
  PostPayload<12345>(h, 1);  // a number nobody registered
#elif PROBE == 6
  TakePiece<WM_USER_EVENT_CREATE>(m);  // not a streamed message
#elif PROBE == 7
  PostPayload<WM_CLOSE>(h, 1);  // a payload on a message that carries none
#elif PROBE == 8
  MessageOf<std::string> chosen = MessageFor<WM_USER_SELECT_TEXT>();  // a run-time message of another payload
#elif PROBE == 9
  PostPayload(h, MessageFor<WM_USER_SELECT_TEXT>(), std::string("text"));  // the payload is a std::u16string
#elif PROBE == 10
  MessageOf<std::string> made{message_detail::PieceTag<WM_USER_EVENT_CREATE>{}};  // not a streamed message
#elif PROBE == 11
  const std::string* text = m.Get<std::string>();  // the untyped door is closed
  (void)text;
#endif
}

}  // namespace qv
