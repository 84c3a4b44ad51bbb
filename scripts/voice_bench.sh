#!/usr/bin/env bash
# The voice benchmark (run on demand, not part of the tests): synthetic speech (espeak-ng, 24 sentences
# and digit strings, about 93 s) is said into a call to the bundled local service's echo number 8801 by a
# small command-line phone on the phone SDK (tests/telephony/sdk/voice_bench/bench_phone.cpp, Release
# build), on a private PulseAudio daemon (the microphone a null sink the phone plays the speech into, its
# monitor the default source, the speaker a null sink it records from the monitor). What left the phone
# (its RTP, decoded offline with bcg729), what the speaker played and the SDK's call recording are
# compared with the source, with G.729 alone (the source coded and decoded offline by bcg729) and with
# the engine's capture processing and G.729 alone (offline with a silent far end: what a call's settings
# make of the speech without any call): a speech recogniser (pocketsphinx, digit grammar) on the digit
# strings, per-frame energies inside speech, the RTP stream, the sound server's underruns, mouth to ear.
# The call runs on an idle machine and again with one busy loop per core, and one table prints both side
# by side (tests/telephony/sdk/voice_bench/README.md tells how each row is taken).
#   bash scripts/voice_bench.sh [idle|busy|both, default both] [runs of each, default 1] [items, default 24]
# e.g. `bash scripts/voice_bench.sh both 2` (about 10 minutes), `bash scripts/voice_bench.sh idle 1 6` (a
# short one). PL_VOICE_BENCH_BUILD names the build folder (default build/voice-bench, configured Release
# here when it is not there yet). To compare two trees, run this script in each, on the same machine.
# PL_VOICE_BENCH_KEEP=<folder> keeps the run's files there (the signals, the logs, the recogniser's).
# Run it alone: the call uses the client's fixed RTP ports 15004/15005, like the call tests.
# `impaired` instead calls through an impaired far end, one call per network condition (a relay between
# the phone and the echo, tests/telephony/sdk/voice_bench/impaired.sh), and sets what the speaker played
# against the codec's limit (impaired.py); it runs on PulseAudio.
# PL_VOICE_BENCH_SERVERS names the sound servers, one table each (default "pulseaudio pipewire":
# tests/telephony/sdk/voice_bench/sound_servers.sh); PL_VOICE_BENCH_EVENTS=0 leaves out the calls with
# device events (device_events.sh) that follow each server's table. The microphone is a null sink the
# phone plays the speech into, clocked by the server; PL_VOICE_BENCH_MIC=pipe makes it the pipe source of
# older trees' bench phones (sound_servers.sh).
# It installs what it needs and the test command does not (espeak-ng, sox, pocketsphinx and its US English
# model, numpy for Debian's python3); everything it makes lives in one temporary folder, removed at the
# end with the daemon, the service and the busy loops it started.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=${1:-both}
runs=${2:-1}
item_count=${3:-24}
case "$mode" in idle | busy | both | impaired) ;; *) echo "usage: $0 [idle|busy|both|impaired] [runs] [items]" >&2; exit 2 ;; esac

# ---- what the benchmark needs beyond the project's packages ----
bash scripts/setup.sh
bench_packages=(espeak-ng sox pocketsphinx pocketsphinx-en-us python3-numpy pipewire pipewire-pulse wireplumber dbus)
missing=()
for p in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "voice_bench: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
python=/usr/bin/python3 # Debian's, where python3-numpy is

