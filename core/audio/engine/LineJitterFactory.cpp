/*
 * Picks a jitter buffer kind from two facts about a source and builds the buffer of a given kind,
 * with delay limits in milliseconds.
 */
#include "audio/engine/LineJitterFactory.h"

#include "codec/jitter/AudioJitterBuffer.h"
#include "codec/jitter/AudioJitterNetEQ.h"

namespace {

// Added to the minimum delay, so the NetEQ ceiling moves with it: a minimum of 60 gives a maximum
// of 460.
constexpr int kNetEqExtraMaxDelayMs = 400;
// A fixed ceiling, which does not move with the minimum delay.
constexpr int kFifoMaxDelayMs = 500;

}  // namespace

const char* lineJitterKindName(LineJitterKind kind) {
    return kind == LineJitterKind::NetEQ ? "NetEQ" : "Fifo";
}

LineJitterKind chooseLineJitterKind(bool networkSource, bool decoderHandlesLoss) {
    return networkSource && !decoderHandlesLoss ? LineJitterKind::NetEQ : LineJitterKind::Fifo;
}

AudioJitterAbstract* createLineJitterBuffer(LineJitterKind kind, int rate, int minDelayMs,
                                            const UniStr& name, MeasureRepo* repository,
                                            MillisecondClock* clock, bool networkSource) {
    if (kind == LineJitterKind::NetEQ)
        return new AudioJitterNetEQ(rate, minDelayMs, minDelayMs + kNetEqExtraMaxDelayMs, name,
                                    repository, clock);
    auto* fifo = new AudioJitterBuffer(rate, minDelayMs, kFifoMaxDelayMs, minDelayMs, minDelayMs,
                                       false, name, repository, clock);
    // Set before the buffer is handed out, so its first use already follows the source's kind.
    fifo->setResumeAfterStarving(networkSource);
    return fifo;
}
