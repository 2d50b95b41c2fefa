#pragma once
// The service client: one per process. Entry points run on the UI thread,
// build a request and start a worker thread that reports to the main window
// by posted messages only. The login token, device id, statistics, the
// settings it reads and the calendar extraction come in through hooks the
// app wires at start-up, so this library links none of those modules.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/messages.h"
#include "service/http_client.h"
#include "service/service_api.h"
#include "service/service_reply.h"
#include "service/service_request.h"

namespace qv {

struct ServiceHooks {
  std::function<std::string()> loginToken;  // UTF-8; empty when signed out
  std::function<std::string()> deviceId;    // UTF-8
  std::function<void(int action)> reportStat;
  std::function<int()> channel;          // setting "channel"
  std::function<bool()> enableStream;    // setting "enable_stream"
  std::function<int64_t()> chatVersion;  // setting "chat_version"
  // Stores "chat_version" (and "chat_data" when given) and schedules the save.
  std::function<void(int64_t version, const std::optional<std::string>& data)> storeChatConfig;
  // See WorkerContext::extractEvents; must be safe on a worker thread.
  std::function<bool(ServiceReply&)> extractEvents;
};

// Statistic actions of the entry points.
enum StatAction : int {
  kStatOcr = 10,
  kStatSpeech = 11,
  kStatEvents = 12,
  kStatTranslate = 13,
  kStatExplain = 14,
  kStatChatReply = 15,
  kStatDailyReport = 18,
  kStatWeeklyReport = 19,
  kStatMonthlyReport = 20,
};

struct ServiceTimings {
  HttpOptions http;
  std::chrono::milliseconds retryWait{1000};
};

class ServiceClient {
 public:
  ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  void SetMainWindow(WindowHandle window);
  void SetHooks(ServiceHooks hooks);
  void SetAddresses(ServiceAddresses addresses);
  void SetTimings(ServiceTimings timings);
  const ServiceAddresses& Addresses() const { return addresses_; }

  // Text actions; nothing at all happens for an empty text.
  void RequestChatReply(std::u16string_view text, std::u16string_view promptId);
  void RequestEvents(std::u16string_view text);
  void RequestTranslation(std::u16string_view text);
  void RequestExplanation(std::u16string_view text);
  void RequestDailyReport(std::u16string_view notes);
  void RequestWeeklyReport(std::u16string_view notes);
  void RequestMonthlyReport(std::u16string_view notes);
  // Configuration fetches.
  void FetchChatConfig(int64_t storedVersion);
  void FetchOcrConfig();
  void FetchSpeechToken();

  // Recognitions: -1 for an empty path, -2 when the provider table (or the
  // speech token) is still empty, else the id (> 0) of the started worker.
  int64_t RecogniseImage(std::u16string_view imagePath, MessageOf<ServiceReply> message);
  int64_t RecogniseSpeech(std::u16string_view audioPath);

  // Receivers of 3033, 3034, 3035 (UI thread). ApplyOcrConfig returns
  // whether the reply carried no error; the controller then shows the error
  // or resumes a waiting image action.
  void ApplyChatConfig(const ServiceReply& reply);
  bool ApplyOcrConfig(const ServiceReply& reply);
  void ApplySpeechToken(const ServiceReply& reply);

  std::map<std::string, std::string> OcrProviders() const;
  std::string SpeechToken() const;
  int64_t LastWorker() const { return lastWorker_; }

  // Waits until every worker this client started has finished (tests, exit).
  bool WaitForWorkers(std::chrono::milliseconds timeout);

 private:
  struct WorkerCount {
    std::mutex mutex;
    std::condition_variable cv;
    int running = 0;
  };

  // lines set: the answer streams as its pieces.
  void TextRequest(std::string_view path, const std::string& query, std::u16string_view text,
                   MessageOf<ServiceReply> message, MessageOf<std::string> lines, int statAction);
  void Fetch(std::string_view path, const std::string& query, MessageOf<ServiceReply> message, bool withToken);
  WorkerContext Context() const;
  int64_t Start(std::function<void()> job);
  void PostStartFailure(const std::string& url, const std::u16string& text, MessageOf<ServiceReply> message,
                        intptr_t lParam, uint64_t requestId = 0);
  std::string Token() const;
  bool StreamOn() const;
  std::string Channel() const;
  void ReportStat(int action) const;

  WindowHandle window_ = 0;
  ServiceHooks hooks_;
  ServiceAddresses addresses_;
  ServiceTimings timings_;
  mutable std::mutex tableMutex_;
  std::map<std::string, std::string> ocrProviders_;
  std::string speechToken_;
  int64_t lastWorker_ = 0;
  std::shared_ptr<WorkerCount> workers_;
};

}  // namespace qv
