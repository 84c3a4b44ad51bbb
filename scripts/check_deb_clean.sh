#!/usr/bin/env bash
# Installs the client's Debian package on a clean Debian 12 and proves there that it works, as a person
# who installs it would find it. Run on demand, as root; not part of the tests: it downloads a minimal
# Debian 12 (about 70 MB, then about 200 MB of packages) from the Debian mirror this machine's apt uses.
#
#   bash scripts/check_deb_clean.sh [--no-recommends] [--no-call] [--keep] [build folder, default build/normal]
#
#   --no-recommends  install with apt-get --no-install-recommends: the Depends line alone must be enough
#   --keep           leave the system folder (/var/tmp/parlo-deb-clean.*) for a look; it is unmounted
#   --no-call        leave out the call (it takes the client's RTP port 15004, as the call tests do; it
#                    is also left out while another program holds that port)
#   PL_DEB_MIRROR    a Debian mirror to use instead of the one in /etc/apt
#   PL_DEB_FILE      a package to check instead of the one cpack makes from the build folder
#
# Steps: build the package (cpack), debootstrap bookworm (variant minbase) into a folder under /var/tmp,
# `apt-get install -y ./parlo_*.deb` in it, then check with nothing else installed: the files, every
# shared library of the programs, the web engine's helper and the Qt plugins (ldd), the web engine's
# resources, a font for Chinese text, the sound libraries the voice engine opens, and a start to the
# login pane (offscreen) by a normal user. Then the test tools (Xvfb, openbox, xdotool, ImageMagick, a
# sound server) go in and the client runs on an X display of its own with the xcb platform plugin: the
# login pane, a log-in against the bundled local service (run on this machine, on a loopback address of
# its own), the main pane with its web pages, a key tone through the sound server, a call to the echo
# number 8801 with its voice through the sound server, a second start that hands over to the first copy,
# and a quit. Last the updater: a per-user copy of the client is replaced
# by the signed demo update and restarted; the system-wide program is refused and left as installed.
# Screenshots go to <build>/test-output/deb_clean/. Every step prints "ok" or "FAIL"; the exit code is
# the number of failures. The chroot's processes are ended, its mounts undone and the folder removed.
set -uo pipefail # no -e: a failed check is counted and the run goes on
top=$(cd "$(dirname "$0")/.." && pwd)
norec=()
keep=0
call=1
build=build/normal
for a in "$@"; do
  case $a in
  --no-recommends) norec=(--no-install-recommends) ;;
  --keep) keep=1 ;;
  --no-call) call=0 ;;
  -h | --help)
    sed -n '2,28p' "$0"
    exit 0
    ;;
  *) build=$a ;;
  esac
