/*
 * Decides for each packet in turn whether it is lost and how long it is held, either by replaying
 * a trace or by drawing from seeded random streams. The factories of NetworkSettings describe the
 * conditions, configure() puts them in force, and next() gives one fate per packet. Losses and
 * delays come from separate streams, so changing the loss settings leaves the sequence of delays
 * as it was. The same seed, settings and order of calls give the same fates.
 */
#include "testbed/NetworkModel.h"

#include <algorithm>
#include <cmath>

namespace netem {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kTwoPi = 6.283185307179586;
// A normal delay's longest hold, in deviations above the mean.
constexpr double kNormalTailDeviations = 5.0;
// The loss stream starts from the seed made different, so that its draws
// do not repeat the delay stream's.
constexpr uint64_t kLossSeedMix = 0x9E3779B97F4A7C15ull;

int64_t microseconds(double ms) {
    // A negative delay becomes 0, since a packet cannot leave before it came; 12.5 ms becomes
    // 12500.
    return static_cast<int64_t>(std::llround(std::max(0.0, ms) * 1000.0));
}

}  // namespace

const char* delayShapeName(DelayShape shape) {
    switch (shape) {
        case DelayShape::NONE:
            return "none";
        case DelayShape::UNIFORM:
            return "uniform";
        case DelayShape::NORMAL:
            return "normal";
    }
    return "?";
}

const char* lossShapeName(LossShape shape) {
    switch (shape) {
        case LossShape::NONE:
            return "none";
        case LossShape::RANDOM:
            return "random";
        case LossShape::GILBERT_ELLIOTT:
            return "gilbert-elliott";
    }
    return "?";
}

double GilbertElliott::meanLoss() const {
    // With p and r both zero the state never changes, and the division below would be by zero.
    if (p + r <= 0.0) return lossInGood;
    // The chain spends p / (p + r) of its time in the bad state. With p 0.1, r 0.3, lossInBad 1
    // and lossInGood 0 the mean is 0.1 / 0.4 = 0.25.
    return (p * lossInBad + r * lossInGood) / (p + r);
}

bool NetworkSettings::passesAll() const {
    // A trace counts as interference even if it holds nothing back, and so does GILBERT_ELLIOTT
    // whatever its rates.
    return !trace && (delayShape == DelayShape::NONE || delayMeanMs + delayDeviationMs <= 0.0) &&
           (lossShape == LossShape::NONE || (lossShape == LossShape::RANDOM && lossRate <= 0.0));
}

int64_t NetworkSettings::longestHoldUs() const {
    if (trace) return trace->longestDelayUs();
    switch (delayShape) {
        case DelayShape::NONE:
            return 0;
        case DelayShape::UNIFORM:
            // A uniform distribution reaches sqrt(3) deviations to either side of its mean: mean
            // 10 and deviation 2 give 13464 microseconds.
            return microseconds(delayMeanMs + delayDeviationMs * kSqrt3);
        case DelayShape::NORMAL:
            // nextDelayUs() does not cut its draws at this point; roughly three in ten million lie
            // beyond it.
            return microseconds(delayMeanMs + delayDeviationMs * kNormalTailDeviations);
    }
    return 0;
}

NetworkSettings NetworkSettings::normalJitter(double deviationMs, double meanMs) {
    NetworkSettings settings;
    settings.delayShape = DelayShape::NORMAL;
    settings.delayMeanMs = meanMs;
    settings.delayDeviationMs = deviationMs;
    return settings;
}

NetworkSettings NetworkSettings::uniformJitter(double minMs, double maxMs) {
    NetworkSettings settings;
    settings.delayShape = DelayShape::UNIFORM;
    settings.delayMeanMs = (minMs + maxMs) / 2.0;
    // The inverse of what nextDelayUs() does: 10 to 30 ms is stored as mean 20 and deviation
    // 5.774, which times sqrt(3) is again 10 to each side.
    settings.delayDeviationMs = (maxMs - minMs) / (2.0 * kSqrt3);
    return settings;
}

NetworkSettings NetworkSettings::randomLoss(double rate) {
    NetworkSettings settings;
    settings.lossShape = LossShape::RANDOM;
    settings.lossRate = rate;
    return settings;
}

