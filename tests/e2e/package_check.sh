#!/usr/bin/env bash
# Builds the Debian package of a build tree into a scratch folder and checks it: the file list (the
# program and the updater under usr/bin, the web engine module under usr/lib/parlo, the icon in the
# hicolor theme, a valid desktop entry, nothing of the bundled local service nor any other file), and a
# Depends line that names the shared libraries the program and its module link and those it opens at run
# time (the sound libraries, a font for the Chinese texts). scripts/check_deb_clean.sh installs it on a
# clean system.
#   package_check.sh <build folder>
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
work=$(mktemp -d /tmp/pl_package_XXXXXX)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/parlo_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "no parlo_*.deb"; cat "$work/cpack.log"; exit 1; }
echo "package: $(basename "$deb")"
fail=0
files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
wanted=(./usr/bin/parlo ./usr/bin/parlo-updater ./usr/lib/parlo/libpl_web.so ./usr/share/applications/parlo.desktop
  ./usr/share/icons/hicolor/32x32/apps/parlo.png)
for want in "${wanted[@]}"; do
  grep -qx -- "$want" <<<"$files" || { echo "missing $want"; fail=1; }
done
# Nothing else: a library or tool whose install rule has no component would land here.
extra=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | grep -vxF -f <(printf '%s\n' "${wanted[@]}") || true)
[ -z "$extra" ] || { echo "unexpected files in the package:"; echo "$extra"; fail=1; }
if grep -q local_service <<<"$files"; then echo "the local service is in the package"; fail=1; fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# From dpkg-shlibdeps (the linked libraries) and the ones opened at run time.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6webenginewidgets6 libssl3 \
  libosip2-15 libortp16 libbcg729-0 libwebrtc-audio-processing1 libspeexdsp1 libpulse0 libportaudio2; do
  tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF -- "$lib" || { echo "Depends lacks $lib"; fail=1; }
done
# A CJK font as a dependency of its own (one of the alternatives of a single entry).
tr ',' '\n' <<<"$depends" | grep -qE '(^| )fonts-(wqy-microhei|wqy-zenhei|noto-cjk)( |$)' ||
  { echo "Depends names no font for Chinese text"; fail=1; }
[ "$(dpkg-deb -f "$deb" Package)" = parlo ] || { echo "package name"; fail=1; }
dpkg-deb -x "$deb" "$work/root"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/parlo.desktop" || fail=1
fi
file "$work/root/usr/bin/parlo" 2>/dev/null | grep -q ELF || [ -x "$work/root/usr/bin/parlo" ] || fail=1
exit $fail
