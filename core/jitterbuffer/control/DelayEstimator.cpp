/*
 * Turns the spacing of incoming packets into a target buffer level. Each playout pull goes through
 * JbFilterLevel, which smooths the current level and advances the sample counters. Each arrival
 * goes through JbUpdateArrivalStats, which reads those counters as elapsed time, updates the
 * histogram and asks JbOptimalLevel for a new target. Both paths share one DelayEstInst and use no
 * other clock, so without pulls every arrival looks immediate.
 */
#include "jitterbuffer/control/DelayEstimator.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr int32_t kDelayProbOne = 1 << 30;       // Q30
constexpr int32_t kDelayTailStreaming = 536871;  // about 0.0005 in Q30
constexpr int32_t kDelayTailNormal = 53687091;   // about 0.05 in Q30
constexpr int kDelayMaxIat = kDelayHistogramLen - 1;
constexpr int16_t kDelayForgetTarget = 32745;  // Q15

int16_t delaySat16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

// Clears the peaks and the filtered level, and sets lastWasNoiseOrTone to 1 so that the next
// speech packet only restarts the timing. The configured delay limits are left as they are.
void JbResetDelayEstimator(DelayEstInst* inst, int slotCount) {
    const int slots = slotCount <= 1 ? 10 : slotCount;
    inst->filteredLevel = 0;
    inst->packetLength = 0;
    inst->lastWasNoiseOrTone = 1;
    inst->peakModeDisabled = 1;
    inst->peakCounter = 0;
    inst->peakIndex = -1;
    inst->currentPeakHeight = 0;
    inst->currentPeakPeriod = 0;
    std::memset(inst->peakPeriod, 0, sizeof(inst->peakPeriod));
    std::memset(inst->peakHeight, 0, sizeof(inst->peakHeight));
    // Half of the mass at 0 packets, halving per packet: sums to exactly 2^30.
    int32_t v = 16386;
    // 16386 becomes 8193, then 4096, 2048 and so on down to 1. The extra 1 in the first bin makes
    // up for truncation: 8193 + 8191 = 16384.
    for (int32_t& p : inst->iatProbQ30) {
        v >>= 1;
        p = v << 16;
    }
    inst->optimalLevel = std::min(4, 2 * (slots >> 1));
    inst->requiredLevel = inst->optimalLevel;
    inst->levelFilterFactor = 253;
    inst->forgettingFactor = 0;
    inst->iatCounter = 0;
    inst->timeScaleHold = 0;
    inst->holdOffCounter = 32;
    inst->streamingLevel = 0;
    inst->streamingMaximum = 0;
}

int JbSetPacketLength(DelayEstInst* inst, int packetLength, int sampleRate) {
    if (packetLength <= 0 || sampleRate <= 0) {
        return -1;
    }
    inst->packetLength = static_cast<int16_t>(packetLength);
    inst->lastWasNoiseOrTone = 1;
    inst->iatCounter = 0;
    // About 78 ms in packets.
    inst->peakThreshold = static_cast<uint16_t>((((sampleRate >> 6) * 20) >> 2) / packetLength);
    return 0;
}

