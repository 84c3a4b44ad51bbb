# Sourced by scripts/voice_bench.sh: the private sound server of one call, PulseAudio or PipeWire (with
# WirePlumber and pipewire-pulse, as a Debian 12 desktop runs them, on a private session bus), with a
# 16 kHz null sink "speaker" and a source "mic" as the defaults. The microphone (server_microphone) is
#   sink  a second 16 kHz null sink "mouth" that the phone plays the speech into, and "mic" a source made
#         of its monitor (module-remap-source), so that the server's own clock takes the speech in, on
#         both servers alike (the default);
#   pipe  a pipe source "mic" on <folder>/pulse/mic that the phone writes in real time (the device
#         events, whose microphone goes away and comes back: PipeWire reads a pipe source only while a
#         stream records from it, and not at the null sink's pace).
# Everything lives in <folder>/pulse; every process goes into the caller's `pids` (and `server_pids`,
# for server_stop).
#   server_start <pulseaudio|pipewire> <folder>   sets `server` (what PULSE_SERVER names) and `server_mic`
#                                                  (what the phone says its speech into)
#   server_kill / server_start_again               the server the phone talks to, ended at once
#                                                  (SIGKILL) and started again on the same socket with
#                                                  the same sink and source
#   server_stop
server_kind=pulseaudio
server_microphone=${server_microphone:-sink}
server_dir=
server=
server_mic=
server_pids=()
server_main=

server_pactl() { pactl -s "$server" "$@"; }

# <pid>: the pid joins `pids` and `server_pids`.
server_track() {
  pids+=("$1")
  server_pids+=("$1")
}

server_wait_answer() {
  local i
  for i in $(seq 150); do server_pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "voice_bench: the $server_kind server did not answer" >&2
  return 1
}

# The modules of a call's sink and microphone, one a line: PulseAudio's --load arguments.
server_modules() {
  echo "module-null-sink sink_name=speaker rate=16000 channels=1"
  if [ "$server_microphone" = pipe ]; then
    echo "module-pipe-source source_name=mic file=$server_dir/pulse/mic format=s16le rate=16000 channels=1"
  else
    echo "module-null-sink sink_name=mouth rate=16000 channels=1"
    echo "module-remap-source source_name=mic master=mouth.monitor rate=16000 channels=1"
  fi
}

# The sink and the source of a call (PipeWire's pulse server makes them as modules at run time).
server_devices() {
  local m
  if [ "$server_kind" = pipewire ]; then
    while read -r m; do
      # shellcheck disable=SC2086 # a module and its arguments
      server_pactl load-module $m >/dev/null
    done < <(server_modules)
  fi
  server_pactl set-default-sink speaker
  server_pactl set-default-source mic
}

server_pulseaudio_daemon() {
  local dir=$server_dir m loads=()
  # Its pipe source makes the pipe and will not take one left by a daemon that was killed.
  rm -f "$dir/pulse/mic"
  while read -r m; do loads+=("--load=$m"); done < <(server_modules)
  env -u PULSE_SERVER PULSE_RUNTIME_PATH="$dir/pulse/run" PULSE_STATE_PATH="$dir/pulse/state" HOME="$dir/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --disable-shm=yes \
    --log-target="file:$dir/pulse.log" --log-level=debug --log-time=1 \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native" "${loads[@]}" \
    2>>"$dir/pulse.err" &
  server_main=$!
  server_track "$server_main"
}

# PipeWire's processes see only the call's folder: their runtime, state, configuration and home. Run in
# the background only: the subshell becomes the program, so that its pid is the program's.
server_pipewire_env() {
  local p=$server_dir/pulse
  exec env -u PULSE_SERVER -u PULSE_RUNTIME_PATH -u PULSE_STATE_PATH XDG_RUNTIME_DIR="$p/run" \
    XDG_STATE_HOME="$p/state" XDG_CONFIG_HOME="$p/config" XDG_DATA_HOME="$p/data" HOME="$p/home" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$p/run/bus" PIPEWIRE_RUNTIME_DIR="$p/run" "$@"
}

server_pipewire_pulse() {
  # Its underflow notices are debug lines of its own module (counted by analyse.py).
  server_pipewire_env env PIPEWIRE_DEBUG="2,mod.protocol-pulse:4" pipewire-pulse \
    >>"$server_dir/pipewire-pulse.log" 2>&1 &
  server_main=$!
  server_track "$server_main"
}

server_start() { # <pulseaudio|pipewire> <folder>
  server_kind=$1
  server_dir=$2
  server_pids=()
  local p=$2/pulse i
  server_mic=mouth
  [ "$server_microphone" != pipe ] || server_mic=$p/mic
  mkdir -p "$p/run" "$p/state" "$p/config" "$p/data" "$p/home"
  chmod 700 "$p/run"
  # The daemon's clients keep their cookie in the run's folder, not in the home folder.
  export PULSE_COOKIE="$p/cookie"
  if [ "$server_kind" = pipewire ]; then
    server=unix:$p/run/pulse/native
    # WirePlumber 0.4 needs a session bus.
    server_pipewire_env dbus-daemon --session --address="unix:path=$p/run/bus" --nofork --nopidfile \
      >"$2/dbus.log" 2>&1 &
    server_track $!
    for i in $(seq 50); do [ -S "$p/run/bus" ] && break; sleep 0.1; done
    server_pipewire_env pipewire >"$2/pipewire.log" 2>&1 &
    server_track $!
    for i in $(seq 50); do [ -S "$p/run/pipewire-0" ] && break; sleep 0.1; done
    server_pipewire_env wireplumber >"$2/wireplumber.log" 2>&1 &
    server_track $!
    server_pipewire_pulse
  else
    server=unix:$p/native
    server_pulseaudio_daemon
  fi
  server_wait_answer
  server_devices
}

server_kill() {
  kill -KILL "$server_main" 2>/dev/null || true
  wait "$server_main" 2>/dev/null || true
}

server_start_again() {
  if [ "$server_kind" = pipewire ]; then server_pipewire_pulse; else server_pulseaudio_daemon; fi
  server_wait_answer
  server_devices
}

server_stop() {
  [ ${#server_pids[@]} -eq 0 ] || stop_pids "${server_pids[@]}"
  server_pids=()
}
