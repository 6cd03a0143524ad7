#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Playout delay against late loss for three jitter buffers fed the same
// packets: the adaptive jitter-buffer engine (set up as the audio codec
// layer's NetEQ jitter class sets it up), the FIFO AudioJitterBuffer held at
// a fixed delay, and speexdsp's adaptive jitter buffer (jitter_buffer_*).
// A stream of 20 ms packets of 16-bit speech at 8 kHz is sent every 20 ms;
// a trace gives each packet's network delay; the player pulls 10 ms every
// 10 ms from the first arrival on. For each buffer: the mean playout delay
// (time of play minus time of sending of the audio played, from the second
// second on) and the share of the played audio that was late or missing:
// concealed by the engine, missing in speexdsp's get, and for the FIFO not
// delivered, dropped (overflow, delay cut back) or played after a later
// packet (it plays in arrival order).
namespace jitter_delay {

constexpr int kPacketMs = 20;

enum class TraceKind {
    Constant,    // every packet 40 ms
    Gaussian,    // 60 ms + N(0, 20 ms), not below 0: packets reorder
    Spikes,      // 30 ms +- 5, and every 5 s a 300 ms spike draining at line rate
    Reordering,  // 40 ms, and one packet in ten 30..60 ms later still
};

const char* traceName(TraceKind kind);

// The network delay (ms) of each of packets packets, from a generator seeded
// with seed.
std::vector<double> makeTrace(TraceKind kind, int packets, unsigned seed);

struct Point {
    double meanDelayMs = 0;
    double lateShare = 0;  // 0..1
};

Point runEngine(const std::vector<double>& trace);
// The FIFO at a fixed delay, set up as the audio line sets it up (target,
// too-big and recovery thresholds at delayMs, not adaptive).
Point runFifo(const std::vector<double>& trace, int delayMs);
Point runSpeex(const std::vector<double>& trace);

// The delay the FIFO's curve (points sorted by late share, equal shares by
// delay) has at the given late share, interpolated linearly; a share below
// the curve's lowest gives the least delay of its points with the lowest
// share, one above its highest that of its last point.
double fifoDelayAt(const std::vector<Point>& fifoCurve, double lateShare);

// The FIFO point, if any, that beats point on both counts: less delay (by
// more than toleranceMs) and no more late audio. A point no FIFO setting
// beats lies on or below the FIFO's curve, also where that curve does not
// reach its late share. Null when there is none.
const Point* dominatingFifoPoint(const std::vector<Point>& fifoCurve, const Point& point,
                                 double toleranceMs);

}  // namespace jitter_delay