done
case $build in /*) ;; *) build=$top/$build ;; esac

die() {
  echo "check_deb_clean: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mount)"
for tool in cmake cpack dpkg-deb python3 chroot mount; do
  command -v "$tool" >/dev/null || die "needs $tool"
done
if ! command -v debootstrap >/dev/null; then
  echo "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

# The mirror: the host's Debian sources (deb822 or one-line form), unless given.
mirror=${PL_DEB_MIRROR:-}
security=
uris=$(
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }'
) || true
[ -n "$mirror" ] || mirror=$(grep -E '/debian/?$' <<<"$uris" | head -n 1 || true)
security=$(grep -E '/debian-security/?$' <<<"$uris" | head -n 1 || true)
[ -n "$mirror" ] || die "no Debian mirror in /etc/apt: set PL_DEB_MIRROR"

pass=0
fail=0
ok() {
  echo "ok    $*"
  pass=$((pass + 1))
}
bad() {
  echo "FAIL  $*"
  fail=$((fail + 1))
}
check() { # check "what" command...: ok when the command succeeds
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}
note() { echo "      $*"; }
# Waits up to $1 seconds for the command to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while ! "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.3
  done
}

work=
root=/nonexistent
# The chroot's processes (those whose root is the folder: all of them were started here), its mounts,
# the X lock file this script left on the host, the local service, then the folder.
service_pid=
host_lock=
chroot_pids() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$r" = "$root" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  set +e
  [ -n "$work" ] || return
  local pids
  pids=$(chroot_pids)
  if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null
    wait_for 10 test -z "$(chroot_pids)"
    pids=$(chroot_pids)
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    wait_for 5 test -z "$(chroot_pids)"
  fi
  [ -z "$service_pid" ] || { kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null; }
  [ -z "$host_lock" ] || rm -f "$host_lock"
  local m
  for m in $(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if awk -v r="$root" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "still mounted under $root: $work is left" >&2
  elif [ $keep -eq 1 ]; then
    echo "kept $work (unmounted)"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# 1. The package, built from the build folder.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target parlo pl_updater pl_demo_updates -j "$(nproc)" >/dev/null ||
  die "the build failed"
work=$(mktemp -d /var/tmp/parlo-deb-clean.XXXXXX) || die "no folder under /var/tmp"
root=$work/root
shots=$build/test-output/deb_clean
mkdir -p "$work/pkg" "$shots"
rm -f "$shots"/*.png
if [ -n "${PL_DEB_FILE:-}" ]; then
  cp "$PL_DEB_FILE" "$work/pkg/" || die "no package $PL_DEB_FILE"
else
  cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    die "cpack failed"
  }
fi
deb=$(ls "$work"/pkg/parlo_*.deb | head -n 1)
echo "package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"


# 2. A clean Debian 12 and the package in it.
echo "debootstrap bookworm (minbase) into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 20 "$work/debootstrap.log"
  die "debootstrap failed"
}
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
{ mount -t proc proc "$root/proc" && mount -t sysfs sys "$root/sys" && mount --bind /dev "$root/dev" &&
  mount --make-slave "$root/dev" && mount --bind /dev/pts "$root/dev/pts" &&
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"; } || die "mounting /proc, /sys and /dev in the chroot failed"
inroot() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
note "clean system: $(inroot dpkg-query -W -f='${Package}\n' | wc -l) packages"

inroot useradd -m -s /bin/bash person || die "useradd failed"
mkdir -p "$root/run/user/1000"
inroot chown person:person /run/user/1000
chmod 700 "$root/run/user/1000"
home=$root/home/person
data="$home/Documents/My Parlo/Parlo"
# Runs a command in the chroot as the normal user, with the environment of a desktop session.
as_person=(chroot "$root" /usr/sbin/runuser -u person -- /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin
  HOME=/home/person USER=person LOGNAME=person LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/1000)
asperson() { "${as_person[@]}" "$@"; }
# Starts a command in the background in the chroot as the user; its pid lands in the file $1.
spawn() {
  local pidfile=$1 out=$2
  shift 2
  asperson sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$@" >"$out" 2>&1 &
  wait_for 10 test -s "$root$pidfile"
}
alive() { kill -0 "$(cat "$root$1" 2>/dev/null || echo 0)" 2>/dev/null; }

cp "$deb" "$root/tmp/"
chmod 644 "$root/tmp/$(basename "$deb")"
if inroot apt-get update >"$work/apt.log" 2>&1 &&
  inroot sh -c "cd /tmp && apt-get install -y ${norec[*]} ./$(basename "$deb")" >>"$work/apt.log" 2>&1; then
  ok "apt-get install -y ${norec[*]:+${norec[*]} }./$(basename "$deb") ($(grep -c '^Setting up' "$work/apt.log") packages set up)"
  note "$(grep -m 1 '^Need to get' "$work/apt.log")"
else
  tail -n 30 "$work/apt.log"
  bad "apt-get install of the package"
  exit $fail
fi

# 3. What the package brings, before any test tool is installed.
owned=$(inroot dpkg -L parlo)
missing=
for f in /usr/bin/parlo /usr/bin/parlo-updater /usr/share/applications/parlo.desktop \
  /usr/share/icons/hicolor/32x32/apps/parlo.png; do
  grep -qx -- "$f" <<<"$owned" && [ -e "$root$f" ] || missing+=" $f"
done
check "the programs, the desktop entry and the icon are installed${missing:+ (missing:$missing)}" test -z "$missing"

qtlib=/usr/lib/x86_64-linux-gnu/qt6
engine=/usr/lib/qt6/libexec/QtWebEngineProcess
mapfile -t elves < <(
  echo /usr/bin/parlo
  echo /usr/bin/parlo-updater
  echo $engine
  inroot find $qtlib/plugins -name '*.so'
)
unresolved=$(for f in "${elves[@]}"; do inroot ldd "$f" 2>&1 | grep -E 'not found|not a dynamic' | sed "s|^|$f: |"; done)
check "every shared library of the programs, the web engine's helper and ${#elves[@]} Qt plugins resolves (ldd)" \
  test -z "$unresolved"
[ -z "$unresolved" ] || echo "$unresolved" | sed 's/^/      /'
for f in $qtlib/plugins/platforms/libqxcb.so $qtlib/plugins/platforms/libqoffscreen.so \
  $qtlib/plugins/xcbglintegrations/libqxcb-glx-integration.so $qtlib/plugins/imageformats/libqgif.so; do
  check "Qt plugin $(basename "$f")" test -f "$root$f"
done
for f in /usr/share/qt6/resources/qtwebengine_resources.pak /usr/share/qt6/translations/qtwebengine_locales/zh-CN.pak; do
  check "web engine resource $f" test -s "$root$f"
done
check "the web engine's helper $engine" test -x "$root$engine"
cjk=$(inroot fc-list :lang=zh-cn family | head -n 1)
check "a font for Chinese text (${cjk:-none})" test -n "$cjk"
for lib in libpulse.so.0 libportaudio.so.2 libbcg729.so.0 libwebrtc_audio_processing.so.1; do
  check "$lib, which the voice engine opens at run time" sh -c "chroot '$root' /sbin/ldconfig -p | grep -q '$lib '"
done
recommended=$(inroot dpkg-query -W -f='${Package} ${Status}\n' xdg-utils pulseaudio pipewire-pulse \
  libasound2-plugins pipewire-alsa 2>/dev/null | awk '/ installed$/ { print $1 }' | tr '\n' ' ')
note "recommended packages present: ${recommended:-none}"
if [ ${#norec[@]} -eq 0 ]; then
  check "xdg-open, which opens web pages in the default browser" test -x "$root/usr/bin/xdg-open"
  alsa=$root/usr/lib/x86_64-linux-gnu/alsa-lib
  check "ALSA's route to the sound server (the call sounds)" \
    test -f "$alsa/libasound_module_pcm_pulse.so" -o -f "$alsa/libasound_module_pcm_pipewire.so"
fi

# 4. First start by a normal user, offscreen, before any test tool is there.
log="$data/log/pl.log"
fatal='error while loading shared libraries|Could not load the Qt platform plugin|Could not find QtWebEngineProcess|resources not found|locales directory not found|Segmentation fault|Aborted'
spawn /tmp/parlo_offscreen.pid "$work/parlo_offscreen.out" env QT_QPA_PLATFORM=offscreen \
  PL_MINISVR_HOST=127.0.0.1 PL_MINISVR_PORT=9 PL_WEB_HOST=127.0.0.1 PL_WEB_PORT=9 parlo
has_log() { grep -qa -- "$1" "$log" 2>/dev/null; }
check "offscreen start: the log file written with the begin banner" wait_for 30 has_log "-begin-"
check "offscreen start: the starter file on the desktop" wait_for 10 test -f "$home/Desktop/帕洛网络电话.desktop"
# The web engine's processes (its sandbox gives some of them a root of their own: found by the program).
engine_procs() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$root$engine" ] && tr '\0' ' ' <"$p/cmdline" && echo
  done
  return 0
}
helper_up() { engine_procs | grep -q .; }
helper_down() { ! helper_up; }
# The web engine starts with the first page, after log-in: none of its processes runs before.
sleep 2
check "offscreen start: no web engine process before any page" helper_down
check "offscreen start: still running" alive /tmp/parlo_offscreen.pid
kill -TERM "$(cat "$root/tmp/parlo_offscreen.pid")" 2>/dev/null || true
check "offscreen start: quits on SIGTERM with the end banner" wait_for 20 has_log "-end-"
check "offscreen start: no loader, plugin or resource error on its output" \
  sh -c "! grep -E '$fatal' '$work/parlo_offscreen.out'"

# 5. The client on an X display, as a person would see it.
inroot apt-get install -y --no-install-recommends xvfb xauth xdotool imagemagick openbox x11-utils \
  pulseaudio pulseaudio-utils >"$work/tools.log" 2>&1 || {
  tail -n 20 "$work/tools.log"
  bad "installing the test tools"
  exit $fail
}
note "test tools installed: Xvfb, openbox, xdotool, ImageMagick, PulseAudio"
display=
for n in $(seq 160 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix && continue
  display=$n
  break
done
[ -n "$display" ] || die "no free X display number"
spawn /tmp/xvfb.pid "$work/xvfb.out" Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp
# The host's X servers and tests look for lock files in the host's /tmp: leave one there meanwhile.
host_lock=/tmp/.X$display-lock
printf '%10d\n' "$(cat "$root/tmp/xvfb.pid")" >"$host_lock"
check "Xvfb :$display in the chroot" wait_for 20 test -S "$root/tmp/.X11-unix/X$display"
X() { asperson env DISPLAY=":$display" "$@"; }
spawn /tmp/openbox.pid "$work/openbox.out" env DISPLAY=":$display" openbox
spawn /tmp/pulse.pid "$work/pulse.out" pulseaudio --exit-idle-time=-1 --disallow-exit -n \
  --load=module-native-protocol-unix --load="module-null-sink sink_name=nullsink rate=16000 channels=1" \
  --load="module-null-source source_name=nullsrc rate=16000 channels=1"
check "a sound server for the user (PulseAudio with null devices)" wait_for 15 X pactl info >/dev/null 2>&1

svc_host=127.77.$(($$ % 250 + 1)).1
echo "{\"servers\": [\"$svc_host\"]}" >"$work/accounts.json"
coproc SERVICE { exec python3 "$top/local_service/local_service.py" --host "$svc_host" --port 0 --sip-port 19900 \
  --quiet --log "$work/service.log" --accounts "$work/accounts.json" --settings "$build/generated/build_settings.json"; }
service_pid=$SERVICE_PID
read -r -t 20 ready <&"${SERVICE[0]}" || ready=
svc_port=$(sed -n 's/^READY \([0-9]*\).*/\1/p' <<<"$ready")
[ -n "$svc_port" ] || die "the bundled local service did not start on $svc_host"
note "bundled local service on $svc_host:$svc_port (SIP 19900)"
svc_has() { grep -qa -- "$1" "$work/service.log" 2>/dev/null; }

