#!/usr/bin/python3
"""Writes the network traces the emulator (core/testbed/UdpLossRelay)
replays: core/testsupport/data/wifi.trace and congested-uplink.trace.

Each trace is one line per packet (a delay in milliseconds, or "lost"; the
format is described in core/testbed/NetTrace.h), 3000 packets of a
stream sent every 20 ms (an audio stream's 50 packets a second: one minute).
The emulator replays a trace packet by packet, whatever the stream's rate.
Both are generated, not recorded, from published figures named below with
every parameter; a fixed seed makes the files the same on every run.

Wi-Fi-like: the Wi-Fi hop latency measured on a campus network of 47,000
devices by K. Sui, M. Zhou, D. Liu, M. Ma, D. Pei, Y. Zhao, Z. Li and
T. Moscibroda, "Characterizing and Improving WiFi Latency in Large-Scale
Operational Networks", ACM MobiSys 2016: a long-tailed distribution whose
median is as low as 3 ms, whose 90th percentile is about 20 ms and whose
99th about 250 ms. The trace's delays follow those three quantiles (the
logarithm of the delay interpolated linearly between them, from 1 ms at the
bottom to 400 ms at the top), taken one way. Latency on Wi-Fi comes in
episodes (contention, retries, rate changes): successive packets draw their
quantile through a Gaussian first-order autoregression with correlation 0.8
per packet, which keeps the distribution and makes an episode last about
five packets (100 ms). Losses are not in the paper: residual losses after
the link's own retries are drawn by a Gilbert-Elliott chain with p = 0.004
and r = 0.5 (a mean loss of 0.8 %, in bursts of 2 packets on average), our
choice.

Congested uplink: a home uplink whose drop-tail buffer a bulk upload fills
(bufferbloat). The figures are M. Kasberg's measurement, "Bufferbloat?",
21 June 2017 (mikekasberg.com): a ping of 12 ms idle rose to 330 ms while a
speed test uploaded. The trace: a one-way base delay of 6 ms (half the idle
round trip); from 3 s to 57 s an upload by one TCP flow on a 5 Mbit/s
uplink fills the queue in slow start (the queue's delay doubling every
round trip) up to the buffer's 318 ms (330 - 12), then follows the flow's
additive increase of one 1500-byte segment (2.4 ms of queue) per round trip;
when the buffer is full, the drop-tail queue drops each of our packets with
probability 0.5 for one round trip, then the flow halves its window and the
queue falls to half within one round trip. Each packet also waits 0 to
2.4 ms uniform behind the segment being sent. The link rate and the
flow's behaviour (one Reno flow) are our choices; the delays they give match
the measured idle and loaded figures.

Run by hand (the standard library only):
  scripts/gen-net-traces.py [output folder]
"""
import math
import os
import random
import sys

SEED = 20240611
PACKETS = 3000
INTERVAL_MS = 20.0


def normal_cdf(z):
    return 0.5 * (1.0 + math.erf(z / math.sqrt(2.0)))


def gauss(rng):
    # Box-Muller on the generator's uniform draws: the same on every Python.
    u1 = 1.0 - rng.random()
    u2 = rng.random()
    return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


# (quantile, delay ms): the measured median, 90th and 99th percentiles
# between the ends we chose.
WIFI_QUANTILES = [(0.0, 1.0), (0.5, 3.0), (0.9, 20.0), (0.99, 250.0), (1.0, 400.0)]
WIFI_CORRELATION = 0.8
WIFI_GE_P = 0.004
WIFI_GE_R = 0.5


def wifi_delay(quantile):
    for (q0, d0), (q1, d1) in zip(WIFI_QUANTILES, WIFI_QUANTILES[1:]):
        if quantile <= q1:
            share = (quantile - q0) / (q1 - q0)
            return math.exp(math.log(d0) + share * (math.log(d1) - math.log(d0)))
    return WIFI_QUANTILES[-1][1]


