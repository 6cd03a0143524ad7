#!/usr/bin/env bash
# The real-device playback test with a long tone: a 440 Hz tone played by the
# renderer into the tests' own PulseAudio null sink is recorded from its
# monitor and must show no gap for the whole run (CI plays 3 s).
#   scripts/audio-devices-long.sh [seconds]   (default 30; uses build/test)
set -euo pipefail
repo_root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo_root/build/test}"
cmake --build "$build_dir" --target core_devices_tests -j 3
UNI_AUDIO_SECONDS="${1:-30}" "$build_dir/core/devices/core_devices_tests" \
  --gtest_filter='PulseAudioDevices.ARenderedToneIsRecordedFromTheMonitorWithoutAGap'
