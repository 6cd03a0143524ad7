#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them (all, or those matching $1).
set -euo pipefail
source "$(dirname "$0")/common.sh"

build_dir="$repo_root/build/bench"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF -DUNI_BUILD_BENCH=ON
cmake --build "$build_dir" -j "$jobs"

for bench in "$build_dir"/bench/*_bench; do
  [ -n "${1:-}" ] && [[ "$(basename "$bench")" != *"$1"* ]] && continue
  "$bench" --benchmark_min_time=0.2
done
