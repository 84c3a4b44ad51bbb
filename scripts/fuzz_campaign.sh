#!/usr/bin/env bash
# Open-ended fuzzing, outside the test command: builds the fuzz targets of the sanitizer build (build/asan,
# configured as scripts/test.sh configures it) and runs each target's campaign (CTest label campaign) for
# the given number of seconds (600 by default) from a time-based seed. New inputs stay in each target's
# <build>/..._campaign/corpus folder for the next campaign, crash inputs in ..._campaign/artifacts.
# Exits non-zero when a campaign found a fault.
#   fuzz_campaign.sh [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-600}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [seconds]" >&2; exit 2; }

bash scripts/setup.sh
common=(-G Ninja -DPL_PROBE_IPV4=127.0.0.1 -DPL_PROBE_IPV6=::1 -DPL_WERROR=ON)
if command -v ccache >/dev/null 2>&1; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B build/asan "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DPL_SANITIZE=ON -DPL_FUZZ=ON
# The campaigns' targets: every test of the label names its executable.
mapfile -t targets < <(ctest --test-dir build/asan -N -L campaign | sed -n 's/^ *Test *#[0-9]*: \(.*\)_campaign$/\1/p')
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz campaign in build/asan" >&2; exit 1; }
cmake --build build/asan -j "$(nproc)" --target "${targets[@]}"
echo "== ${#targets[@]} fuzz campaigns of $seconds s"
PL_FUZZ_SECONDS=$seconds ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)" -L campaign --timeout $((seconds + 300))
