/*
 * Builds WebDAV multistatus bodies for fake servers and records request completions.
 * DavMultistatus wraps the response elements made by DavProp and DavCalendar and declares the d, c
 * and cs prefixes they use. Outcomes is filled from the worker thread's callbacks and read from
 * the test thread: Add appends under a mutex and wakes waiters, WaitCount blocks until enough
 * items arrived or the timeout ends, and Items returns a copy.
 */
#pragma once
// Building blocks of the CalDAV tests: answers a server gives, and a
// recorder for completions.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qv::test {

inline std::string DavMultistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
         "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\">" +
         responses + "</d:multistatus>";
}

// One response with a single propstat; status is the text after HTTP/1.1, such as 200 OK.
inline std::string DavProp(const std::string& href, const std::string& prop, const std::string& status) {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + prop + "</d:prop><d:status>HTTP/1.1 " +
         status + "</d:status></d:propstat></d:response>";
}

// The ctag is derived from the name, so Work gives ctag-Work; only one component name is listed.
inline std::string DavCalendar(const std::string& href, const std::string& name, const std::string& comp) {
  return "<d:response><d:href>" + href +
         "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
         "<d:displayname>" +
         name + "</d:displayname><c:supported-calendar-component-set><c:comp name=\"" + comp +
         "\"/></c:supported-calendar-component-set><cs:getctag>ctag-" + name +
         "</cs:getctag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Completions recorded from the worker thread.
class Outcomes {
 public:
  void Add(bool ok, int status) {
    std::lock_guard lock(mutex_);
    items_.push_back({ok, status});
    cv_.notify_all();
  }
  // Waits until at least n outcomes arrived (generous: loaded machines).
  bool WaitCount(size_t n, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    // The predicate rechecks the count after each wakeup; false means the timeout passed with
    // fewer than n items.
    return cv_.wait_for(lock, timeout, [&] { return items_.size() >= n; });
  }
  struct Item {
    bool ok;
    int status;
  };
  std::vector<Item> Items() {
    std::lock_guard lock(mutex_);
    // Returned by value so the caller reads a stable copy while the worker may still add.
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Item> items_;
};

}  // namespace qv::test
