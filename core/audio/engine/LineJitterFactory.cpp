#include "audio/engine/LineJitterFactory.h"

#include <algorithm>

#include "codec/jitter/AudioJitterBuffer.h"
#include "codec/jitter/AudioJitterNetEQ.h"

namespace {

constexpr int kNetEqExtraMaxDelayMs = 400;
constexpr int kFifoMaxDelayMs = 500;
// 20 ms under made a short clean call (half a second of tone between two
// processes) play its tone at 15.5-19.8 dB in 4 of 12 runs (none of 10 at
// 10 ms under, none of 8 at the minimum).
constexpr int kNetworkFifoFloorCutMs = 10;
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