# ---- the programs ----
build=${PL_VOICE_BENCH_BUILD:-build/voice-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target voice_bench_phone voice_bench_codec voice_bench_process -j "$(nproc)" >/dev/null
phone=$build/tests/telephony/sdk/voice_bench/voice_bench_phone
codec=$build/tests/telephony/sdk/voice_bench/voice_bench_codec
process=$build/tests/telephony/sdk/voice_bench/voice_bench_process
here=tests/telephony/sdk/voice_bench
settings=$build/generated/build_settings.json

# ---- clean-up, however the run ends ----
work=$(mktemp -d /tmp/pl_voice_bench.XXXXXX)
pids=()
stop_pids() {
  local pid i
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for i in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  [ ${#pids[@]} -eq 0 ] || stop_pids "${pids[@]}"
  if [ -n "${PL_VOICE_BENCH_KEEP:-}" ]; then mkdir -p "$PL_VOICE_BENCH_KEEP" && cp -r "$work"/. "$PL_VOICE_BENCH_KEEP"/; fi
  rm -rf -- "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

servers=${PL_VOICE_BENCH_SERVERS:-pulseaudio pipewire}
server_microphone=${PL_VOICE_BENCH_MIC:-sink}
source "$here/sound_servers.sh"
source "$here/device_events.sh"
source "$here/impaired.sh"

raw16=(-t raw -r 16000 -e signed -b 16 -c 1)
raw8=(-t raw -r 8000 -e signed -b 16 -c 1)

# ---- the speech, G.729 alone, and the capture processing and G.729 alone ----
$python "$here/make_speech.py" "$here/speech.txt" "$work" "$item_count"
sox -D -V1 "${raw16[@]}" "$work/speech16.raw" "${raw8[@]}" "$work/source8.raw"
"$codec" code "$work/source8.raw" "$work/ref8.raw"
"$process" "$work/source8.raw" "$work/processed8.raw"
"$codec" code "$work/processed8.raw" "$work/procref8.raw"

# ---- the bundled local service of one call: sets `service` (its pid) and `sip` (its SIP port) ----
service_start() { # <folder>
  local ready
  coproc SERVICE { exec python3 local_service/local_service.py --host 127.0.0.1 --port 0 --sip-port 0 \
    --settings "$settings" --log "$1/service.log" --quiet; }
  service=$SERVICE_PID
  pids+=("$service")
  read -r ready <&"${SERVICE[0]}"
  sip=$(sed -n 's/.*sip=\([0-9]*\).*/\1/p' <<<"$ready")
  [ -n "$sip" ] || { echo "voice_bench: the local service did not start: $ready" >&2; return 1; }
}

# ---- one call: daemon, service, phone (and the busy loops), then the files at 8 kHz ----
one_call() { # <folder> <busy: 0|1>
  local dir=$1 busy=$2 service sip busy_pids=() i status=0
  server_start "$server_kind" "$dir"

  service_start "$dir" || return 1

  if [ "$busy" = 1 ]; then
    for i in $(seq "$(nproc)"); do
      sh -c 'while :; do :; done' &
      busy_pids+=($!)
      pids+=($!)
    done
  fi
  # The SIP stack's local-address probe looks towards loopback, as in the tests.
  local phone_env=() phone_pid
  [ -z "${impair+x}" ] || impair_start "$dir" "${impair%;stall}"
  env "${phone_env[@]}" PL_PROBE_IPV4=127.0.0.1 PL_PROBE_IPV6=::1 PULSE_SERVER="$server" "$phone" "127.0.0.1:$sip" 10001 e10adc3949ba59abbe56e057f20f883e 8801 \
    "$work/speech16.raw" "$server_mic" speaker.monitor "$dir" 2>"$dir/phone.log" &
  phone_pid=$!
  pids+=("$phone_pid")
  case "${impair-}" in *";stall") impair_stall_later "$phone_pid" "$dir" ;; esac
  wait "$phone_pid" || status=$?
  [ ${#busy_pids[@]} -eq 0 ] || stop_pids "${busy_pids[@]}"
  stop_pids "$service"
  server_stop
  [ -z "${impair+x}" ] || impair_finish "$dir"
  pids=()
  rm -rf -- "$dir/pulse"
  if [ "$status" -ne 0 ]; then
    echo "voice_bench: the call did not run (status $status):" >&2
    tail -20 "$dir/phone.log" >&2
    return 1
  fi
  "$codec" rtp "$dir/rtp.log" "$dir/rtp8.raw"
  sox -D -V1 "${raw16[@]}" "$dir/speaker.raw" "${raw8[@]}" "$dir/speaker8.raw"
  if [ -s "$dir/call.wav" ]; then sox -D -V1 "$dir/call.wav" "${raw8[@]}" "$dir/call8.raw"; fi
}

conditions=()
case "$mode" in idle) conditions=(idle) ;; busy) conditions=(busy) ;; both) conditions=(idle busy) ;; esac
if [ "$mode" = impaired ]; then
  impair_build_shim "$work"
  server_kind=pulseaudio
  calls=()
  n=0
  for c in "${impaired_conditions[@]}"; do
    label=${c%%=*}
    case "|${PL_VOICE_BENCH_CONDITIONS:-$label}|" in *"|$label|"*) ;; *) continue ;; esac
    n=$((n + 1))
    echo "voice_bench: call with the far end impaired: $label ($(cut -d' ' -f1-3 /proc/loadavg) load before)"
    impair=${c#*=} one_call "$work/impaired$n" 0
    calls+=("$label=$work/impaired$n")
  done
  echo "voice_bench: tree $(git rev-parse --short HEAD 2>/dev/null || echo '?'), build $build, $(nproc) cores"
  $python "$here/impaired.py" "$work" "${calls[@]}"
  exit 0
fi
for server_kind in $servers; do
  calls=()
  for r in $(seq "$runs"); do
    for c in "${conditions[@]}"; do
      label=$c
      [ "$runs" -eq 1 ] || label="$c#$r"
      echo "voice_bench: $server_kind, call $label ($(cut -d' ' -f1-3 /proc/loadavg) load before)"
      one_call "$work/$server_kind/$c$r" "$([ "$c" = busy ] && echo 1 || echo 0)"
      calls+=("$label=$work/$server_kind/$c$r")
    done
  done
  echo "voice_bench: $server_kind, tree $(git rev-parse --short HEAD 2>/dev/null || echo '?'), build $build, $(nproc) cores"
  $python "$here/analyse.py" "$work" "${calls[@]}"
  [ "${PL_VOICE_BENCH_EVENTS:-1}" = 0 ] || events_run "$work/$server_kind/events"
done
