#!/usr/bin/env bash
# Set-up, build and every test: a normal build (g++), a sanitizer build (clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzz targets) and a ThreadSanitizer build of the threaded tests.
# Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh
bash scripts/check_format.sh
python3 scripts/check_include_loops.py

jobs=$(nproc)
# Tests never reach outside this machine: the local-interface probe looks towards loopback.
common=(-G Ninja -DPL_PROBE_IPV4=127.0.0.1 -DPL_PROBE_IPV6=::1 -DPL_WERROR=ON)
# A second run on the same machine compiles only what changed.
if command -v ccache >/dev/null 2>&1; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

run_suite() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== normal build"
cmake -S . -B build/normal "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/normal -j "$jobs"
run_suite build/normal -LE "bench|campaign"

echo "== sanitizer build"
CC=clang CXX=clang++ cmake -S . -B build/asan "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DPL_SANITIZE=ON -DPL_FUZZ=ON
cmake --build build/asan -j "$jobs"
# The end-to-end flows (label e2e) run once, in the normal build: the same code is under the sanitizers
# in the window, Xvfb and service tests. The open-ended fuzz campaigns (label campaign) are not part of
# the verdict: scripts/fuzz_campaign.sh runs them.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/asan -LE "bench|e2e|campaign"

echo "== thread sanitizer build"
cmake -S . -B build/tsan "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DPL_TSAN=ON
cmake --build build/tsan -j "$jobs" --target pl_tsan_tests
# The sound server's client library is not built with the thread sanitizer (tests/ui/pulse.tsan.supp).
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/ui/pulse.tsan.supp \
  run_suite build/tsan -L tsan

echo "== all suites passed"
