#!/usr/bin/env bash
# Runs the thread-heavy tests under ThreadSanitizer in a build directory of its own.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build_dir="$repo_root/build/tsan"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DUNI_TSAN=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
cmake --build "$build_dir" -j "$jobs"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo_root/scripts/tsan.supp"
cd "$build_dir"
# Tests whose names carry "Threads" exercise concurrency; the rest add nothing here.
ctest --output-on-failure -j "$jobs" --timeout 600 -R "${1:-Threads}"