client_env=(env DISPLAY=":$display" PL_MINISVR_HOST="$svc_host" PL_MINISVR_PORT="$svc_port"
  PL_WEB_HOST="$svc_host" PL_WEB_PORT="$svc_port")
spawn /tmp/parlo.pid "$work/parlo.out" "${client_env[@]}" parlo
windows() { X xdotool search --onlyvisible --name '^帕洛网络电话$' 2>/dev/null || true; }
has_window() { [ -n "$(windows)" ]; }
two_windows() { [ "$(windows | wc -l)" -ge 2 ]; }
check "the login pane's window on the display" wait_for 30 has_window
win=$(windows | head -n 1)
pid=$(cat "$root/tmp/parlo.pid")
check "the xcb platform plugin is the one loaded" grep -q libqxcb.so "/proc/$pid/maps"
shot() {
  sleep 1
  X import -window root "/tmp/$1.png" && cp "$root/tmp/$1.png" "$shots/$1.png" && note "screenshot $shots/$1.png"
}
shot 1_login_pane

if [ -n "$win" ]; then
  X xdotool mousemove --window "$win" 140 247 click 1 key ctrl+a type 13800000000
  X xdotool mousemove --window "$win" 140 280 click 1 key ctrl+a type 123456
  X xdotool key Return
