#!/usr/bin/env bash
# Builds the suites whose code runs threads (service client, CalDAV worker,
# message channel, selection hook, account bridge) with ThreadSanitizer and
# runs them. Qt is not instrumented, so only suites without windows run here.
set -euo pipefail
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_TSAN=ON -DQUORVANE_BENCH=OFF \
  -DQUORVANE_WERROR=ON
targets=(service_tests calendar_caldav_fake_tests channel_tests capture_logic_test account_tests)
cmake --build build-tsan -j "$(nproc)" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
regex="^($(IFS='|'; echo "${targets[*]}"))\$"
./scripts/test.sh build-tsan -R "$regex"