// Finds the smallest level that leaves an acceptable tail of late arrivals, then lets recurring
// peaks raise it. It also updates levelFilterFactor and the peak history, so a second call for the
// same arrival changes the state again.
int16_t JbOptimalLevel(DelayEstInst* inst, int sampleRate, int multipleDescription, int iat,
                       int streaming) {
    if (sampleRate <= 0) {
        return -1;
    }
    const int32_t threshold = streaming ? kDelayTailStreaming : kDelayTailNormal;
    int32_t tail = kDelayProbOne - inst->iatProbQ30[0];
    int i = 0;
    do {
        ++i;
        // With the start histogram the tail is about 0.25, 0.125, 0.062 and 0.031 after bins 1 to
        // 4, so the normal threshold stops at 4 and the streaming one at 10.
        tail -= inst->iatProbQ30[i];
    } while (tail > threshold && i < kDelayMaxIat);
    int level = i;
    if (multipleDescription) {
        // Lowers the level while the tail exceeds the current bin's own probability by no more
        // than the threshold. The start histogram goes from 4 down to 0.
        while (level > 0 && threshold + inst->iatProbQ30[level] >= tail) {
            tail += inst->iatProbQ30[level];
            --level;
        }
    }
    if (i <= 1) {
        inst->levelFilterFactor = 251;
    } else if (i <= 3) {
        inst->levelFilterFactor = 252;
    } else if (i <= 7) {
        inst->levelFilterFactor = 253;
    } else {
        inst->levelFilterFactor = 254;
    }

    // The lower limit decides: with peakThreshold 3 and a single description, level 1 makes an iat
    // of 3 a peak, while level 4 needs 8.
    const bool peak =
        iat > level + inst->peakThreshold + (multipleDescription ? 1 : 0) || iat > 2 * level;
    if (peak) {
        // The first peak has no predecessor to measure a period from. The next two, if in time,
        // halve peakModeDisabled from 2 to 1 to 0, so peak mode needs three peaks.
        if (inst->peakIndex == -1) {
            inst->peakIndex = 0;
            inst->peakModeDisabled = 2;
        } else if (inst->peakCounter <= 10u * static_cast<uint32_t>(sampleRate)) {
            inst->peakPeriod[inst->peakIndex] = inst->peakCounter;
            inst->peakHeight[inst->peakIndex] = static_cast<int16_t>(std::min(iat, 32767));
            inst->peakIndex = static_cast<int16_t>((inst->peakIndex + 1) & (kPeakHistoryLen - 1));
            inst->currentPeakHeight = 0;
            inst->currentPeakPeriod = 0;
            for (int k = 0; k < kPeakHistoryLen; ++k) {
                inst->currentPeakHeight = std::max(inst->currentPeakHeight, inst->peakHeight[k]);
                inst->currentPeakPeriod = std::max(inst->currentPeakPeriod, inst->peakPeriod[k]);
            }
            inst->peakModeDisabled = static_cast<int16_t>(inst->peakModeDisabled >> 1);
        } else if (inst->peakCounter > 20u * static_cast<uint32_t>(sampleRate)) {
            std::memset(inst->peakPeriod, 0, sizeof(inst->peakPeriod));
            std::memset(inst->peakHeight, 0, sizeof(inst->peakHeight));
            inst->currentPeakHeight = 0;
            inst->currentPeakPeriod = 0;
            inst->peakIndex = -1;
        }
        inst->peakCounter = 0;
    }

    inst->peakModeActive = 0;
    if (inst->peakModeDisabled == 0 && inst->peakCounter <= 2 * inst->currentPeakPeriod) {
        inst->peakModeActive = 1;
        level = std::max<int>(level, inst->currentPeakHeight);
    }
    const int16_t result =
        static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(level) << 8));
    // One packet is the floor; the caller also reads 0 or less as a failure.
    return result == 0 ? int16_t{256} : result;
}

