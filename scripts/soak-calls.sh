#!/usr/bin/env bash
# 300 calls in a row (or $1) between two of our SIP endpoints in one process:
# callprobe's loop mode, optimised build. It prints the process's threads,
# open descriptors and resident memory before the first call and after the
# last, a line every 50 calls, and fails unless every call connected and its
# tone came through both ways.
set -euo pipefail
source "$(dirname "$0")/common.sh"

calls="${1:-300}"
build_dir="$repo_root/build/release"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs" --target callprobe

"$build_dir/tools/callprobe" --loop "$calls"
