#!/usr/bin/env bash
# The program's main job. Until the desktop application exists it builds the
# core (optimised) and makes a real call with it: callprobe starts two of our
# SIP endpoints on 127.0.0.1, one calls the other with SRTP, each sends a
# 1 kHz tone through the negotiated codec, plays what it receives through the
# adaptive jitter-buffer engine in 10 ms pulls, and it prints the call states,
# the SIP exchange, codec, SRTP suite, packet counts, the played tone's SNR and
# the engine's network statistics before hanging up. Arguments go to callprobe
# (--call URI, --wait, --loop N, --dtls, --plain, --seconds S, --port P,
# --quiet, --loss P: drop P % of what each side sends, --jitter MS: hold each
# sent packet back 0..MS ms, --wav FILE: write the played audio).
set -euo pipefail
source "$(dirname "$0")/common.sh"

build_dir="$repo_root/build/release"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs"

echo "Built (one static library per subsystem folder):"
find "$build_dir/core" -name 'lib*.a' | sort | while read -r lib; do
  printf '  %s\n' "$(basename "$lib")"
done | paste -sd' ' -
echo
exec "$build_dir/tools/callprobe" "$@"
