#!/usr/bin/env bash
# The echo-canceller host against webrtc-audio-processing and speexdsp on
# long phases (8 s far-end single talk, 4 s double talk, 2 s far-end silence,
# 6 s after an echo-path change), on every echo path of the test: image-source
# rooms with RT60 0.2, 0.35, 0.5 and 0.65 s and a 0 dB path at 90 and 60 ms,
# with bulk delays from 60 to 260 ms, each with a full-band far-end talker and
# a wideband (16 kHz) one. Per path and processor: ERLE, near-end loss, near-end
# log-spectral distance and the time back to the plateau; the host's reference
# delay and the ERLE it reports itself. Then a steady tone played up to the
# host's limiter and back through a 0 dB path, with a near-end talker on top:
# ERLE, the talker's loss and the tone's echo in double talk. CI runs the same
# tests, the rooms on short phases.
set -euo pipefail
source "$(dirname "$0")/common.sh"
configure_test_build
cmake --build "$test_build_dir" --target core_audio_tests -j "${jobs:-2}"
AEC_HOST_LONG=1 "$test_build_dir/core/audio/core_audio_tests" --gtest_filter='*DuravHostEcho.*:DuravHostToneEcho.*'
