/*
 * Serves the demo chat API over HTTP: a fixed one-entry model list, and a chat endpoint that reads
 * the request, picks a scripted reply and sends it either as one JSON body or as server-sent
 * events cut into pieces. The options are shared read-only by every handler and stream, while each
 * stream keeps its own progress in a StreamState.
 */
#include "companions/demo_upstream/demo_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace qv::demo {

namespace {

// Sets the status and an error object in the chat API's shape; handlers return its result to stop
// at the first failed check.
void Error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(WriteJson(Json{{"error", Json{{"message", message}, {"type", "invalid_request_error"}}}}),
                  "application/json");
}

// Progress of one streamed reply, shared by the provider's successive calls: next is the piece to
// send, and equals pieces.size() once only the closing event remains.
struct StreamState {
  std::vector<std::string> pieces;
  std::string model;
  size_t next = 0;
};

}  // namespace

// Adds a day's seconds to the current time and formats that moment's local date; sixteen bytes
// hold the eight digits and the terminator.
std::string TomorrowDate() {
  const std::time_t later = std::time(nullptr) + 24 * 3600;
  std::tm t{};
  localtime_r(&later, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &t);
  return buf;
}

void RegisterDemoRoutes(httplib::Server& server, std::shared_ptr<const DemoOptions> options) {
  server.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        WriteJson(Json{{"object", "list"}, {"data", Json::array({Json{{"id", "demo"}, {"object", "model"}}})}}),
        "application/json");
  });
  server.Post("/v1/chat/completions", [options](const httplib::Request& req, httplib::Response& res) {
    ChatRequest chat;
    if (!ReadChatRequest(req.body, chat)) return Error(res, 400, "the body needs \"messages\" with a user message");
    const std::string reply = PickReply(options->script, chat.system, chat.user, TomorrowDate());
    if (options->log)
      std::fprintf(stderr, "demo-upstream: %s answer of %zu bytes to %.40s\n", chat.stream ? "streamed" : "whole",
                   reply.size(), chat.user.c_str());
    // ParseScript refuses empty replies, so an empty one here means no rule matched; the log line
    // above is still written for it.
    if (reply.empty()) return Error(res, 404, "no rule of the script matches this request");
    if (!chat.stream) return res.set_content(CompletionBody(chat.model, reply), "application/json");
    auto state = std::make_shared<StreamState>();
    state->pieces = SplitPieces(reply, options->chunkChars);
    state->model = chat.model;
    // httplib calls this again and again, one piece per call. For "Hello" with chunkChars 3: the
    // first call writes "Hel" at once, the second waits paceMs and writes "lo", the third waits
    // again, writes the closing chunk and [DONE] and ends the stream. A failed write returns
    // false.
    res.set_chunked_content_provider("text/event-stream", [options, state](size_t, httplib::DataSink& sink) {
      if (state->next > 0 && options->paceMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options->paceMs));
      std::string out;
      if (state->next < state->pieces.size()) {
        out = ChunkEvent(state->model, state->pieces[state->next++], false);
        return sink.write(out.data(), out.size());
      }
      out = ChunkEvent(state->model, {}, true) + "data: [DONE]\n\n";
      if (!sink.write(out.data(), out.size())) return false;
      sink.done();
      return true;
    });
  });
}

}  // namespace qv::demo
