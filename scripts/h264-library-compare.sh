#!/usr/bin/env bash
# The H.264 encoder library comparison, run by hand (not part of CI): the
# layer of platform/umc_h264 over openh264 and over x264, each in its
# real-time setting (openh264's real-time camera usage with bit-rate control;
# x264's veryfast preset with zerolatency), Baseline, one reference picture,
# 1250-byte slices.
#
#   scripts/h264-library-compare.sh [frames]     (default 90 frames, 3 s)
#
# It builds bench/h264_library_bench with -DUNI_H264_X264=ON in build/h264cmp
# (Release), makes the test sequences with FFmpeg's generated sources at
# 1280x720 and 640x360, 30 frames a second (a mandelbrot zoom, testsrc2, a
# slow pan over a large noise-textured still, scrolling text for screen
# content; nothing is downloaded), runs the benchmark (JSON in
# build/h264cmp/h264-library.json) and prints per sequence and size: Y-PSNR
# and real bit rate of every run, the BD-rate of x264 against openh264 (the
# Bjontegaard delta: log rate over PSNR, interpolated piecewise linearly and
# averaged over the common PSNR range; negative: x264 needs fewer bits), the speed at equal
# PSNR at 1 and 4 threads, NAL sizes, skips, CPU steadiness, and the call
# suitability figures (rate accuracy, intra request to IDR, the first
# picture after a size change, skips at a low rate).
#
# Licences, beside the figures: x264 is GPL-2 (Debian's libavcodec, which the
# core already links, itself depends on libx264); openh264 is BSD-2.
set -euo pipefail
source "$(dirname "$0")/common.sh"

frames="${1:-90}"
build_dir="${H264_COMPARE_BUILD:-$repo_root/build/h264cmp}"
configure "$build_dir" -DCMAKE_BUILD_TYPE=Release -DUNI_BUILD_TESTS=OFF -DUNI_BUILD_BENCH=ON -DUNI_H264_X264=ON
cmake --build "$build_dir" -j "${JOBS:-3}" --target h264_library_bench

seq_dir="$build_dir/sequences-$frames"
mkdir -p "$seq_dir"
make_sequence() {  # name size ffmpeg-input-and-filter...
  local name="$1" size="$2"; shift 2
  local out="$seq_dir/$name-$size.yuv"
  [ -s "$out" ] && return 0
  ffmpeg -hide_banner -loglevel error -y "$@" -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$out"
}
still="$seq_dir/still.png"
if [ ! -s "$still" ]; then
  # A large still with structure and fine noise: grid, blurred blocks, grain.
  ffmpeg -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc2=size=3200x1800:rate=1,noise=alls=24:allf=u,gblur=sigma=0.8,drawgrid=w=64:h=64:t=2:c=white@0.5" \
    -frames:v 1 "$still"
fi
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
for size in 1280x720 640x360; do
  w="${size%x*}"; h="${size#*x}"
  make_sequence mandelbrot "$size" -f lavfi -i "mandelbrot=size=$size:rate=30"
  make_sequence testsrc2 "$size" -f lavfi -i "testsrc2=size=$size:rate=30"
  make_sequence pan "$size" -loop 1 -framerate 30 -i "$still" \
    -vf "crop=1600:900:x='40+n*3':y='20+n*1.5',scale=$w:$h:flags=bicubic"
  make_sequence text "$size" -f lavfi -i "color=c=white:size=$size:rate=30" \
    -vf "drawtext=fontfile=$font:fontsize=$((h / 24)):fontcolor=black:line_spacing=6:x=20:y='10-n':textfile=$repo_root/README.md"
done

json="$build_dir/h264-library.json"
H264_BENCH_SEQUENCES="$seq_dir" "$build_dir/bench/h264_library_bench" \
  --benchmark_format=console --benchmark_out="$json" --benchmark_out_format=json

python3 - "$json" <<'PY'
import json, math, sys
from collections import defaultdict

runs = json.load(open(sys.argv[1]))["benchmarks"]
code = defaultdict(list)    # (seq, size, threads) -> {lib: [(kbps, psnr, fps, ...)]}
rows = defaultdict(lambda: defaultdict(list))
calls = []
for r in runs:
    parts = r["name"].split("/")
    if parts[0] == "code":
        _, lib, seq, size, rate, threads = parts[:6]
        rows[(seq, size, threads)][lib].append(r)
    elif parts[0] == "calls":
        calls.append(r)

