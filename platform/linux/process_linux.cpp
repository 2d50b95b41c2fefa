// Process settings and termination requests on Linux.
#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/diag.h"
#include "platform/desktop/lifecycle.h"

namespace qv {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void PrepareServerProcess() {
  // A write to a peer that went away (the X server, the account program, a
  // client of the service) is an error to handle, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void PrepareProcess() {
  PrepareServerProcess();
  // Workers are short-lived threads; without a cap each may leave a malloc
  // arena of its own behind, resident for the rest of the run.
  mallopt(M_ARENA_MAX, 2);
}

void StartTerminationWatcher(WindowHandle window) {
  std::thread([window] {
    const sigset_t set = TerminationSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      Diag("Quorvane signal %d: closing\n", sig);
      if (!Post<WM_CLOSE>(window)) _exit(0);  // no window left to close
    }
  }).detach();
}

void OnTermination(std::function<void()> stop) {
  std::thread([stop = std::move(stop)] {
    const sigset_t set = TerminationSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    stop();
  }).detach();
}

bool EndWithParent(const std::string& parentPid) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Checked after the request: a parent that died before it sent nothing.
  return std::to_string(getppid()) == parentPid;
}

void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace qv
