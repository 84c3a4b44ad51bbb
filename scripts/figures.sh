#!/usr/bin/env bash
# Measures the client's figures on this machine (run on demand, not part of the tests): builds the
# client and the measuring program in build/normal (or PL_FIGURES_BUILD), installs the client into a
# temporary prefix and runs it on a private Xvfb desktop with its own PulseAudio daemon and the bundled
# local service, then prints one line per figure, each the median of its runs with the runs' values
# (tests/e2e/client_figures.cpp says how each is taken).
#   bash scripts/figures.sh [seconds of each CPU period, default 60] [log-ins, default 5]
# PL_FIGURES_CLIENT_BUILD=<another build folder> measures the client of that build (built already, not
# rebuilt here) with this tree's measuring program: the same rig for a build from before a change.
# PL_FIGURES_COMPARE_BUILD=<another build folder> measures that build's client (built already) in turns
# with the measured one, log-in by log-in in the same run, and ends with a table of the two side by side
# (CPU idle and in the call, with the sound server's share, mouth to ear): a change's before and after
# under the same load. Each client gets the log-ins asked for, so the run takes twice as long.
# A run takes about 1 minute for the starts, then per log-in about 45 s plus two CPU periods: some 13
# minutes with the defaults, 4 with `bash scripts/figures.sh 10 3`.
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
client_build=$(cd "${PL_FIGURES_CLIENT_BUILD:-$build}" && pwd)
client_source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$client_build/CMakeCache.txt")
echo "client measured: $client_build"
if [ -n "${PL_FIGURES_COMPARE_BUILD:-}" ]; then
  PL_FIGURES_COMPARE_BUILD=$(cd "$PL_FIGURES_COMPARE_BUILD" && pwd)
  export PL_FIGURES_COMPARE_BUILD
  echo "client compared in turns: $PL_FIGURES_COMPARE_BUILD"
fi
export PL_BINARY_DIR="$client_build" PL_SOURCE_DIR="$client_source" PL_PROBE_IPV4=127.0.0.1 PL_PROBE_IPV6=::1
# The client makes its own web sandbox choice (off as root, where Chromium will not start with it).

# Clean-up, however the run ends (done, failed, Ctrl-C, TERM or HUP): the measuring program runs as a job
# in a process group of its own, with the desktop, the local service and the client it starts, and the
# group is ended; its sound daemon leaves the group (it daemonizes) and is known by the socket in the
# run's folder (the one the program holds its microphone pipe in); that folder and the test home go.
figures= run_folder=
held_folder() { # the run's folder, from the program's open files
  ls -l "/proc/$figures/fd" 2>/dev/null | sed -n 's|.* -> \(/tmp/pl_figures_[A-Za-z0-9]*\)/.*|\1|p' | sed -n 1p || true
}
sound_daemon() {
  local pid
  [ -n "$run_folder" ] || return 0
  for pid in $(pgrep -x pulseaudio || true); do
    if tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "socket=$run_folder/pulse/native"; then
      echo "$pid"
    fi
  done
}
cleanup() {
  local status=$? pid folder homes=() i
  trap - EXIT INT TERM HUP
  [ -n "$figures" ] || exit "$status"
  [ -n "$run_folder" ] || run_folder=$(held_folder)
  for pid in $(pgrep -g "$figures" || true); do # the test home, named by the group's processes
    homes+=($({ tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | sed -n 's|^HOME=\(/tmp/pl_ui_home_[A-Za-z0-9]*\)$|\1|p' || true))
  done
  kill -TERM -- "-$figures" 2>/dev/null || true
  for i in $(seq 50); do kill -0 -- "-$figures" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$figures" 2>/dev/null || true
  for pid in $(sound_daemon); do
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  for folder in $run_folder $(printf '%s\n' "${homes[@]}" | sort -u); do rm -rf -- "$folder"; done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
set -m # the job below gets a process group of its own
"$build/tests/e2e/e2e_client_figures" "${1:-60}" "${2:-5}" &
figures=$!
set +m
for i in $(seq 300); do # the run's folder is made first thing
  run_folder=$(held_folder)
  if [ -n "$run_folder" ] || ! kill -0 "$figures" 2>/dev/null; then break; fi
  sleep 0.1
done
wait "$figures"