def bd_rate(ref, test):
    # Bjontegaard delta rate of test against ref, in percent: the mean
    # difference of log rate over the PSNR range both curves cover, each
    # curve interpolated piecewise linearly in log rate (steadier than the
    # cubic fit with four points whose PSNR need not rise with the rate).
    def curve(points):
        pts = sorted((p, math.log10(r)) for r, p in points)
        return [pt for i, pt in enumerate(pts) if i == 0 or pt[0] > pts[i - 1][0]]
    cr, ct = curve(ref), curve(test)
    if len(cr) < 2 or len(ct) < 2:
        return None
    lo, hi = max(cr[0][0], ct[0][0]), min(cr[-1][0], ct[-1][0])
    if hi <= lo:
        return None
    def at(c, p):
        for (p0, v0), (p1, v1) in zip(c, c[1:]):
            if p0 <= p <= p1:
                return v0 + (v1 - v0) * (p - p0) / (p1 - p0)
        return c[-1][1]
    steps = 200
    diff = sum(at(ct, lo + (hi - lo) * (i + 0.5) / steps) - at(cr, lo + (hi - lo) * (i + 0.5) / steps)
               for i in range(steps)) / steps
    return (10 ** diff - 1) * 100

def at_psnr(points, psnr):
    # Linear interpolation of the value at a PSNR, points (psnr, value).
    pts = sorted(points)
    for (p0, v0), (p1, v1) in zip(pts, pts[1:]):
        if p0 <= psnr <= p1 and p1 > p0:
            return v0 + (v1 - v0) * (psnr - p0) / (p1 - p0)
    return None

print("\n== Rate, quality, speed (per run: target kbit/s -> real kbit/s, Y-PSNR dB, frames/s; NAL max bytes, >1250, frames skipped on the layer's advice, CPU per frame: cv, max/median) ==")
summary = []
for key in sorted(rows):
    seq, size, threads = key
    print(f"\n{seq} {size} {threads}:")
    curves = {}
    for lib in sorted(rows[key]):
        pts = []
        for r in sorted(rows[key][lib], key=lambda r: r["kbps"]):
            target = r["name"].split("/")[4]
            print(f"  {lib:9s} {target:>6s} -> {r['kbps']:7.0f} kbit/s {r['psnr_y']:6.2f} dB {r['fps']:7.1f} fps"
                  f"  nal {int(r['max_nal'])} >1250 {int(r['nal_over_1250'])} skip {int(r['skipped'])}"
                  f" cpu cv {r['cpu_cv']:.2f} max/med {r['cpu_max_med']:.1f}")
            pts.append(r)
        curves[lib] = pts
    if "openh264" in curves and "x264" in curves:
        ref = [(r["kbps"], r["psnr_y"]) for r in curves["openh264"]]
        test = [(r["kbps"], r["psnr_y"]) for r in curves["x264"]]
        bd = bd_rate(ref, test)
        pr = [p for _, p in ref]; pt = [p for _, p in test]
        mid = (max(min(pr), min(pt)) + min(max(pr), max(pt))) / 2
        fo = at_psnr([(r["psnr_y"], r["fps"]) for r in curves["openh264"]], mid)
        fx = at_psnr([(r["psnr_y"], r["fps"]) for r in curves["x264"]], mid)
        ratio = fo / fx if fo and fx else None
        bd_text = f"{bd:+.1f} %" if bd is not None else "n/a (curves do not overlap)"
        sp_text = (f"openh264 {fo:.0f} fps, x264 {fx:.0f} fps at {mid:.2f} dB: openh264 {ratio:.2f}x"
                   if ratio else "n/a")
        print(f"  BD-rate x264 vs openh264: {bd_text}; speed at equal PSNR: {sp_text}")
        summary.append((seq, size, threads, bd, ratio))

print("\n== Summary: BD-rate of x264 against openh264 (negative: x264 needs fewer bits), openh264's speed over x264's at equal PSNR ==")
for seq, size, threads, bd, ratio in summary:
    print(f"  {seq:10s} {size:9s} {threads}: BD-rate {('%+.1f %%' % bd) if bd is not None else 'n/a':>9s}, "
          f"speed ratio {('%.2fx' % ratio) if ratio else 'n/a'}")

print("\n== Suitability for calls ==")
for r in calls:
    print(f"  {r['name'].split('/iterations')[0]}: rate error per second {r['rate_err_pct']:.1f} % "
          f"(after a drop to a third {r['rate_err_after_drop_pct']:.1f} %), pictures between an intra request and the IDR "
          f"{int(r['idr_delay_pictures'])}, first picture after a size change type "
          f"{int(r['resize_first_type'])} ({r['resize_first_kbit']:.0f} kbit), skips at a tenth of the rate "
          f"{int(r['low_rate_skips_of_120'])} of 120")
print("\nLicences: x264 GPL-2 (Debian's libavcodec, which the core links, depends on libx264); openh264 BSD-2.")
PY
