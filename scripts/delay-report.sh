#!/usr/bin/env bash
# Playout delay against late loss for the jitter-buffer engine, the FIFO
# jitter buffer at fixed delays of 20 to 400 ms and speexdsp's adaptive
# jitter buffer, fed the same packets of four seeded 60 s jitter traces
# (constant; Gaussian with sigma 20 ms; steady with 300 ms spikes;
# reordering). Prints each buffer's mean playout delay and share of late or
# missing audio, and whether the engine and speexdsp lie on or below the
# fixed buffer's curve.
#
#   scripts/delay-report.sh
#
# It runs the CI test (core/jitterbuffer/tests/DelayLateLoss_test.cpp) in its
# long form, in the test build (AddressSanitizer + UBSan).
set -euo pipefail
source "$(dirname "$0")/common.sh"

build_dir="$test_build_dir"
configure_test_build
cmake --build "$build_dir" --target core_jitterbuffer_tests -j "$jobs"

UNI_DELAY_REPORT=1 "$build_dir/core/jitterbuffer/core_jitterbuffer_tests" --gtest_filter='DelayLateLoss.*'
