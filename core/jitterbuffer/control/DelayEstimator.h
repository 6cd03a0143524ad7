#pragma once

// Delay estimation: a forgetting histogram of packet inter-arrival times,
// the optimal buffer level that covers all but a small tail of it (raised
// to the height of recurring delay peaks), and a filtered buffer level for
// the control step to compare with. Levels are packets in Q8.

#include "jitterbuffer/records/EngineRecords.h"

void JbResetDelayEstimator(DelayEstInst* inst, int slotCount);
int JbSetPacketLength(DelayEstInst* inst, int packetLength, int sampleRate);
int JbUpdateArrivalStats(DelayEstInst* inst, int slotCount, uint16_t sequenceNumber,
                         uint32_t timestamp, int sampleRate, int multipleDescription,
                         int streaming);
int16_t JbOptimalLevel(DelayEstInst* inst, int sampleRate, int multipleDescription, int iat,
                       int streaming);
int JbFilterLevel(int32_t bufferLevel8k, DelayEstInst* inst, int tsPerPull, int fsMult);
// (mean inter-arrival time in packets - 1) x 10^6. The inter-arrival times
// are whole packets of pull time (rounded down), so the mean says little of
// clock drift: the network statistics take JbDriftPpm (ClockDrift.h).
int32_t WebRtcNetEQ_AverageIAT(const DelayEstInst* inst);
