# The voice benchmark's impaired far end (sourced by scripts/voice_bench.sh for `impaired`): the
# conditions, and the relay around one call. Each condition is <label>=<relay options>[;stall];
# `stall` stops the phone for 300 ms in the first pause between items after 12 s of speech (SIGSTOP: its
# sound server stream runs dry once; its microphone writer stops too, so the stop is kept out of speech).
impaired_conditions=(
  "clean="
  "loss 1 %=--loss 0.01"
  "loss 3 %=--loss 0.03"
  "loss 5 %=--loss 0.05"
  "loss 10 %=--loss 0.10"
  "bursts 3 %=--burst-loss 0.03 --burst-length 3"
  "duplicates 2 %=--duplicates 0.02"
  "jitter 20 ms=--jitter 20"
  "jitter 40 ms=--jitter 40"
  "hold 300 ms every 10 s=--hold-every 10 --hold 300"
  "hold 200 ms every 10 s=--hold-every 10 --hold 200"
  "underrun, loss 5 %=--loss 0.05;stall"
)
# PL_VOICE_BENCH_CONDITIONS="<label>|<label>..." runs only those.

impair_shim=""
impair_build_shim() { # <work folder>
  impair_shim=$1/impair_shim.so
  gcc -shared -fPIC -O2 -o "$impair_shim" "$here/impair_shim.c" -ldl
}

impair_relay_pid=""
impair_start() { # <call folder> <relay options>: starts the relay, sets phone_env
  local dir=$1 port i
  # shellcheck disable=SC2086
  $python "$here/impair_relay.py" "$dir/relay.port" "$dir/relay.log" 900 --seed 42 $2 &
  impair_relay_pid=$!
  pids+=("$impair_relay_pid")
  for i in $(seq 100); do [ -s "$dir/relay.port" ] && break; sleep 0.05; done
  port=$(cat "$dir/relay.port")
  phone_env=(LD_PRELOAD="$impair_shim" PL_BENCH_RELAY_PORT="$port" PL_BENCH_RTP_PORT=15004)
}

impair_finish() { # <call folder>: stops the relay (it writes its log) and makes the limit
  local dir=$1
  stop_pids "$impair_relay_pid"
  $python "$here/limit.py" "$dir/rtp.log" "$dir/relay.log" "$dir/limit8.raw"
}

impair_stall_later() { # <phone pid> <call folder>: one stall of 300 ms, in a pause of the speech
  local at
  # The speech begins 3 s after the call is answered.
  at=$($python -c 'import json, sys
items = json.load(open(sys.argv[1]))
ends = [i["end"] / 16000 for i in items]
k = next((j for j in range(len(items) - 1) if ends[j] >= 12), max(0, len(items) - 2))
print("%.2f" % (3 + ends[k] + 0.1))' "$work/items.json")
  (for _ in $(seq 300); do grep -q '"Connected' "$2/phone.log" 2>/dev/null && break; sleep 0.1; done
   sleep "$at" && kill -STOP "$1" 2>/dev/null && sleep 0.3; kill -CONT "$1" 2>/dev/null) &
}
