#!/bin/bash
# A program that links the SDK alone must not load, at its start, the libraries that starting and
# registering do not use: the voice engine opens libsndfile, bcg729 and the audio processing at their
# first use, the SIP stack opens libcrypto at its first datagram. Usage: start_libraries_check.sh <program>
set -u
program=$1
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $program"; exit 1; }
fail=0
for lib in libsndfile libbcg729 libwebrtc_audio_processing libcrypto; do
  if grep -q "^$lib\.so" <<<"$needed"; then
    echo "$program needs $lib at its start"
    fail=1
  fi
done
exit $fail
