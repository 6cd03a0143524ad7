#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The source checks run beside the build and the tests at the lowest
# priority, on the CPU those leave: the build keeps every core busy (the
# checks' minute of CPU beside it was half a minute of a two-core build),
# while the tests leave some idle as they wait on timers and peers. A failed
# check fails the run once the tests are done.
checks_log="$(mktemp)"
trap 'rm -f "$checks_log"' EXIT
(
    set -e
    renice -n 19 -p "$BASHPID" >/dev/null
    # No folder may include a higher folder's headers (core/LAYERS), nor a SIP
    # subfolder a later one's (core/sip/LAYERS); the self-test shows the check
    # catches a planted include.
    python3 "$repo_root/scripts/check-layers.py"
    python3 "$repo_root/scripts/check-layers-selftest.py"
    # Library sources compile several to a translation unit: no two may share
    # a file-local name.
    python3 "$repo_root/scripts/check-local-names.py"
    # No test binds a fixed port where FreePorts hands ports out: two runs
    # on one host would take each other's.
    python3 "$repo_root/scripts/check-test-ports.py"
    # Every C++ file as clang-format writes it.
    "$repo_root/scripts/check-format.sh"
) >"$checks_log" 2>&1 &
checks_pid=$!

build_dir="$test_build_dir"
configure_test_build
cmake --build "$build_dir" -j "$jobs"

cd "$build_dir"
# Four tests more than cores, at most six: much of a suite's time is spent
# waiting on timers, sockets and peer processes (on two cores four at once
# left a quarter of the CPU idle and took 290 s, six 240 s). No more than six:
# the suites of whole calls measure their audio as it plays, and beside a
# dozen others on a slow host their audio threads starved (sixteen at once
# failed them on a 15-core machine that passed them at four); the suites
# that must not share the machine say so in cmake/UniSuiteCosts.txt.
test_jobs=$((jobs + 4))
if ((test_jobs > 6)); then test_jobs=6; fi
# Each suite writes its XML report here; the skip report reads them, so
# reports of an earlier run must not count.
rm -rf "$build_dir/test-results"
mkdir -p "$build_dir/test-results"
status=0
ctest --output-on-failure -j "$test_jobs" --timeout 300 "$@" || status=$?
# Every skipped test with its reason; under CI an unexplained skip fails.
python3 "$repo_root/scripts/report-skips.py" "$build_dir/test-results" || status=1
if wait "$checks_pid"; then
    cat "$checks_log"
else
    cat "$checks_log" >&2
    echo "the source checks failed" >&2
    status=1
fi
exit "$status"
