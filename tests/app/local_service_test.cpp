// The program's local service: started only for the built-in local address
// with nothing answering there, the real quorvane-service, ended at exit and
// also when the program dies without its teardown.
#include "app/local_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include "tests/calendar/dav_server_process.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

const std::string kService = std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane-service";

// WaitFor polls done every 20 ms until it returns true, or returns false once the limit (10 s
// unless given) has passed; the deadline is checked only after a failed poll, so a condition that
// is already true succeeds at once.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// kill with signal 0 sends nothing and only checks for the process, so any failure of that check
// counts here as the process being gone.
bool Gone(pid_t pid) { return kill(pid, 0) != 0; }

TEST(LocalService, OnlyTheBuiltInLoopbackAddressCounts) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"http://127.0.0.1:47321/1.0", true},
      {"http://localhost:47321/1.0", true},
      {"http://[::1]:47321/1.0", true},
      {"http://127.0.0.9:47321/1.0", true},
      {"http://127.0.0.1:9000/1.0", false},
      {"http://127.0.0.1/1.0", false},
      {"https://127.0.0.1:47321/1.0", false},
      {"http://10.0.0.5:47321/1.0", false},
      {"http://127.0.0.1.example.com:47321/1.0", false},
      {"http://ai.example.com:47321/1.0", false},
      {"not an address", false},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(IsLocalServiceAddress(c.url, host, port), c.local) << c.url;
    if (c.local) {
      EXPECT_EQ(port, kLocalServicePort) << c.url;
    } else {
      // A LocalService pointed at a binary that does not exist still has to refuse these
      // addresses: false with Pid staying -1 shows that nothing was attempted.
      LocalService other("/nonexistent/quorvane-service");
      EXPECT_FALSE(other.StartIfNeeded(c.url)) << c.url;
      EXPECT_EQ(other.Pid(), -1);
    }
  }
}

TEST(LocalService, StartsTheRealServiceOnceAndEndsItAtStop) {
  const int port = qv::test::FreeLoopbackPort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/1.0";
  LocalService service(kService, port);
  ASSERT_TRUE(service.StartIfNeeded(base));
  const pid_t pid = service.Pid();
  // StartIfNeeded can return before the new process listens, so the port is polled until it
  // answers.
  ASSERT_TRUE(WaitFor([&] { return SomethingListens("127.0.0.1", port); })) << "the service never answered";
  EXPECT_FALSE(service.StartIfNeeded(base)) << "ours runs already";
  // A second program (or the user's own service) finds it answering.
  LocalService second(kService, port);
  // A second LocalService with no process of its own finds the port answering, starts nothing and
  // keeps Pid at -1.
  EXPECT_FALSE(second.StartIfNeeded(base));
  EXPECT_EQ(second.Pid(), -1);

  // The checks right after Stop, with no waiting, require the process to be gone and the port
  // closed by the time Stop returns.
  service.Stop();
  EXPECT_TRUE(Gone(pid));
  EXPECT_FALSE(SomethingListens("127.0.0.1", port));
  service.Stop();  // twice is harmless
}

TEST(LocalService, TheServiceEndsWhenTheProgramDiesWithoutTeardown) {
  const int port = qv::test::FreeLoopbackPort();
  // The pipe carries the service's pid from the forked child to this process, which cannot see the
  // child's LocalService.
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t program = fork();
  if (program == 0) {
    // The program: starts the service, then is killed (no destructor runs).
    LocalService service(kService, port);
    // The child spells the address with localhost, which the address test also accepts as local.
    service.StartIfNeeded("http://localhost:" + std::to_string(port) + "/1.0");
    const pid_t pid = service.Pid();
    (void)!write(pipeFd[1], &pid, sizeof pid);
    while (!SomethingListens("127.0.0.1", port)) usleep(20000);
    // SIGKILL ends the child with no destructor or exit handler run, so the service can end only
    // by noticing its starter died.
    raise(SIGKILL);
  }
  // The write end is closed here so that read sees end of file, rather than blocking, if the child
  // dies before it writes.
  close(pipeFd[1]);
  pid_t servicePid = -1;
  ASSERT_EQ(read(pipeFd[0], &servicePid, sizeof servicePid), static_cast<ssize_t>(sizeof servicePid));
  close(pipeFd[0]);
  ASSERT_GT(servicePid, 0);
  int status = 0;
  // Reaping the child and checking WIFSIGNALED confirms that it died from the signal and did not
  // carry on into the rest of the test binary.
  waitpid(program, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The service is given up to the default ten seconds to end and free the port.
  EXPECT_TRUE(WaitFor([&] { return Gone(servicePid) && !SomethingListens("127.0.0.1", port); }))
      << "the service outlived the program that started it";
}

}  // namespace
}  // namespace qv
