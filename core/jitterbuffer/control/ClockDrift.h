#pragma once

// Clock drift between the sender's media clock and our arrival clock, for
// the network statistics' skew. Over a stream, arrival time minus RTP
// timestamp (the transit time) is a constant one-way delay, plus a drift
// that grows linearly when the two clocks run at different rates, plus
// queueing and scheduling delay that is never negative. The drift is
// therefore the slope of the transit time's lower envelope: of each window
// of timestamps the lowest transit is kept, and the slope is that of the
// lower convex hull's edge above the points' mean position, the line below
// every point that lies closest to all of them on average: one-sided
// delays make the lowest points the ones to trust.
//
// Both times are in samples of the stream's rate; late and reordered
// packets only add points above the envelope.
//
// Arrival times come in whole milliseconds, and the lowest transit of a
// loaded machine wanders by about as much: a step of one millisecond over a
// few seconds would read as hundreds of ppm. The estimate's error also falls
// with the square of the time it spans and grows with the jitter (the spread
// of the transit within a window, its median over the windows). It is given
// once the points span kDriftMinSpanMs (a millisecond is then 100 ppm) and
// sqrt(kDriftSpanSquaredPerJitterMs x spread) seconds, which keeps it within
// 200 ppm 19 times in 20 under uniform jitter of 0 to 100 ms (13 s at 60 ms). The estimate keeps
// its own record: the engine's instance block has no room for it, and the engine's own figure
// (WebRtcNetEQ_AverageIAT) stays what it is.

#include <cstdint>

// The lowest transit time of each window of kDriftWindowMs of timestamps,
// the last kDriftPoints windows kept in a ring (a minute). Positions and
// transits are samples relative to the first packet. Caller-owned, like the
// engine's records; zeroed by JbDriftReset.
constexpr int kDriftPoints = 300;
constexpr int kDriftWindowMs = 200;
constexpr int kDriftMinSpanMs = 10000;
constexpr double kDriftSpanSquaredPerJitterMs = 3.6;  // s^2 per ms of spread
struct ClockDriftInst {
    int16_t started;
    uint32_t lastTs;
    uint32_t lastArrival;
    int64_t position;  // timestamp of the last packet, unwrapped
    int64_t arrival;   // its arrival, unwrapped
    int16_t windowOpen;
    int64_t windowIndex;
    int64_t windowPosition;  // the open window's lowest point
    int64_t windowTransit;
    int64_t windowHighest;  // the open window's highest transit
    int16_t count;
    int16_t head;  // the oldest point
    int64_t positions[kDriftPoints];
    int64_t transits[kDriftPoints];
    int32_t spreads[kDriftPoints];  // highest minus lowest transit of each window
};

void JbDriftReset(ClockDriftInst* inst);
// One packet's RTP timestamp and arrival time (samples).
void JbDriftUpdate(ClockDriftInst* inst, uint32_t timestamp, uint32_t arrivalTime, int sampleRate);
// Parts per million by which the sender's clock runs slow against ours
// (positive: packets arrive ever later against their timestamps), into
// *ppm; 1 once the points span enough time for the jitter they show, else 0
// (and *ppm 0).
int JbDriftEstimate(const ClockDriftInst* inst, int sampleRate, int32_t* ppm);
