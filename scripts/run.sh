#!/usr/bin/env bash
# Installs what is missing, builds the desktop client, starts the bundled local service (the provider's
# servers on 127.0.0.1) and the client logged out. Ends the service when the client ends.
#
#   bash scripts/run.sh            build in build/run and start
#   PL_RUN_BUILD=DIR bash ...      use another build folder
#   PL_RUN_UPDATE=1 bash ...       the local service also offers the demo update (updater/README.md)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TEXT'
run.sh: no display. The client is a desktop program; without a screen run it on a virtual one:
    xvfb-run -a -s "-screen 0 1280x800x24" bash scripts/run.sh
and look at it with a screenshot (DISPLAY of that run):  import -window root shot.png
TEXT
  exit 2
fi

bash scripts/setup.sh
build=${PL_RUN_BUILD:-build/run}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target parlo -j "$(nproc)"
updates=()
if [ "${PL_RUN_UPDATE:-0}" = 1 ]; then
  cmake --build "$build" --target pl_demo_updates -j "$(nproc)"
  updates=(--updates "$build/demo_updates")
fi

started=()
own_pulse=0
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "$own_pulse" = 1 ]; then pulseaudio --kill 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Sound: the voice needs a sound server; without one, a private PulseAudio with null devices stands in.
if ! pactl info >/dev/null 2>&1; then
  export PULSE_RUNTIME_PATH="${XDG_RUNTIME_DIR:-/tmp}/parlo-pulse"
  mkdir -p "$PULSE_RUNTIME_PATH"
  pulseaudio -D --exit-idle-time=-1 --disallow-exit -n --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=nullsink rate=16000 channels=1" \
    --load="module-null-source source_name=nullsrc rate=16000 channels=1" 2>/dev/null || true
  if pactl info >/dev/null 2>&1; then
    echo "run.sh: no sound server answered; started a private PulseAudio with null devices (calls run, nothing is heard)"
    own_pulse=1
  else
    echo "run.sh: no sound server answered and none could be started; calls will have no audio device" >&2
  fi
fi

# The bundled local service on 127.0.0.1 (HTTP 8080, SIP UDP 19900), unless one already answers there.
if python3 - <<'PY'
import socket, sys
s = socket.socket()
s.settimeout(0.5)
sys.exit(0 if s.connect_ex(("127.0.0.1", 8080)) == 0 else 1)
PY
then
  echo "run.sh: a service already answers on 127.0.0.1:8080; the client uses it"
else
  log="$build/local_service.log"
  python3 local_service/local_service.py --settings "$build/generated/build_settings.json" --quiet --log "$log" \
    "${updates[@]}" > "$build/local_service.ready" &
  started+=("$!")
  for _ in $(seq 100); do
    grep -q '^READY' "$build/local_service.ready" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^READY' "$build/local_service.ready" || { echo "run.sh: the local service did not start" >&2; exit 1; }
  echo "run.sh: local service on 127.0.0.1:8080 (SIP on UDP 19900), request log in $log"
fi

echo "run.sh: starting the client; log in with 13800000000 (or uid 10001, demo@example.com), password 123456"
"$build/parlo/parlo"
