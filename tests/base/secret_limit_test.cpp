// The secret store against a Secret Service that takes its name on the bus
// and never answers (tests/tools/hung_secret_service, on the private bus of
// tests/tools/with-dbus.sh): the call that finds it hung gives up after the
// store's limit instead of D-Bus's 25 s or forever, and the caller goes on
// with secrets kept for the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/core/secrets.h"
#include "tests/tools/hung_secret_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The store's own limit is 5 s; the slack covers a loaded machine, and
// stays far below D-Bus's own 25 s reply timeout.
constexpr auto kWithinLimit = 9s;

TEST(SecretLimit, AStoreThatNeverAnswersFailsWithinTheLimitAndTheCallerGoesOn) {
  ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under tests/tools/with-dbus.sh";
  qvtest::HungSecretService service(std::filesystem::temp_directory_path() /
                                    ("qv-hung-secrets-" + std::to_string(getpid()) + ".log"));
  ASSERT_TRUE(service.WaitReady());

  qv::SetSecretStore(nullptr);
  auto start = Clock::now();
  qv::SecretStore& store = qv::GetSecretStore();
  const std::optional<std::string> found = store.Lookup("account", "token");
  const bool stored = store.Store("account", "token", "T-1");
  const auto first = Clock::now() - start;
  EXPECT_GT(service.Calls(), 0) << "the store never asked the service";
  EXPECT_LT(first, kWithinLimit);
  EXPECT_FALSE(found);
  EXPECT_TRUE(stored);
  EXPECT_FALSE(store.Persistent());

  // Given up on for the run: no further call waits, and what was stored is
  // kept in memory.
  start = Clock::now();
  EXPECT_EQ(store.Lookup("account", "token"), "T-1");
  EXPECT_TRUE(store.Store("caldav/2", "password", "pw"));
  EXPECT_EQ(store.Lookup("caldav/2", "password"), "pw");
  EXPECT_LT(Clock::now() - start, 1s);
  qv::SetSecretStore(nullptr);
}

}  // namespace
