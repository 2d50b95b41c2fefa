/*
 * A single thread drains a first-in, first-out job queue under one mutex. Post appends and wakes
 * it; busy_ marks a job running outside the lock, so Finish can wait until the queue is empty and
 * nothing runs.
 */
#include "companions/account/secret_worker.h"

namespace qv::account {

SecretWorker::SecretWorker() : thread_([this] { Run(); }) {}

SecretWorker::~SecretWorker() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
}

void SecretWorker::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // After stopping, new jobs are dropped silently.
    if (stop_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

bool SecretWorker::Finish(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return true;
  std::unique_lock lock(mutex_);
  stop_ = true;
  cv_.notify_all();
  // On timeout the thread keeps running and stays joinable.
  if (!cv_.wait_for(lock, grace, [this] { return jobs_.empty() && !busy_; })) return false;
  lock.unlock();
  thread_.join();
  return true;
}

void SecretWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    // Stopping still runs every queued job; the loop ends only once the queue is empty.
    if (jobs_.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    // The lock is released during a job so Post never waits on it.
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace qv::account
