#!/usr/bin/env bash
# Installs what is missing, builds the desktop client, starts the bundled local service (the provider's
# servers on 127.0.0.1) and the client logged out. Ends the service, and a sound server of its own, when
# the client ends (also when this script is interrupted or told to end).
#
#   bash scripts/run.sh            build in build/run and start
#   PL_RUN_BUILD=DIR bash ...      use another build folder (one configured already is built as it is)
#   PL_RUN_HOST=ADDR bash ...      the local service on another loopback address (default 127.0.0.1)
#   PL_RUN_LOG=FILE bash ...       the service's request log (default BUILD/local_service.log)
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
# The client's texts are Chinese: a shell without a UTF-8 locale gets one (window titles, file names).
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *UTF-8* | *utf8* | *UTF8* | *utf-8*) ;;
  *)
    export LC_ALL=C.UTF-8
    echo "run.sh: locale: none with UTF-8 was set; the client runs with LC_ALL=C.UTF-8"
    ;;
esac
build=${PL_RUN_BUILD:-build/run}
host=${PL_RUN_HOST:-127.0.0.1}
log=${PL_RUN_LOG:-$build/local_service.log}
if [ -f "$build/CMakeCache.txt" ] && [ -n "${PL_RUN_BUILD:-}" ]; then
  echo "run.sh: building the client in $build as that folder is configured"
else
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target parlo -j "$(nproc)"
updates=()
if [ "${PL_RUN_UPDATE:-0}" = 1 ]; then
  cmake --build "$build" --target pl_demo_updates -j "$(nproc)"
  updates=(--updates "$build/demo_updates")
fi

# What this script started, ended on every way out: the client, the service, the private sound server
# and its folder.
state=$(mktemp -d "${TMPDIR:-/tmp}/parlo-run.XXXXXX")
client_pid=""
service_pid=""
pulse_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    kill -TERM "$client_pid" 2>/dev/null || true
    # The client's quit path ends within 3 s.
    for _ in $(seq 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$client_pid" 2>/dev/null || true
  fi
  for pid in $service_pid $pulse_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $service_pid $pulse_pid; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Sound: the voice needs a sound server. One that answers (PULSE_SERVER, the runtime folder, the display's
# property: wherever the sound library looks) is used; otherwise a private PulseAudio with null devices
# stands in, and the client is told where it is.
if pactl info >/dev/null 2>&1; then
  echo "run.sh: sound: a sound server answers ($(pactl info 2>/dev/null | sed -n 's/^Server String: //p')); the client uses it"
else
  export PULSE_RUNTIME_PATH="$state/pulse"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  mkdir -p "$PULSE_RUNTIME_PATH"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --log-target=stderr --log-level=error \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=nullsink rate=16000 channels=1" \
    --load="module-null-source source_name=nullsrc rate=16000 channels=1" 2>"$state/pulse.log" &
  pulse_pid=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
  done
  if pactl info >/dev/null 2>&1; then
    echo "run.sh: sound: no sound server answered; started a private PulseAudio with null devices at $PULSE_SERVER (calls run, nothing is heard)"
  else
    echo "run.sh: sound: no sound server answered and none could be started ($(head -c 300 "$state/pulse.log")); calls will have no sound device" >&2
    kill "$pulse_pid" 2>/dev/null || true
    pulse_pid=""
    unset PULSE_RUNTIME_PATH PULSE_SERVER
  fi
fi

# The bundled local service (HTTP 8080, SIP UDP 19900), unless one already answers there.
if python3 - "$host" <<'PY'
import socket, sys
s = socket.socket()
s.settimeout(0.5)
sys.exit(0 if s.connect_ex((sys.argv[1], 8080)) == 0 else 1)
PY
then
  echo "run.sh: service: one already answers on $host:8080; the client uses it"
else
  accounts=()
  if [ "$host" != 127.0.0.1 ]; then
    # The service names itself as the SIP server the client registers with.
    echo "{\"servers\": [\"$host\"]}" >"$state/accounts.json"
    accounts=(--accounts "$state/accounts.json")
  fi
  python3 local_service/local_service.py --host "$host" --port 8080 --sip-port 19900 \
    --settings "$build/generated/build_settings.json" --quiet --log "$log" "${accounts[@]}" "${updates[@]}" \
    >"$state/service.ready" &
  service_pid=$!
  for _ in $(seq 100); do
    grep -q '^READY' "$state/service.ready" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^READY' "$state/service.ready" || { echo "run.sh: the local service did not start" >&2; exit 1; }
  echo "run.sh: service: started the local service on $host:8080 (SIP on UDP 19900), request log in $log"
fi
if [ "$host" != 127.0.0.1 ]; then
  export PL_MINISVR_HOST="$host" PL_MINISVR_PORT=8080 PL_WEB_HOST="$host" PL_WEB_PORT=8080
fi

echo "run.sh: starting the client; log in with 13800000000 (or uid 10001, demo@example.com), password 123456"
"$build/parlo/parlo" &
client_pid=$!
# The client's end ends this script (wait returns early when a signal comes: the trap then ends it).
status=0
wait "$client_pid" || status=$?
client_pid=""
exit "$status"
