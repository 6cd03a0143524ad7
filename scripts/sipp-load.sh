#!/usr/bin/env bash
# SIPp's built-in uac scenario against `callprobe --serve` (optimised build):
# 200 calls at 10 calls a second, then 200 at 50 calls a second (or the
# counts and rates given: scripts/sipp-load.sh CALLS RATE...), each call held
# 100 ms. Fails unless every call succeeded at SIPp without a single
# retransmission and callprobe's summary counts every call and ends in PASS.
# callprobe serves as a user starts it (video offered; SIPp's calls carry
# audio only), and its resident memory and peak are printed after each rate.
# The tests run a short version of the same against the test build.
set -euo pipefail
source "$(dirname "$0")/common.sh"

calls="${1:-200}"
shift || true
rates=("$@")
[ ${#rates[@]} -eq 0 ] && rates=(10 50)

command -v sipp >/dev/null || { echo "sipp is missing: run scripts/install-deps.sh" >&2; exit 1; }
build_dir="$repo_root/build/release"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$jobs" --target callprobe

work="$(mktemp -d)"
probe_pid=""
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free UDP port on 127.0.0.1 whose TCP neighbour (callprobe's TLS) is free too.
free_port() {
  python3 - <<'PY'
import socket
for _ in range(100):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    port = u.getsockname()[1]
    ok = port < 65000
    for p in (port, port + 1):
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            t.bind(("127.0.0.1", p))
        except OSError:
            ok = False
        t.close()
    u.close()
    if ok:
        print(port)
        break
PY
}

port="$(free_port)"
# Its calls log goes to the scratch folder, not into the running user's.
XDG_DATA_HOME="$work" "$build_dir/tools/callprobe" --serve --plain --quiet --port "$port" >"$work/serve.log" 2>&1 &
probe_pid=$!
for _ in $(seq 100); do grep -q "until interrupted" "$work/serve.log" 2>/dev/null && break; sleep 0.1; done

status=0
total=0
for rate in "${rates[@]}"; do
  stats="$work/sipp-$rate.csv"
  if ! sipp -sn uac "127.0.0.1:$port" -r "$rate" -m "$calls" -d 100 -i 127.0.0.1 -p "$(free_port)" \
      -mp "$(free_port)" -trace_stat -stf "$stats" -nostdin -timeout 120s -timeout_error >"$work/sipp-$rate.log" 2>&1; then
    status=1
  fi
  read -r ok failed retransmitted < <(python3 - "$stats" <<'PY'
import sys
rows = [l.rstrip("\n").split(";") for l in open(sys.argv[1]) if l.strip()]
head, last = rows[0], rows[-1]
value = lambda name: last[head.index(name)]
print(value("SuccessfulCall(C)"), value("FailedCall(C)"), value("Retransmissions(C)"))
PY
)
  memory="$(awk '/^VmRSS:/ {rss = $2} /^VmHWM:/ {peak = $2} END {print "resident " rss " kB, peak " peak " kB"}' \
    "/proc/$probe_pid/status")"
  echo "$rate calls/s: $ok of $calls calls successful, $failed failed, $retransmitted retransmissions; callprobe $memory"
  [ "$ok" = "$calls" ] && [ "$failed" = 0 ] && [ "$retransmitted" = 0 ] || status=1
  total=$((total + calls))
done

kill -INT "$probe_pid"
wait "$probe_pid" || status=1
probe_pid=""
tail -n 2 "$work/serve.log"
grep -q "served $total calls: $total connected" "$work/serve.log" || status=1
exit $status