def wifi_trace(rng):
    lines = []
    z = gauss(rng)
    bad = False
    for _ in range(PACKETS):
        z = WIFI_CORRELATION * z + math.sqrt(1.0 - WIFI_CORRELATION ** 2) * gauss(rng)
        delay = wifi_delay(normal_cdf(z))
        if bad:
            bad = rng.random() >= WIFI_GE_R
        else:
            bad = rng.random() < WIFI_GE_P
        lines.append("lost" if bad else "%.3f" % delay)
    return lines


UPLINK_BASE_MS = 6.0
UPLINK_BUFFER_MS = 318.0
UPLINK_SEGMENT_MS = 2.4  # 1500 bytes at 5 Mbit/s
UPLINK_START_S = 3.0
UPLINK_END_S = 57.0
UPLINK_SLOW_START_QUEUE_MS = 5.0  # the queue when slow start begins to show
UPLINK_OVERFLOW_LOSS = 0.5


def uplink_trace(rng):
    lines = []
    queue = 0.0  # ms of queue ahead of our packet
    phase = "idle"
    phase_left = 0.0  # ms left of an overflow or of a halving
    for index in range(PACKETS):
        now_s = index * INTERVAL_MS / 1000.0
        rtt = 2.0 * UPLINK_BASE_MS + queue
        lost = False
        if phase == "idle" and UPLINK_START_S <= now_s < UPLINK_END_S:
            phase, queue = "slow-start", UPLINK_SLOW_START_QUEUE_MS
        elif phase != "idle" and now_s >= UPLINK_END_S:
            phase = "drain"
        if phase == "slow-start":
            queue = min(UPLINK_BUFFER_MS, queue * 2.0 ** (INTERVAL_MS / rtt))
            if queue >= UPLINK_BUFFER_MS:
                phase, phase_left = "overflow", rtt
        elif phase == "increase":
            queue = min(UPLINK_BUFFER_MS, queue + UPLINK_SEGMENT_MS * INTERVAL_MS / rtt)
            if queue >= UPLINK_BUFFER_MS:
                phase, phase_left = "overflow", rtt
        elif phase == "overflow":
            lost = rng.random() < UPLINK_OVERFLOW_LOSS
            phase_left -= INTERVAL_MS
            if phase_left <= 0:
                phase, phase_left = "halving", rtt
        elif phase == "halving":
            # The flow sends nothing new while half its window drains.
            queue = max(UPLINK_BUFFER_MS / 2.0, queue - (UPLINK_BUFFER_MS / 2.0) * INTERVAL_MS / phase_left)
            phase_left -= INTERVAL_MS
            if phase_left <= 0 or queue <= UPLINK_BUFFER_MS / 2.0:
                phase = "increase"
        elif phase == "drain":
            queue = max(0.0, queue - INTERVAL_MS)
        service = rng.random() * UPLINK_SEGMENT_MS if phase != "idle" and queue > 0 else 0.0
        lines.append("lost" if lost else "%.3f" % (UPLINK_BASE_MS + queue + service))
    return lines


def header(name, description):
    return [
        "# " + name + ": " + description,
        "# Generated by scripts/gen-net-traces.py (seed %d): its comment names the" % SEED,
        "# published figures and every parameter. One line per packet of a stream",
        "# sent every %.0f ms: the delay in ms, or \"lost\" (core/testbed/NetTrace.h)." % INTERVAL_MS,
    ]


def write(path, lines):
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "core", "testsupport", "data")
    rng = random.Random(SEED)
    write(os.path.join(folder, "wifi.trace"),
          header("wifi.trace", "Wi-Fi hop latency after Sui et al., MobiSys 2016") + wifi_trace(rng))
    write(os.path.join(folder, "congested-uplink.trace"),
          header("congested-uplink.trace", "a bulk upload filling a 318 ms drop-tail uplink buffer")
          + uplink_trace(rng))


if __name__ == "__main__":
    main()
