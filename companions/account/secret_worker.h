#pragma once
// Runs the account program's secret-store calls, in order, on a thread of
// their own: a Secret Service that does not answer (a fresh keyring waiting
// for a password prompt) then holds up only these calls, never the message
// thread, the forms or SIGTERM. Each call is bounded by the store's own time
// limit.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::account {

class SecretWorker {
 public:
  SecretWorker();
  // Waits for the calls still queued (see Finish).
  ~SecretWorker();
  SecretWorker(const SecretWorker&) = delete;
  SecretWorker& operator=(const SecretWorker&) = delete;

  void Post(std::function<void()> job);
  // Lets the queued calls run for at most `grace`; true when all of them
  // ended (the thread is then gone). False when a call is still under way:
  // the store is in use, so the program must leave without tearing it down.
  bool Finish(std::chrono::milliseconds grace);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qv::account