// Measures one arrival in pull time, feeds it to the histogram and derives both levels. The first
// call only stores the sequence number and timestamp, as there is nothing to compare with.
int JbUpdateArrivalStats(DelayEstInst* inst, int slotCount, uint16_t sequenceNumber,
                         uint32_t timestamp, int sampleRate, int multipleDescription,
                         int streaming) {
    if (slotCount <= 1 || sampleRate <= 0) {
        return -1;
    }
    int result = 0;
    const int32_t tsDiff = static_cast<int32_t>(timestamp - inst->lastTimestamp);
    const int16_t seqDiff =
        static_cast<int16_t>(static_cast<uint16_t>(sequenceNumber - inst->lastSeq));
    uint32_t timePerPacket;
    // A timestamp step of 320 over 2 sequence numbers gives 160 per packet. Duplicates and
    // reordered packets fall back to packetLength; a result of 0 skips the statistics and so
    // avoids dividing by zero.
    if (tsDiff > 0 && seqDiff > 0) {
        timePerPacket = static_cast<uint32_t>(tsDiff) / static_cast<uint16_t>(seqDiff);
    } else {
        timePerPacket = inst->packetLength > 0 ? static_cast<uint32_t>(inst->packetLength) : 0u;
    }

    if (inst->statsStarted && timePerPacket > 0) {
        int32_t iat = static_cast<int32_t>(inst->iatCounter / timePerPacket);

        if (streaming) {
            const int32_t q = static_cast<int16_t>(
                static_cast<uint16_t>((inst->iatCounter << 8) / timePerPacket));
            // A running sum of lateness in Q8 packets: elapsed time less the packets it should
            // have brought, leaking 2/256 per arrival and never below 0.
            int32_t lvl = inst->streamingLevel + q - (static_cast<int32_t>(seqDiff) << 8) - 2;
            lvl = std::max(lvl, 0);
            inst->streamingLevel = delaySat16(lvl);
            if (inst->streamingLevel > inst->streamingMaximum) {
                inst->streamingMaximum = inst->streamingLevel;
                inst->streamingCounter = 0;
            }
            if (inst->streamingCounter > static_cast<uint32_t>(sampleRate) * 600u) {
                inst->streamingMaximum = delaySat16(inst->streamingMaximum - 4);
            }
        }

        // Reordering and loss: a gap counts the missing packets as arrived.
        if (seqDiff > 1) {
            iat = std::max(iat - (seqDiff - 1), 0);
        } else if (seqDiff <= 0) {
            // A duplicate adds 1; a packet one behind the last adds 2.
            iat += static_cast<uint16_t>(inst->lastSeq + 1 - sequenceNumber);
        }
        iat = std::min(iat, kDelayMaxIat);

        const int32_t f = inst->forgettingFactor;
        int32_t sum = 0;
        for (int32_t& p : inst->iatProbQ30) {
            // Q30 times Q15 in two halves, so that no product overflows 32 bits.
            p = ((f * (p >> 16)) << 1) + ((f * (p & 0xFFFF)) >> 15);
            sum += p;
        }
        // The observed bin gets the mass that the decay removed. At factor 0 the first arrival
        // replaces the whole histogram; at 32745 one arrival weighs 23/32768.
        const int32_t add = (32768 - f) << 15;
        inst->iatProbQ30[iat] += add;
        sum += add;
        inst->forgettingFactor = static_cast<int16_t>(
            inst->forgettingFactor + ((kDelayForgetTarget - inst->forgettingFactor + 3) >> 2));

        int32_t excess = sum - kDelayProbOne;
        // Truncation moves the sum away from 2^30, which JbOptimalLevel takes as the total. The
        // difference is spread from bin 0 upward, at most a sixteenth of each bin.
        if (excess > 0) {
            for (int32_t& p : inst->iatProbQ30) {
                if (excess <= 0) break;
                const int32_t d = std::min(excess, p >> 4);
                p -= d;
                excess -= d;
            }
        } else if (excess < 0) {
            for (int32_t& p : inst->iatProbQ30) {
                if (excess >= 0) break;
                const int32_t d = std::min(-excess, p >> 4);
                p += d;
                excess += d;
            }
        }

        const int optimal = JbOptimalLevel(inst, sampleRate, multipleDescription, iat, streaming);
        if (optimal > 0) {
            const int64_t perMs = sampleRate / 1000;
            // 60 ms at 8 samples per ms with 160 per packet: 480 * 256 / 160 = 768, three packets.
            const int32_t minLevel = static_cast<int32_t>(
                ((static_cast<int64_t>(inst->minimumDelayMs) * perMs) << 8) / timePerPacket);
            int32_t maxLevel = static_cast<int32_t>(
                ((static_cast<int64_t>(inst->maximumDelayMs) * perMs) << 8) / timePerPacket);
            inst->optimalLevel = optimal;
            if (streaming) {
                inst->optimalLevel = std::max<int32_t>(inst->optimalLevel, inst->streamingMaximum);
            }
            // Saved before the configured limits apply, so requiredLevel shows what the arrivals
            // ask for. Only the capacity limit below touches both levels.
            inst->requiredLevel = inst->optimalLevel;
            inst->optimalLevel = std::max(inst->optimalLevel, minLevel);
            if (maxLevel > 0) {
                maxLevel = std::max(maxLevel, 256);
                inst->optimalLevel = std::min(inst->optimalLevel, maxLevel);
            }
            int slots = slotCount;
            if (inst->extraDelayMs > 0 && inst->packetLength > 0) {
                slots -= (inst->extraDelayMs / inst->packetLength) * sampleRate / 1000;
                slots = std::max(slots, 1);
            }
            const int32_t full = static_cast<int32_t>(slots) << 8;
            // Three quarters of the store: 10 slots give 1280 + 640 = 1920, or 7.5 packets.
            const int32_t limit = (full >> 1) + (full >> 2);
            inst->optimalLevel = std::min(inst->optimalLevel, limit);
            inst->requiredLevel = std::min(inst->requiredLevel, limit);
        } else {
            result = optimal;
        }
    }

    inst->iatCounter = 0;
    inst->lastSeq = sequenceNumber;
    inst->lastTimestamp = timestamp;
    inst->statsStarted = 1;
    return result;
}

