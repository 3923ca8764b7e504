#!/usr/bin/env bash
# Checks the formatting, sets up the machine, builds everything and runs every test: first the
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the whole suite in the
# normal build, then the end-to-end tests in a build with the test hook.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Formatting first: it needs nothing built and fails in seconds.
bash scripts/check_format.sh

bash scripts/setup.sh

jobs=$(nproc)
if [[ ${VORN_SKIP_SANITIZERS:-0} != 1 ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_WERROR=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure
fi

cmake -S . -B build -G Ninja -DVORN_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" -LE e2e --output-on-failure

# End-to-end tests: a build with the desktop shell's test hook, each test under its own Xvfb,
# session bus and window manager; the tests against a real X server (label x11) carry the
# e2e label too and run here. Its service address is the stand-in web service's fixed
# loopback port, and a browser sign-in gives up after 15 s instead of ten minutes.
cmake -S . -B build-e2e -G Ninja -DVORN_WERROR=ON -DVELMORA_TEST_HOOK=ON \
  -DVELMORA_API_URL=http://127.0.0.1:47811 -DVELMORA_LOGIN_DEADLINE_SECONDS=15 >/dev/null
cmake --build build-e2e -j "$jobs" --target velmora_e2e
ctest --test-dir build-e2e -L e2e --output-on-failure
