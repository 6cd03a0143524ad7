#!/usr/bin/env bash
# 300 calls in a row (or CALLS) between two of our SIP endpoints in one
# process: callprobe's loop mode, optimised build, with video unless the
# options say otherwise (--video-kbps 0). It prints the process's threads,
# open descriptors, resident memory and its peak before the first call and
# after the last, a line every 50 calls, and fails unless every call
# connected and its tone came through both ways.
#   scripts/soak-calls.sh [--load N] [CALLS] [callprobe options...]
# --load N runs N busy processes (yes > /dev/null) beside it for the whole
# run, as a loaded machine, and stops them after it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

load=0
if [ "${1:-}" = "--load" ]; then
  load="${2:?--load takes a number of busy processes}"
  shift 2
fi
calls="${1:-300}"
shift || true
build_dir="$repo_root/build/release"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs" --target callprobe

# The calls' log and device files go to a scratch data folder, not into the
# calls log of whoever runs the soak.
data_home="$(mktemp -d)"
busy=()
stop_busy() {
  rm -rf "$data_home"
  [ ${#busy[@]} -eq 0 ] && return
  kill "${busy[@]}" 2>/dev/null || true
  wait "${busy[@]}" 2>/dev/null || true
  busy=()
}
trap stop_busy EXIT
for _ in $(seq "$load"); do
  yes >/dev/null &
  busy+=($!)
done
[ "$load" -gt 0 ] && echo "$load busy processes beside the calls"

XDG_DATA_HOME="$data_home" "$build_dir/tools/callprobe" --loop "$calls" "$@"
