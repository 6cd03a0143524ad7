#!/usr/bin/env bash
# The main program's calls on the network emulator's whole matrix: normal
# jitter of 0, 10, 20, 40 and 60 ms deviation (mean 3 deviations) with 0, 5
# and 10 % random loss, 5 and 10 % lost in bursts, and the two recorded
# traces of core/testsupport/data. One callprobe self-call per row (audio and
# video both ways); one table: alice's figures of what bob sent her (tone SNR,
# longest digital silence after the tone's first 500 ms, concealed frames,
# "never arrived"), the video's sent and decoded picture rates with the
# decoded share, fast updates asked, the video loss the statistics printed
# last, the audio-video offset and the run's verdict with the bar that failed.
#
#   scripts/network-matrix.sh [seconds]        (default 6 s a call)
#   scripts/network-matrix.sh --baresip        (our receiver against baresip's)
#
# --baresip runs tools/callprobe's CallprobeBaresipVideoJitter suite (the test
# build) at jitter 10, 20, 40 and 60 ms: for each, our self-call's decoded
# picture rate against what baresip decoded of our stream through the same
# emulator (its video echo), each also as a share of its clean figure.
#
# CALLPROBE=path runs that build of callprobe instead of building the
# optimised one in build/release. The CI suite holds the rows of one setting
# each with their floors (tools/callprobe/tests/CallprobeNetworkMatrix_test.cpp).
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [[ "${1:-}" == "--baresip" ]]; then
  configure_test_build
  cmake --build "$test_build_dir" -j "$jobs" --target callprobe_parts_tests >/dev/null
  CALLPROBE_BARESIP_JITTERS="10 20 40 60" "$test_build_dir/tools/callprobe_parts_tests" \
    --gtest_filter='Jitter/CallprobeBaresipVideoJitter.*' | grep -E '^jitter|OK|FAILED|SKIPPED'
  exit "${PIPESTATUS[0]}"
fi

seconds="${1:-6}"
if [[ -z "${CALLPROBE:-}" ]]; then
  build_dir="$repo_root/build/release"
  configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
  cmake --build "$build_dir" -j "$jobs" --target callprobe >/dev/null
  CALLPROBE="$build_dir/tools/callprobe"
fi
data="$repo_root/core/testsupport/data"
scratch="$(mktemp -d /tmp/network-matrix-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

rows=()
for jitter in 0 10 20 40 60; do
  for loss in 0 5 10; do
    args=()
    ((jitter > 0)) && args+=(--jitter "$jitter")
    ((loss > 0)) && args+=(--loss "$loss")
    rows+=("jitter $jitter ms, loss $loss %|${args[*]}")
  done
done
rows+=("bursts 5 %|--loss 5 --loss-bursts")
rows+=("bursts 10 %|--loss 10 --loss-bursts")
rows+=("wifi trace|--net-trace $data/wifi.trace")
rows+=("congested uplink trace|--net-trace $data/congested-uplink.trace")

index=0
for row in "${rows[@]}"; do
  name="${row%%|*}"
  read -r -a args <<<"${row#*|}"
  index=$((index + 1))
  home="$scratch/home-$index"
  mkdir -p "$home"
  # Each call in a data folder of its own, so that the rows share no calls log.
  HOME="$home" "$CALLPROBE" --seconds "$seconds" --wav "$scratch/$index.wav" "${args[@]}" \
    >"$scratch/$index.txt" 2>&1 || true
  printf '%s\n' "$name" >"$scratch/$index.name"
done

python3 - "$scratch" "$index" <<'EOF'
import re, struct, sys, wave

folder, count = sys.argv[1], int(sys.argv[2])

def longest_silence_ms(path):
    # Runs of exact zeros after the first loud sample + 500 ms, up to the end
    # of the last loud sample (the call's own start and end are not gaps).
    try:
        w = wave.open(path)
    except (OSError, wave.Error):
        return None
    rate, n = w.getframerate(), w.getnframes()
    x = struct.unpack('<%dh' % n, w.readframes(n))
    first = next((i for i, v in enumerate(x) if abs(v) >= 3277), None)
    last = next((n - 1 - i for i, v in enumerate(reversed(x)) if abs(v) >= 3277), None)
    if first is None:
        return None
    longest, run = 0, 0
    for v in x[first + rate // 2:last]:
        run = run + 1 if v == 0 else 0
        longest = max(longest, run)
    return longest * 1000.0 / rate

def figure(pattern, text, default='-'):
    m = re.search(pattern, text, re.M)
    return m.group(1) if m else default

print('%-26s %7s %7s %6s %6s %17s %6s %5s %6s %8s  %s' % (
    'setting', 'SNR dB', 'silence', 'conc.', 'never', 'video sent/dec', 'dec %', 'FUs',
    'v.loss', 'A/V ms', 'verdict'))
for i in range(1, count + 1):
    text = open('%s/%d.txt' % (folder, i), errors='replace').read()
    name = open('%s/%d.name' % (folder, i)).read().strip()
    snr = figure(r'^alice\s+codec .* SNR (-?[0-9.]+) dB', text)
    concealed = figure(r'^alice\s+audio path: .*; ([0-9]+) frames concealed', text)
    never = figure(r'^alice\s+audio path: .*; ([0-9.]+%) never arrived', text)
    sent = figure(r'^alice\s+video rates: .*pictures sent ([0-9.]+) per second', text)
    decoded = figure(r'^alice\s+video rates: .*pictures decoded ([0-9.]+) per second', text)
    share = '-'
    if sent not in ('-', '0.0') and decoded != '-':
        share = '%.0f' % (100.0 * float(decoded) / float(sent))
    updates = figure(r'^alice\s+video H\w+ pt .*fast updates asked ([0-9]+)', text)
    losses = re.findall(r'^alice\s+stats video rx .*?lost [0-9]+ \(([0-9.]+) %\)', text, re.M)
    offset = figure(r'^alice\s+audio-video offset ([+-][0-9]+) ms', text)
    silence = longest_silence_ms('%s/%d.wav' % (folder, i))
    verdict = text.strip().splitlines()[-1] if text.strip() else 'no output'
    print('%-26s %7s %7s %6s %6s %17s %6s %5s %6s %8s  %s' % (
        name, snr, '-' if silence is None else '%.0f ms' % silence, concealed, never,
        '%s / %s' % (sent, decoded), share, updates, (losses[-1] + '%') if losses else '-',
        offset, verdict[:60]))
EOF
