#include "jitterbuffer/control/ClockDrift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPartsPerMillion = 1e6;

// Floor division of a signed position by a positive width.
int64_t driftWindowOf(int64_t position, int64_t width) {
    const int64_t q = position / width;
    return position % width < 0 ? q - 1 : q;
}

void driftPush(ClockDriftInst* inst) {
    const int slot = (inst->head + inst->count) % kDriftPoints;
    inst->positions[slot] = inst->windowPosition;
    inst->transits[slot] = inst->windowTransit;
    inst->spreads[slot] = static_cast<int32_t>(
        std::min<int64_t>(inst->windowHighest - inst->windowTransit, INT32_MAX));
    if (inst->count < kDriftPoints) {
        ++inst->count;
    } else {
        inst->head = static_cast<int16_t>((inst->head + 1) % kDriftPoints);
    }
}

// Cross product of (b - a) and (c - a): not above 0 when b lies on or above
// the line from a to c.
double driftTurn(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

}  // namespace

void JbDriftReset(ClockDriftInst* inst) {
    std::memset(inst, 0, sizeof(*inst));
}

void JbDriftUpdate(ClockDriftInst* inst, uint32_t timestamp, uint32_t arrivalTime, int sampleRate) {
    if (sampleRate <= 0) {
        return;
    }
    if (!inst->started) {
        JbDriftReset(inst);
        inst->started = 1;
    } else {
        // Signed 32-bit steps unwrap both clocks (and let late packets step back).
        inst->position += static_cast<int32_t>(timestamp - inst->lastTs);
        inst->arrival += static_cast<int32_t>(arrivalTime - inst->lastArrival);
    }
    inst->lastTs = timestamp;
    inst->lastArrival = arrivalTime;
    const int64_t transit = inst->arrival - inst->position;
    const int64_t width = int64_t{sampleRate} * kDriftWindowMs / 1000;
    const int64_t window = driftWindowOf(inst->position, width);
    if (inst->windowOpen && window == inst->windowIndex) {
        if (transit < inst->windowTransit) {
            inst->windowPosition = inst->position;
            inst->windowTransit = transit;
        }
        inst->windowHighest = std::max(inst->windowHighest, transit);
        return;
    }
    if (inst->windowOpen && window < inst->windowIndex) {
        return;  // a late packet of a window already closed: above its envelope anyway
    }
    if (inst->windowOpen) {
        driftPush(inst);
    }
    inst->windowOpen = 1;
    inst->windowIndex = window;
    inst->windowPosition = inst->position;
    inst->windowTransit = transit;
    inst->windowHighest = transit;
}

int JbDriftEstimate(const ClockDriftInst* inst, int sampleRate, int32_t* ppm) {
    *ppm = 0;
    if (!inst->started || sampleRate <= 0) {
        return 0;
    }
    // The kept windows in position order, and the open one last.
    double x[kDriftPoints + 1];
    double y[kDriftPoints + 1];
    int n = 0;
    for (int i = 0; i < inst->count; ++i) {
        const int slot = (inst->head + i) % kDriftPoints;
        x[n] = static_cast<double>(inst->positions[slot]);
        y[n] = static_cast<double>(inst->transits[slot]);
        ++n;
    }
    if (inst->windowOpen) {
        x[n] = static_cast<double>(inst->windowPosition);
        y[n] = static_cast<double>(inst->windowTransit);
        ++n;
    }
    if (n < 2 || inst->count == 0) {
        return 0;
    }
    // The span the jitter asks for, from the closed windows' median spread.
    int32_t spreads[kDriftPoints];
    for (int i = 0; i < inst->count; ++i) {
        spreads[i] = inst->spreads[(inst->head + i) % kDriftPoints];
    }
    std::nth_element(spreads, spreads + inst->count / 2, spreads + inst->count);
    const double spreadMs = spreads[inst->count / 2] * 1000.0 / sampleRate;
    const double neededMs = std::max(static_cast<double>(kDriftMinSpanMs),
                                     1000.0 * std::sqrt(kDriftSpanSquaredPerJitterMs * spreadMs));
    if (x[n - 1] - x[0] < neededMs * sampleRate / 1000.0) {
        return 0;
    }
    // Lower hull, left to right (the points come in increasing position).
    int hull[kDriftPoints + 1];
    int h = 0;
    double mean = 0;
    for (int i = 0; i < n; ++i) {
        mean += x[i];
        while (h >= 2 && driftTurn(x[hull[h - 2]], y[hull[h - 2]], x[hull[h - 1]], y[hull[h - 1]],
                                   x[i], y[i]) <= 0) {
            --h;
        }
        hull[h++] = i;
    }
    mean /= n;
    for (int k = 0; k + 1 < h; ++k) {
        const int a = hull[k];
        const int b = hull[k + 1];
        if (x[b] >= mean || k + 2 == h) {
            const double slope = (y[b] - y[a]) / (x[b] - x[a]);
            *ppm = static_cast<int32_t>(std::lround(slope * kPartsPerMillion));
            return 1;
        }
    }
    return 0;
}
