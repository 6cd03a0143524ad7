#pragma once

// What the network emulator (UdpLossRelay) does to each packet of one
// direction: whether it is lost and how long it is held back. The draws
// depend on the seed and the packet's place in the stream only, so a run
// repeats itself, and the delays and the losses draw from streams of their
// own: changing the delay leaves the pattern of losses as it was.
//
// Delay: none, uniform or normal, each given by its mean and its standard
// deviation; a uniform delay spans mean +- deviation * sqrt(3). A draw below
// zero is taken as zero (keep the mean at least three deviations for a
// normal delay that is not cut). Packets held back independently overtake
// each other unless keepOrder is set: then a packet never leaves before the
// one ahead of it.
//
// Loss: none, random (each packet lost with lossRate) or in bursts by the
// Gilbert-Elliott model: a chain of two states, good and bad, stepped once
// per packet; from good it moves to bad with probability p, from bad back to
// good with probability r, and a packet is lost with lossInGood in the good
// state and lossInBad in the bad one (in the Gilbert-Elliott papers: 1 - k
// and 1 - h; Linux netem's "gemodel p r 1-h 1-k"). Mean loss:
// (p * lossInBad + r * lossInGood) / (p + r); with lossInBad 1 and
// lossInGood 0, bursts last 1 / r packets on average.
//
// Trace: a recorded or generated fate per packet (NetTrace.h) replaces
// both; it starts over when it runs out.
//
// Threads: one model belongs to one thread (the relay's).

#include <cstdint>
#include <memory>

#include "testbed/NetTrace.h"

namespace netem {

enum class DelayShape { NONE, UNIFORM, NORMAL };
enum class LossShape { NONE, RANDOM, GILBERT_ELLIOTT };

const char* delayShapeName(DelayShape shape);
const char* lossShapeName(LossShape shape);

struct GilbertElliott {
    double p = 0.0;           // good -> bad, per packet
    double r = 1.0;           // bad -> good, per packet
    double lossInGood = 0.0;  // 1 - k
    double lossInBad = 1.0;   // 1 - h

    // The share of packets lost in the long run.
    double meanLoss() const;
};

struct NetworkSettings {
    DelayShape delayShape = DelayShape::NONE;
    double delayMeanMs = 0.0;
    double delayDeviationMs = 0.0;
    bool keepOrder = false;
    LossShape lossShape = LossShape::NONE;
    double lossRate = 0.0;  // RANDOM: 0 .. 1
    GilbertElliott bursts;  // GILBERT_ELLIOTT
    // When set, the trace decides every packet's fate.
    std::shared_ptr<const NetTrace> trace;

    // Settings that leave every packet as it is.
    bool passesAll() const;
    // The longest a packet can be held back, in microseconds (a normal
    // delay: mean + 5 deviations), so that a sender knows how long to wait
    // for its last packets.
    int64_t longestHoldUs() const;

    static NetworkSettings normalJitter(double deviationMs, double meanMs);
    static NetworkSettings uniformJitter(double minMs, double maxMs);
    static NetworkSettings randomLoss(double rate);
    static NetworkSettings burstLoss(const GilbertElliott& bursts);
    static NetworkSettings replay(std::shared_ptr<const NetTrace> trace);
};

// A generator that repeats across platforms and library versions
// (splitmix64), unlike the standard library's distributions.
class SeededDraws {
public:
    explicit SeededDraws(uint64_t seed) : state_(seed) {}
    uint64_t nextBits();
    // Uniform in [0, 1).
    double uniform();
    // Standard normal (Box-Muller).
    double normal();

private:
    uint64_t state_;
    bool spare_ = false;
    double spareValue_ = 0.0;
};

struct PacketFate {
    bool lost = false;
    int64_t delayUs = 0;
};

class NetworkModel {
public:
    explicit NetworkModel(uint64_t seed);

    // Takes new settings from the next packet on; the draws go on where
    // they were (a trace starts from its beginning when it is new).
    void configure(const NetworkSettings& settings);
    const NetworkSettings& settings() const { return settings_; }
    // The next packet's fate.
    PacketFate next();

private:
    bool nextLost();
    int64_t nextDelayUs();

    NetworkSettings settings_;
    SeededDraws delayDraws_;
    SeededDraws lossDraws_;
    bool bad_ = false;  // Gilbert-Elliott state
    size_t traceStep_ = 0;
};

}  // namespace netem
