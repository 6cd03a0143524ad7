#!/usr/bin/python3
"""Writes the reference magnitude responses of the echo canceller's receive
parametric equaliser: core/echocanceller/tests/support/ParamEQReference.h.

Each case is one biquad designed here in double precision from the textbook
second-order formulas (low and high pass, band pass, notch, peaking band, low
and high shelf at 48000 Hz), and its magnitude is taken with SciPy's
scipy.signal.freqz at fixed frequencies. The engine's own design (single
precision, its own coefficient form and filtering loop) must match within
0.1 dB; core/echocanceller/tests/ParamEQ_test.cpp measures it from the impulse
response of the running filter.

Run by hand (Debian's python3-numpy and python3-scipy):
  scripts/peq-reference.py [output.h]
"""
import math
import sys

import numpy as np
from scipy.signal import freqz

FS = 48000.0
FREQS = [20, 50, 100, 200, 300, 500, 700, 1000, 1500, 2000, 3000, 4000, 6000, 8000, 10000, 12000, 16000, 20000, 23000]

# (stage, type, f, Q, gain dB); type 0 unit gain .. 7 high shelf
CASES = [
    (0, 1, 1000.0, 0.707, 6.0),
    (1, 1, 300.0, 2.0, -3.0),
    (2, 2, 200.0, 0.707, 0.0),
    (3, 2, 4000.0, 5.0, 3.0),
    (0, 3, 1000.0, 1.0, 0.0),
    (1, 3, 6000.0, 8.0, 10.0),
    (2, 4, 1000.0, 4.0, 0.0),
    (3, 4, 50.0, 10.0, -6.0),
    (0, 5, 2000.0, 1.5, 9.0),
    (1, 5, 500.0, 0.5, -12.0),
    (2, 6, 300.0, 0.8, 6.0),
    (3, 6, 100.0, 0.707, -40.0),
    (0, 7, 1600.0, 0.8, -3.0),
    (1, 7, 8000.0, 2.0, 20.0),
]


def design(kind, f, q, gain):
    w0 = 2.0 * math.pi * f / FS
    cs, sn = math.cos(w0), math.sin(w0)
    alpha = sn / (2.0 * q)
    g = 10.0 ** (gain / 20.0)
    a = 10.0 ** (gain / 40.0)
    beta = 2.0 * math.sqrt(a) * alpha
    if kind == 1:
        b = [g * (1 - cs) / 2, g * (1 - cs), g * (1 - cs) / 2]
        den = [1 + alpha, -2 * cs, 1 - alpha]
    elif kind == 2:
        b = [g * (1 + cs) / 2, -g * (1 + cs), g * (1 + cs) / 2]
        den = [1 + alpha, -2 * cs, 1 - alpha]
    elif kind == 3:
        b = [g * alpha, 0.0, -g * alpha]
        den = [1 + alpha, -2 * cs, 1 - alpha]
    elif kind == 4:
        b = [g, -2 * g * cs, g]
        den = [1 + alpha, -2 * cs, 1 - alpha]
    elif kind == 5:
        b = [1 + alpha * a, -2 * cs, 1 - alpha * a]
        den = [1 + alpha / a, -2 * cs, 1 - alpha / a]
    elif kind == 6:
        b = [a * ((a + 1) - (a - 1) * cs + beta), 2 * a * ((a - 1) - (a + 1) * cs), a * ((a + 1) - (a - 1) * cs - beta)]
        den = [(a + 1) + (a - 1) * cs + beta, -2 * ((a - 1) + (a + 1) * cs), (a + 1) + (a - 1) * cs - beta]
    elif kind == 7:
        b = [a * ((a + 1) + (a - 1) * cs + beta), -2 * a * ((a - 1) + (a + 1) * cs), a * ((a + 1) + (a - 1) * cs - beta)]
        den = [(a + 1) - (a - 1) * cs + beta, 2 * ((a - 1) - (a + 1) * cs), (a + 1) - (a - 1) * cs - beta]
    else:
        b, den = [1.0, 0.0, 0.0], [1.0, 0.0, 0.0]
    return b, den


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "core/echocanceller/tests/support/ParamEQReference.h"
    lines = [
        "#pragma once",
        "",
        "// Written by scripts/peq-reference.py (SciPy freqz of independently designed",
        "// biquads); do not edit by hand.",
        "",
        "namespace peqref {",
        "",
        f"constexpr int kFrequencyCount = {len(FREQS)};",
        "constexpr double kFrequencies[kFrequencyCount] = {" + ", ".join(f"{f:.1f}" for f in FREQS) + "};",
        "",
        "struct Case {",
        "    int stage;",
        "    int type;",
        "    float f;",
        "    float Q;",
        "    float gain_dB;",
        "    double magnitude_dB[kFrequencyCount];",
        "};",
        "",
        "constexpr Case kCases[] = {",
    ]
    for stage, kind, f, q, gain in CASES:
        b, den = design(kind, f, q, gain)
        _, h = freqz(b, den, worN=np.array(FREQS, dtype=float), fs=FS)
        mags = 20.0 * np.log10(np.maximum(np.abs(h), 1e-12))
        values = ", ".join(f"{m:.6f}" for m in mags)
        lines.append(f"    {{{stage}, {kind}, {f}f, {q}f, {gain}f, {{{values}}}}},")
    lines += ["};", "", "}  // namespace peqref", ""]
    with open(out, "w") as handle:
        handle.write("\n".join(lines))


if __name__ == "__main__":
    main()
