#include "audio/engine/LineJitterFactory.h"

#include <algorithm>

#include "codec/jitter/AudioJitterBuffer.h"
#include "codec/jitter/AudioJitterNetEQ.h"

namespace {

constexpr int kNetEqExtraMaxDelayMs = 400;
constexpr int kFifoMaxDelayMs = 500;
constexpr int kNetworkFifoFloorCutMs = 20;
constexpr int kNetworkFifoLeastFloorMs = 60;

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
    // A network FIFO buffer follows the stream's transit (the depth its
    // blocks want), so its floor guards only against the players' own
    // hiccups: kNetworkFifoFloorCutMs under the line's minimum.
    const int floorMs =
        networkSource ? std::max(kNetworkFifoLeastFloorMs, minDelayMs - kNetworkFifoFloorCutMs)
                      : minDelayMs;
    auto* fifo = new AudioJitterBuffer(rate, floorMs, kFifoMaxDelayMs, floorMs, floorMs, false,
                                       name, repository, clock);
    fifo->setResumeAfterStarving(networkSource);
    return fifo;
}
