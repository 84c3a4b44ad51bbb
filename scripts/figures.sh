#!/usr/bin/env bash
# Measures the client's figures on this machine (run on demand, not part of the tests): builds the
# client and the measuring program in build/normal (or PL_FIGURES_BUILD), installs the client into a
# temporary prefix and runs it on a private Xvfb desktop with its own PulseAudio daemon and the bundled
# local service, then prints one line per figure (tests/e2e/client_figures.cpp says how each is taken).
#   bash scripts/figures.sh [seconds of each CPU period, default 60]
# Run it alone: it uses the client's RTP ports, like the call tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
build=${PL_FIGURES_BUILD:-build/normal}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target e2e_client_figures parlo pl_updater -j "$(nproc)"
export PL_BINARY_DIR="$top/$build" PL_SOURCE_DIR="$top" PL_PROBE_IPV4=127.0.0.1 PL_PROBE_IPV6=::1
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi # the web engine refuses root otherwise
exec "$build/tests/e2e/e2e_client_figures" "${1:-60}"