NetworkSettings NetworkSettings::burstLoss(const GilbertElliott& bursts) {
    NetworkSettings settings;
    settings.lossShape = LossShape::GILBERT_ELLIOTT;
    settings.bursts = bursts;
    return settings;
}

NetworkSettings NetworkSettings::replay(std::shared_ptr<const NetTrace> trace) {
    NetworkSettings settings;
    settings.trace = std::move(trace);
    return settings;
}

// The SplitMix64 generator: the state only steps by a constant, and the shifts and multiplications
// scramble a copy of it. It relies on unsigned arithmetic wrapping at 64 bits.
uint64_t SeededDraws::nextBits() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double SeededDraws::uniform() {
    // The top 53 bits: every double of [0, 1) a multiple of 2^-53.
    return static_cast<double>(nextBits() >> 11) * 0x1.0p-53;
}

// The Box-Muller method makes two independent normal values from two uniform ones. The second is
// kept for the next call, so every other call takes nothing from the stream.
double SeededDraws::normal() {
    if (spare_) {
        spare_ = false;
        return spareValue_;
    }
    // 1 - u lies in (0, 1]: the logarithm stays finite.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    const double angle = kTwoPi * uniform();
    spareValue_ = radius * std::sin(angle);
    spare_ = true;
    return radius * std::cos(angle);
}

NetworkModel::NetworkModel(uint64_t seed) : delayDraws_(seed), lossDraws_(seed ^ kLossSeedMix) {}

void NetworkModel::configure(const NetworkSettings& settings) {
    // Traces are compared by pointer, not content. The same trace goes on where it was, while
    // another starts at its first step, as the old position could lie past its end. The random
    // streams are not restarted.
    if (settings.trace != settings_.trace) traceStep_ = 0;
    settings_ = settings;
}

PacketFate NetworkModel::next() {
    PacketFate fate;
    // An empty trace falls through to the drawn fates, which also keeps the modulo below from
    // dividing by zero. While a trace is replayed nothing is drawn.
    if (settings_.trace && !settings_.trace->steps.empty()) {
        const TraceStep& step = settings_.trace->steps[traceStep_];
        traceStep_ = (traceStep_ + 1) % settings_.trace->steps.size();
        fate.lost = step.lost;
        fate.delayUs = step.lost ? 0 : step.delayUs;
        return fate;
    }
    fate.lost = nextLost();
    // Drawn for lost packets too: a packet's delay depends on its place in
    // the stream, not on the losses before it.
    fate.delayUs = nextDelayUs();
    if (fate.lost) fate.delayUs = 0;
    return fate;
}

bool NetworkModel::nextLost() {
    switch (settings_.lossShape) {
        case LossShape::NONE:
            return false;
        case LossShape::RANDOM:
            // The draw is below 1 and may be 0, so rate 0 loses no packet and rate 1 loses all.
            return lossDraws_.uniform() < settings_.lossRate;
        case LossShape::GILBERT_ELLIOTT: {
            const GilbertElliott& model = settings_.bursts;
            // The state steps first, then the packet meets it.
            if (bad_) {
                if (lossDraws_.uniform() < model.r) bad_ = false;
            } else if (lossDraws_.uniform() < model.p) {
                bad_ = true;
            }
            // The packet that causes a change of state already meets the new one's loss rate. Each
            // packet takes two draws in either state, so the stream advances evenly.
            return lossDraws_.uniform() < (bad_ ? model.lossInBad : model.lossInGood);
        }
    }
    return false;
}

int64_t NetworkModel::nextDelayUs() {
    const double mean = settings_.delayMeanMs;
    const double deviation = settings_.delayDeviationMs;
    switch (settings_.delayShape) {
        case DelayShape::NONE:
            return 0;
        case DelayShape::UNIFORM:
            // The draw is stretched from 0 .. 1 to -1 .. 1: with mean 20 and deviation 5.774, a
            // draw of 0.25 becomes -0.5 and gives 15 ms.
            return microseconds(mean + deviation * kSqrt3 * (2.0 * delayDraws_.uniform() - 1.0));
        case DelayShape::NORMAL:
            // Draws that fall below zero are held at 0 by microseconds(), so with mean 0 about
            // half the packets are not delayed.
            return microseconds(mean + deviation * delayDraws_.normal());
    }
    return 0;
}

}  // namespace netem
