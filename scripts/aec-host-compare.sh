#!/usr/bin/env bash
# The echo-canceller host against webrtc-audio-processing and speexdsp on
# long phases (8 s far-end single talk, 4 s double talk, 2 s far-end silence,
# 6 s after an echo-path change): ERLE, near-end loss, near-end log-spectral
# distance, the reference delay found and the time back to the plateau.
# CI runs the same test on short phases.
set -euo pipefail
source "$(dirname "$0")/common.sh"
configure_test_build
cmake --build "$test_build_dir" --target core_audio_tests -j "${jobs:-2}"
AEC_HOST_LONG=1 "$test_build_dir/core/audio/core_audio_tests" --gtest_filter='DuravHostEcho.*'
