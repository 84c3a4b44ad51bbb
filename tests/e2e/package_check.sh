#!/usr/bin/env bash
# Builds the Debian package of a build tree into a scratch folder and checks it: the file list (the
# program and the updater under usr/bin, the web engine module under usr/lib/parlo, the icon in the
# hicolor theme, a valid desktop entry, the manual pages parlo(1) and parlo-updater(1) and the changelog,
# nothing of the bundled local service nor any other file), a Depends line that names the shared
# libraries the program and its module link and those it opens at run time (the sound libraries, a font
# for the Chinese texts), manual pages that man renders without a warning, and, where lintian is
# installed, what it still reports (the tags of a missing manual page or changelog fail the check).
# scripts/check_deb_clean.sh installs it on a clean system.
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
manuals=(./usr/share/man/man1/parlo.1.gz ./usr/share/man/man1/parlo-updater.1.gz)
changelog=./usr/share/doc/parlo/changelog.Debian.gz
wanted=(./usr/bin/parlo ./usr/bin/parlo-updater ./usr/lib/parlo/libpl_web.so ./usr/share/applications/parlo.desktop
  ./usr/share/icons/hicolor/32x32/apps/parlo.png "${manuals[@]}" "$changelog")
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
# The manual pages: gzip files holding a page of section 1 of their own name, rendered by man without a
# warning (in a UTF-8 locale: the pages quote the window's Chinese texts).
for page in "${manuals[@]}"; do
  file="$work/root/${page#./}"
  [ -f "$file" ] || continue
  name=$(basename "$page" .1.gz)
  gzip -t "$file" || { echo "$page: not a whole gzip file"; fail=1; continue; }
  title=$(zcat "$file" | sed -n '/^\.TH /{s/\\-/-/g;p;q}')
  [[ "${title,,}" == ".th ${name} 1 "* ]] || { echo "$page: no .TH line for $name(1): $title"; fail=1; }
  if command -v man >/dev/null; then
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err") ||
      { echo "$page: man failed"; fail=1; }
    [ ! -s "$work/man.err" ] || { echo "$page: man warns:"; cat "$work/man.err"; fail=1; }
    grep -q "^NAME" <<<"$rendered" || { echo "$page: rendered without a NAME section"; fail=1; }
  fi
done
# The changelog's latest entry is this package's version.
version=$(dpkg-deb -f "$deb" Version)
if [ -f "$work/root/${changelog#./}" ]; then
  gzip -t "$work/root/${changelog#./}" || { echo "$changelog: not a whole gzip file"; fail=1; }
  first=$(zcat "$work/root/${changelog#./}" | sed -n 1p)
  [[ "$first" == "parlo ($version) "* ]] || { echo "$changelog starts with \"$first\", not version $version"; fail=1; }
fi
if command -v lintian >/dev/null; then
  # Its scratch files (an ELF cache it leaves behind) go to the scratch folder.
  mkdir -p "$work/lintian.tmp"
  TMPDIR="$work/lintian.tmp" lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
  echo "lintian still reports:"
  grep -E '^[EWIPX]: ' "$work/lintian.log" || echo "(nothing)"
  if grep -E '^[EW]: parlo: (no-manual-page|no-changelog|debian-changelog-|wrong-name-for-changelog|manpage-|changelog-)' \
    "$work/lintian.log"; then
    echo "lintian: a manual page or the changelog is missing or faulty"; fail=1
  fi
else
  echo "lintian not installed: not run"
fi
exit $fail
