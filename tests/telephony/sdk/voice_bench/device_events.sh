# Sourced by scripts/voice_bench.sh after sound_servers.sh: calls to 8801 during which the sound system
# does something to the phone's devices, on the server of the run (server_kind). The microphone says a
# tone that changes pitch every 100 ms (events.py make), from 1 s before the event to its end; events.py
# tells from the RTP the phone sent how long after the device (or server) was back the microphone was
# heard again, and the longest pause (digital silence: the engine's bridge) in what it sent.
#   sink+source 8 s   the only sink and source unloaded, loaded again 8 s later
#   sink+source 0.5 s the same, 0.5 s later
#   server restart    the server killed (SIGKILL) and started again on the same socket 2 s later
#   headset           a second sink and pipe source (the phone's microphone), the defaults, unloaded
#                     with the first pair left (the server moves the streams), plugged back 3 s later
#                     as the defaults again (a desktop's switch on connect); the first pair's
#                     microphone says the same tone (events.py feed)
# Each call's times (monotonic ns) go to events.txt in its folder: event_ns (the device taken away) and
# back_ns (there again).

mono_ns() { "$python" -c 'import time; print(time.monotonic_ns())'; }

# Unloads the module that owns a sink or source.
event_unload() { # <sinks|sources> <name>
  local owner
  owner=$(server_pactl list "$1" | awk -v n="$2" '/^\t*Name: /{name=$2} /Owner Module: /{if (name == n) print $3}')
  [ -z "$owner" ] || server_pactl unload-module "$owner"
}

# <folder> <what>: runs during the call, from when it is answered.
event_script() {
  local dir=$1 what=$2 i
  for i in $(seq 300); do grep -q '^event 3 4 ' "$dir/phone.log" 2>/dev/null && break; sleep 0.1; done
  sleep 4 # the tone starts 3 s after the answer
  case "$what" in
    sink8 | sink05)
      echo "event_ns=$(mono_ns)" >>"$dir/events.txt"
      event_unload sinks speaker
      event_unload sources mic
      if [ "$what" = sink8 ]; then sleep 8; else sleep 0.5; fi
      server_pactl load-module module-null-sink sink_name=speaker rate=16000 channels=1 >/dev/null
      server_pactl load-module module-pipe-source source_name=mic file="$dir/pulse/mic" format=s16le \
        rate=16000 channels=1 >/dev/null
      server_pactl set-default-sink speaker
      server_pactl set-default-source mic
      ;;
    restart)
      echo "event_ns=$(mono_ns)" >>"$dir/events.txt"
      server_kill
      sleep 2
      server_start_again
      # Started in this subshell: the call's end stops them.
      printf '%s\n' "${server_pids[@]}" >"$dir/restarted.pid"
      ;;
    headset)
      echo "event_ns=$(mono_ns)" >>"$dir/events.txt"
      event_unload sinks headset
      event_unload sources headset_mic
      sleep 3
      server_pactl load-module module-null-sink sink_name=headset rate=16000 channels=1 >/dev/null
      server_pactl load-module module-pipe-source source_name=headset_mic file="$dir/pulse/headset_mic" \
        format=s16le rate=16000 channels=1 >/dev/null
      server_pactl set-default-sink headset
      server_pactl set-default-source headset_mic
      ;;
  esac
  echo "back_ns=$(mono_ns)" >>"$dir/events.txt"
}

# <folder> <what>: one call with one event.
event_call() {
  local dir=$1 what=$2 service sip status=0 mic=mic feeder= script
  # The microphones here go away and come back: pipe sources, which the phone writes again once read.
  local server_microphone=pipe
  mkdir -p "$dir"
  server_start "$server_kind" "$dir"
  if [ "$what" = headset ]; then
    server_pactl load-module module-null-sink sink_name=headset rate=16000 channels=1 >/dev/null
    server_pactl load-module module-pipe-source source_name=headset_mic file="$dir/pulse/headset_mic" \
      format=s16le rate=16000 channels=1 >/dev/null
    server_pactl set-default-sink headset
    server_pactl set-default-source headset_mic
    mic=headset_mic
    "$python" "$here/events.py" feed "$work/event_tone.raw" "$dir/pulse/mic" &
    feeder=$!
    pids+=("$feeder")
  fi
  service_start "$dir" || return 1
  event_script "$dir" "$what" &
  script=$!
  pids+=("$script")
  PL_PROBE_IPV4=127.0.0.1 PL_PROBE_IPV6=::1 PULSE_SERVER="$server" "$phone" "127.0.0.1:$sip" 10001 \
    e10adc3949ba59abbe56e057f20f883e 8801 "$work/event_tone.raw" "$dir/pulse/$mic" speaker.monitor "$dir" \
    2>"$dir/phone.log" || status=$?
  wait "$script" 2>/dev/null || true
  if [ -f "$dir/restarted.pid" ]; then
    local more
    mapfile -t more <"$dir/restarted.pid"
    server_pids+=("${more[@]}")
  fi
  stop_pids "$service" $feeder
  server_stop
  pids=()
  rm -rf -- "$dir/pulse"
  [ "$status" -eq 0 ] || echo "voice_bench: the $what call ended with status $status" >&2
  "$codec" rtp "$dir/rtp.log" "$dir/rtp8.raw" || true
}

# <folder>: the four events on server_kind, then their rows.
events_run() {
  local dir=$1 what
  [ -f "$work/event_tone.raw" ] || "$python" "$here/events.py" make "$work/event_tone.raw" 16
  local calls=()
  for what in sink8 sink05 restart headset; do
    echo "voice_bench: $server_kind, device event $what"
    event_call "$dir/$what" "$what"
    calls+=("$what=$dir/$what")
  done
  "$python" "$here/events.py" rows "$server_kind" "${calls[@]}"
}
