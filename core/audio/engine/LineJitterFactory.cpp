#include "audio/engine/LineJitterFactory.h"

#include "audiocodec/jitter/AudioJitterBuffer.h"

namespace {

constexpr int kNetEqExtraMaxDelayMs = 400;
constexpr int kFifoMaxDelayMs = 500;

}  // namespace

const char* lineJitterKindName(LineJitterKind kind) { return kind == LineJitterKind::NetEQ ? "NetEQ" : "Fifo"; }

LineJitterKind chooseLineJitterKind(bool networkSource, bool decoderHandlesLoss) {
    return networkSource && !decoderHandlesLoss ? LineJitterKind::NetEQ : LineJitterKind::Fifo;
}

AudioJitterAbstract* createLineJitterBuffer(LineJitterKind kind, int rate, int minDelayMs, const UniStr& name,
                                            MeasureRepo* repository, MillisecondClock* clock) {
    if (kind == LineJitterKind::NetEQ) {
        // INTEGRATION POINT: the adaptive jitter-buffer engine's class
        // (AudioJitterNetEQ, core/audiocodec/jitter) is being written beside
        // this folder. Once it is in, this branch becomes
        //   return new AudioJitterNetEQ(rate, minDelayMs, minDelayMs + kNetEqExtraMaxDelayMs, name, repository);
        // Until then network sources get the FIFO buffer with the NetEQ
        // delays, so the lines work end to end.
        return new AudioJitterBuffer(rate, minDelayMs, minDelayMs + kNetEqExtraMaxDelayMs, minDelayMs, minDelayMs,
                                     false, name, repository, clock);
    }
    return new AudioJitterBuffer(rate, minDelayMs, kFifoMaxDelayMs, minDelayMs, minDelayMs, false, name, repository,
                                 clock);
}