fi
check "log-in: registered and the user's information asked for" wait_for 40 has_log "taskname=GetUserInfo, result=0"
check "log-in: the SIP registration reached the service" svc_has "REGISTER"
check "log-in: the web views fetched their pages" wait_for 20 svc_has "GET /msg/"
check "log-in: the user's data folder" test -f "$data/10001/userinfo.cfg"
wait_for 10 two_windows || true # the server message's bubble comes a moment later
sleep 2
shot 2_main_pane
# A key tone from the dial pad: it plays through ALSA's default device, which leads to the sound server.
[ -z "$win" ] || X xdotool mousemove --window "$win" 61 316 click 1
tone_client() { X pactl list short clients 2>/dev/null | grep -q parlo; }
check "a key tone reaches the sound server" wait_for 10 tone_client
check "the call sounds found their device" sh -c "! grep -qa 'Sound: device' '$log'"
# A second start hands over to the running copy and ends.
# Its renderers are forked from its zygote and keep the zygote's command line: counted together.
check "log-in: the web engine's processes run ($(engine_procs | wc -l) of them)" helper_up
# A call to the echo number from the pad: answered, the voice engine's streams on the sound server, hung
# up with Esc.
port_busy() { awk 'NR > 1 { split($2, a, ":"); if (a[2] == "3A9C" || a[2] == "3A9D") found = 1 } END { exit !found }' \
  /proc/net/udp /proc/net/udp6; }
