#pragma once
// The reference service in-process on a free loopback port, a scripted
// OpenAI-compatible upstream, and the program's own service client wired to
// them the way the app wires it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "companions/service/server.h"
#include "platform/core/queue_sink.h"
#include "service/service_client.h"
#include "tests/service/fake_server.h"

namespace qv::svc::test {

using namespace std::chrono_literals;

// "data: {...}\n\n" as an OpenAI-compatible upstream streams it.
std::string UpstreamChunk(const std::string& content);

class ServiceFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the service with the config (port 0, a fresh data folder); a
  // configured upstream named "scripted" points at upstream_.
  void StartService(bool withUpstream = true, std::function<void(ServiceConfig&)> tweak = {});
  // Signs up a user through the service and keeps the token for the client.
  std::string SignUp(const std::string& email = "user@example.com", const std::string& password = "secret-1");
  // Wires client_ with the token and the stream setting.
  void WireClient(bool stream, std::string token);
  std::vector<Message> Settle();
  static const ServiceReply* Outcome(const std::vector<Message>& all, MessageOf<ServiceReply> msg);
  static std::u16string StreamedText(const std::vector<Message>& all);

  std::string ServiceUrl(const std::string& path) const;
  // A call straight to the service (for the account endpoints).
  httplib::Result Call(const std::string& method, const std::string& path, const std::string& body = {},
                       const std::string& token = {});

  std::filesystem::path dir_;
  qv::test::FakeServer upstream_;
  std::unique_ptr<Engines> engines_;  // the default when empty
  std::unique_ptr<Server> service_;
  std::thread serviceThread_;
  std::atomic<int64_t> now_{1'800'000'000};
  QueueSink sink_;
  ServiceClient client_;
  std::string token_;
  int64_t chatVersion_ = 0;
  std::vector<std::pair<int64_t, std::string>> storedChat_;
};

}  // namespace qv::svc::test
