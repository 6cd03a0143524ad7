#!/usr/bin/env bash
# The per-second comparison of our call statistics with tshark's analysis
# (core/calls/tests/CallStatsTshark_test.cpp, suite CallStatsTsharkPerSecond)
# for a whole call of two minutes, or SECONDS: a call between two of our
# endpoints whose caller's audio and video pass a relay that drops 5 % of the
# packets and delays them by a seeded pattern; the callee's received and lost
# packets, jitter and round-trip time, second by second, against tshark's
# RTP stream analysis (sharkd) of a capture of what the callee received.
# Prints one summary line per medium and fails when a figure differs.
#
#   scripts/call-stats-tshark.sh [SECONDS]
#
# It runs in the test build (AddressSanitizer + UBSan); tshark comes from
# scripts/install-deps.sh.
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds="${1:-120}"
build_dir="$test_build_dir"
configure_test_build
cmake --build "$build_dir" --target core_calls_tests -j "$jobs"

CALL_STATS_TSHARK_SECONDS="$seconds" "$build_dir/core/calls/core_calls_tests" \
  --gtest_filter='CallStatsTsharkPerSecond.*'