voice_streams() { X pactl list short source-outputs 2>/dev/null | grep -q .; }
if [ $call -eq 0 ]; then
  note "call left out (--no-call)"
elif port_busy; then
  note "call left out: another program holds UDP 15004 (a call test?)"
elif [ -n "$win" ]; then
  X xdotool mousemove --window "$win" 36 119 click 1 mousemove --window "$win" 136 271 click 1 \
    key ctrl+a BackSpace type 8801
  X xdotool key Return
  check "call: 8801 answered" wait_for 30 svc_has "to 8801 answered"
  check "call: the voice engine's microphone stream on the sound server" wait_for 15 voice_streams
  sleep 2
  shot 3_call_8801
  X xdotool windowactivate --sync "$win" key Escape
  check "call: hung up" wait_for 20 svc_has "to 8801 ended"
fi
second_start() { timeout 20 "${as_person[@]}" "${client_env[@]}" parlo >"$work/parlo2.out" 2>&1; }
check "a second start hands over and ends" second_start
check "the first copy still runs" alive /tmp/parlo.pid
kill -TERM "$pid" 2>/dev/null || true
check "quit: the end banner" wait_for 20 sh -c "[ \$(grep -ca -- '-end-' '$log') -ge 2 ]"
check "no loader, plugin or resource error on the client's output" sh -c "! grep -E '$fatal' '$work/parlo.out'"

# 6. The updater: a per-user copy is replaced by the signed demo update and started; the system-wide
# program cannot be replaced by the user and stays as installed.
demo=$(ls "$build"/demo_updates/parlo-* 2>/dev/null | head -n 1)
if [ -z "$demo" ]; then
  bad "the demo update (build target pl_demo_updates) is missing"
else
  mkdir -p "$home/.local/bin" "$home/Downloads"
  cp "$root/usr/bin/parlo" "$home/.local/bin/parlo"
  cp "$demo" "$home/Downloads/parlo-new"
  inroot chown -R person:person /home/person/.local /home/person/Downloads
  params() { echo "<info><src>/home/person/Downloads/parlo-new</src><dst>$1</dst><processname>parlo</processname></info>"; }
  ulog="$data/log/updater.log"
  # The new version it starts inherits its environment: offscreen, and the local service's hosts.
  update() {
    asperson env QT_QPA_PLATFORM=offscreen PL_MINISVR_HOST="$svc_host" PL_MINISVR_PORT="$svc_port" \
      PL_WEB_HOST="$svc_host" PL_WEB_PORT="$svc_port" parlo-updater "$(params "$1")" >>"$work/updater.out" 2>&1
  }
  check "updater: a per-user copy replaced (exit 0)" update /home/person/.local/bin/parlo
  check "updater: the copy is now the new version" cmp -s "$demo" "$home/.local/bin/parlo"
  check "updater: its log says so" grep -qa "/home/person/.local/bin/parlo replaced and started" "$ulog"
  started() { chroot_pids | while read -r p; do [ "$(readlink "/proc/$p/exe")" = "$home/.local/bin/parlo" ] && echo "$p"; done; }
  started_up() { [ -n "$(started)" ]; }
  check "updater: the new version started" wait_for 20 started_up
  newpid=$(started | head -n 1)
  [ -z "$newpid" ] || kill -TERM "$newpid"
  wait_for 20 sh -c "! kill -0 ${newpid:-0} 2>/dev/null" || true
  cp "$demo" "$home/Downloads/parlo-new"
  inroot chown person:person /home/person/Downloads/parlo-new
  rc=0
  update /usr/bin/parlo || rc=$?
  check "updater: the system-wide program is refused (exit $rc)" test $rc -ne 0
  check "updater: the refusal is logged" grep -qa "update failed, old program kept" "$ulog"
  check "updater: the installed files are as packaged (dpkg --verify parlo)" inroot dpkg --verify parlo
fi

echo "check_deb_clean: $pass passed, $fail failed"
exit $fail