int JbFilterLevel(int32_t bufferLevel8k, DelayEstInst* inst, int tsPerPull, int fsMult) {
    if (tsPerPull <= 0 || fsMult <= 0) {
        return -1;
    }
    int32_t packets = 0;
    if (inst->packetLength > 0) {
        packets = static_cast<int16_t>(
            static_cast<uint16_t>((bufferLevel8k * fsMult) / inst->packetLength));
    }
    const int32_t f = inst->levelFilterFactor;
    if (f > 0) {
        // packets is a whole number, and the weight 256 - f also lifts it to Q8. At factor 253 a
        // steady 3 packets holds 768: 759 + 9.
        inst->filteredLevel = ((f * inst->filteredLevel) >> 8) + (256 - f) * packets;
    }
    if (inst->timeScaleHold) {
        if (inst->packetLength > 0) {
            // Applied at once because the filter would take many pulls to follow: a sampleMemory
            // of 80 with packets of 160 removes 128, half a packet.
            inst->filteredLevel = std::max<int32_t>(
                inst->filteredLevel -
                    static_cast<int32_t>((static_cast<int64_t>(inst->sampleMemory) << 8) /
                                         inst->packetLength),
                0);
        }
        inst->timeScaleHold = 0;
        inst->holdOffCounter = 32;
    }
    inst->iatCounter += static_cast<uint32_t>(tsPerPull);
    inst->peakCounter += static_cast<uint32_t>(tsPerPull);
    inst->streamingCounter += static_cast<uint32_t>(tsPerPull);
    inst->holdOffCounter >>= 1;
    return 0;
}

int32_t WebRtcNetEQ_AverageIAT(const DelayEstInst* inst) {
    assert(inst && "inst");
    int64_t mean = 0;  // Q24
    for (int i = 0; i < kDelayHistogramLen; ++i) {
        mean += static_cast<int64_t>(inst->iatProbQ30[i] >> 6) * i;
    }
    // 10^6 is 15625 * 2^6, so Q24 needs a shift of 18, split into 7 and 11. A mean of 1.5 gives
    // 65536 * 15625 >> 11 = 500000.
    return static_cast<int32_t>((((mean - (int64_t{1} << 24)) >> 7) * 15625) >> 11);
}
