#!/usr/bin/env bash
# The full concealment report of the jitter-buffer engine: 20 s of speech at
# 8 and 16 kHz through random loss of 1, 5, 10 and 20 %, two-state bursts and
# single 60 ms gaps, concealed by the engine, by zero insertion, by repeating
# the last 10 ms and (8 kHz) by spandsp's concealer; prints the log-spectral
# distance over the concealed frames and the Bark-band spectral distortion of
# the whole output for each, and writes every output as a WAV to listen to.
#
#   scripts/concealment-report.sh [folder]     (default build/concealment-report)
#
# It runs the CI test (core/jitterbuffer/tests/ConcealmentQuality_test.cpp)
# in its long form, in the test build (AddressSanitizer + UBSan).
set -euo pipefail
source "$(dirname "$0")/common.sh"

out="${1:-$repo_root/build/concealment-report}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

build_dir="$test_build_dir"
configure_test_build
cmake --build "$build_dir" --target core_jitterbuffer_tests -j "$jobs"

UNI_CONCEALMENT_REPORT="$out" "$build_dir/core/jitterbuffer/core_jitterbuffer_tests" \
  --gtest_filter='*ConcealmentQuality.*' | tee "$out/report.txt"
echo "WAV files and report.txt in $out"
