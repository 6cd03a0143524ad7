#!/usr/bin/env bash
# Runs the camera and HID tests against the machine's own devices (not CI):
# every /dev/video* capture node and every readable /dev/hidraw* node. Tests
# whose device is missing say so and are skipped. Needs the test build
# (scripts/test.sh or configure_test_build, then core_devices_tests).
set -euo pipefail
source "$(dirname "$0")/common.sh"

binary="$test_build_dir/core/devices/core_devices_tests"
[ -x "$binary" ] || { echo "build core_devices_tests first (build/test)" >&2; exit 1; }

echo "cameras: $(ls /dev/video* 2>/dev/null | tr '\n' ' ' || true)"
echo "HID nodes: $(ls /dev/hidraw* 2>/dev/null | tr '\n' ' ' || true)"
if ! ls /dev/video* >/dev/null 2>&1 && ! ls /dev/hidraw* >/dev/null 2>&1; then
  echo "no camera and no HID node here: nothing to run against (the vivid and uhid kernel modules would give some)"
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
UNI_REAL_DEVICES=1 "$binary" --gtest_filter='RealDevices.*'
