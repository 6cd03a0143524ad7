// The audio handler's receive path: stream detection, the gap to conceal, the
// decode into one bounded block, and the push into the call's engine line.
#include <algorithm>
#include <cstdlib>

#include "audio/dsp/AudioDSP.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "capability/Capability.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/CodecG722.h"
#include "codec/audio/CodecOpus.h"
#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/CodecG7221C.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"

namespace {

// Logged the first time and every 100th: counter before the increment.
bool isLoggedOccurrence(int previous) {
    return previous % 100 == 0;
}

const char* missingCodecName(int codec) {
    switch (codec) {
        case Capability::TYPE_G7231:
            return "G.723.1";
        case Capability::TYPE_G728:
            return "G.728";
        case Capability::TYPE_G729:
            return "G.729";
        case Capability::TYPE_AMR:
            return "AMR";
        default:
            return nullptr;
    }
}

}  // namespace

// The session hands packets on as they arrive (the handler asks for arrival
// order once its medium is valid); the ordering stage gives them to the
// decoders in sequence order. Its waits run on the session's arrival clock
// (each arrival is the stage's now) and, between arrivals, on the release
// timer, which reads the handler's clock: the same monotonic clock outside
// tests.
void MediumHandlerA::onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) {
    int due = -1;
    {
        std::lock_guard<std::recursive_mutex> rx(rxMutex_);
        if (getOwner()->isOnHold()) {
            reorder_.reset();
            transit_.reset();
            playoutAheadMs_ = -1;
            return;
        }
        MediumHandler::onRtpPacket(session, packet, arrivalMs);
        codecOfPayloadType_[static_cast<size_t>(packet.getPayloadType() % kPayloadTypes)] =
            arrivalCodec_;
        deliveryMs_ = arrivalMs;
        if (arrivalCodec_.type != Capability::TYPE_UI_RFC2833) {
            transit_.noteArrival(packet.getSsrc(), packet.getTimestamp(), arrivalCodec_.clockRate,
                                 arrivalMs);
        }
        // In sequence order the session decided the gaps already.
        if (session == nullptr || session->getReceiveOrder() != RtpSession::ReceiveOrder::ARRIVAL) {
            reorder_.reset();
            onOrderedPacket(packet, arrivalMs);
            return;
        }
        const auto deliver = [this](PacketRtp& ordered, uint32_t at) {
            onOrderedPacket(ordered, at);
        };
        // Once the line says how long it plays on, a gap may wait up to twice
        // the lateness seen, and is given up sooner only when the line is
        // about to run dry (playoutRunsDry below); before, the stage's own
        // short wait.
        reorder_.setLineDecides(playoutAheadMs_ >= 0);
        reorder_.setLeastWaitMs(transit_.spreadMs() + MediumAudioTransit::kMarginMs);
        reorder_.offer(packet, arrivalMs, arrivalMs, deliver);
        if (reorder_.held() > 0 && playoutRunsDry(kPlayoutMarginMs)) reorder_.giveUpGaps(deliver);
        due = heldDueInMs(getClock()->nowMs());
    }
    if (due >= 0) scheduleRelease(due);
}

void MediumHandlerA::releaseHeldAudio() {
    int due = -1;
    {
        std::lock_guard<std::recursive_mutex> rx(rxMutex_);
        if (reorder_.held() == 0) return;
        if (getOwner()->isOnHold()) {
            reorder_.reset();
            playoutAheadMs_ = -1;
            return;
        }
        const auto deliver = [this](PacketRtp& ordered, uint32_t at) {
            onOrderedPacket(ordered, at);
        };
        deliveryMs_ = getClock()->nowMs();
        if (playoutRunsDry(-kReleaseAfterDryMs)) reorder_.giveUpGaps(deliver);
        due = heldDueInMs(getClock()->nowMs());
    }
    if (due >= 0) scheduleRelease(due);
}

int MediumHandlerA::heldDueInMs(uint32_t nowMs) {
    if (reorder_.held() == 0 || playoutAheadMs_ < 0) return -1;
    const int32_t since = std::max<int32_t>(0, static_cast<int32_t>(nowMs - playoutAtMs_));
    return std::max(0, playoutAheadMs_ + kReleaseAfterDryMs - since);
}

void MediumHandlerA::scheduleRelease(int ms) {
    // A due time of 0 still waits a millisecond: the firing looks again.
    releaseTimer_->stop();
    releaseTimer_->setPeriod(std::max(1, ms));
    releaseTimer_->start();
}

bool MediumHandlerA::playoutRunsDry(int marginMs) {
    if (playoutAheadMs_ < 0) return false;
    const int32_t since = static_cast<int32_t>(getClock()->nowMs() - playoutAtMs_);
    return playoutAheadMs_ - std::max<int32_t>(0, since) <= marginMs;
}

void MediumHandlerA::onOrderedPacket(PacketRtp& packet, uint32_t arrivalMs) {
    useCodecOf(packet);
    if (rxCodec_.type == Capability::TYPE_UI_RFC2833) {
        // A far end that sends its events between its audio packets numbers
        // them in the same sequence: the next audio packet follows the event,
        // no packet of the stream was lost.
        if (packet.getSsrc() == rxLastSsrc_) rxLastSeq_ = packet.getSequenceNumber();
        const int result = rfc2833_ ? rfc2833_->onRtpPacket(packet) : -1;
        if (result == 0) eventPackets_.fetch_add(1);
        if (result != 0) {
            ++rfc2833Errors_;
            getLogger()->error("%s: [RFC2833] Failed to decode packet (err=%d).", name(), result);
        }
        return;
    }
    decodeRtpPacket(packet, arrivalMs);
}

void MediumHandlerA::decodeRtpPacket(PacketRtp& packet, uint32_t arrivalMs) {
    const int seq = packet.getSequenceNumber();
    const int64_t ssrc = packet.getSsrc();
    const int payloadType = packet.getPayloadType();
    const bool marker = packet.getMarker();
    const uint32_t timestamp = packet.getTimestamp();

    MediumAudioRxReport report;
    report.sequence = seq;
    report.newStream = rxLastSeq_ < 0 || ssrc != rxLastSsrc_;
    const int delta =
        rxLastSeq_ < 0 ? 1 : static_cast<int16_t>(static_cast<uint16_t>(seq - rxLastSeq_));
    report.delta = delta;
    const bool jump = std::abs(delta) > kMaxSequenceJump;
    const bool typeSwitch = payloadType != rxLastPayloadType_;
    bool concealAllowed = true;
    if (marker || report.newStream || jump || typeSwitch) {
        report.streamReset = true;
        if (report.newStream) {
            getLogger()->info("%s_RX: New audio stream detected in #%d.", name(), seq);
        } else if (jump) {
            getLogger()->warn(
                "%s_RX: RTP gap (%d..%d)=%d is too big (max_abs=%d). Assuming new audio stream.",
                name(), rxLastSeq_, seq, delta, kMaxSequenceJump);
        }
        if (rxLastPayloadType_ >= 0 && typeSwitch) {
            getLogger()->info("%s_RX: RTP switched payload type from %d to %d in #%d.", name(),
                              rxLastPayloadType_, payloadType, seq);
        }
        if (marker) getLogger()->info("%s_RX: Audio stream marker is set in #%d.", name(), seq);
        // A decoder not made yet has nothing to forget.
        if (rxCodec_.type == Capability::TYPE_OPUS && (report.newStream || typeSwitch) &&
            decOpus_) {
            decOpus_->reset();
        }
        concealAllowed = !(report.newStream || jump || typeSwitch);
    }
    report.concealAllowed = concealAllowed;

    int concealFrames = 0;
    const bool concealRange = delta >= 2 && delta <= kMaxConcealDelta;
    if (concealRange && concealAllowed) {
        const uint32_t lost = static_cast<uint32_t>(delta - 1);
        const uint32_t unitsPerMs = static_cast<uint32_t>(rxCodec_.clockRate) / 1000;
        const uint32_t gapMs =
            unitsPerMs != 0
                ? ((timestamp - rxLastTimestamp_) / static_cast<uint32_t>(delta) * lost) /
                      unitsPerMs
                : 0;
        report.gapMs = gapMs;
        if (gapMs <= kMaxConcealMs && rxCodec_.framesPerSecond > 0) {
            const int msPerFrame = 1000 / rxCodec_.framesPerSecond;
            const int frames = msPerFrame > 0 ? static_cast<int>(gapMs) / msPerFrame : 0;
            if (frames > 0) {
                getLogger()->info(
                    "%s_RX: RTP gap (%d packets; %d millis). Will try to conceal %d frames (%d "
                    "millis).",
                    name(), delta - 1, static_cast<int>(gapMs), frames, frames * msPerFrame);
                concealFrames = frames;
            } else {
                getLogger()->warn(
                    "%s_RX: RTP gap (%d packets; %d millis). Cannot conceal (%d millis per frame).",
                    name(), delta - 1, static_cast<int>(gapMs), msPerFrame);
            }
        }
    } else if (delta != 1) {
        getLogger()->warn(
            "%s_RX: Not performing packet conceal due to delta (%d packets (1-%d] ) and "
            "concealFrames %s.",
            name(), delta, kMaxConcealDelta, concealAllowed ? "true" : "false");
    }
    report.concealFrames = concealFrames;

    rxLastSeq_ = seq;
    rxLastSsrc_ = ssrc;
    rxLastPayloadType_ = payloadType;
    rxLastTimestamp_ = timestamp;

    DecoderAudio* decoder = nullptr;
    int outputRate = 0;
    const int samples =
        decodeIntoBlock(packet, concealFrames, &decoder, &outputRate, &report.concealedSamples);
    report.outputRate = outputRate;
    // The frames the decoder made up or rebuilt, which may be fewer than
    // the gap's.
    if (report.concealedSamples > 0 && outputRate > 0 && rxCodec_.framesPerSecond > 0) {
        const int frameSamples = std::max(1, outputRate / rxCodec_.framesPerSecond);
        concealedFrames_.fetch_add(
            std::min(concealFrames, (report.concealedSamples + frameSamples - 1) / frameSamples));
    }
    if (samples > 0) {
        decodedPackets_.fetch_add(1);
    } else {
        undecodedPackets_.fetch_add(1);
    }
    if (!decoder) {  // a codec this client lacks, counted already
        lastRx_ = report;
        return;
    }
    if (samples <= 0) {
        const int previous = undecodableCount_++;
        if (isLoggedOccurrence(previous)) {
            getLogger()->warn(
                "%s: Could not decode RTP audio payload in #%d (%d bytes) (%d times, logged every "
                "100).",
                name(), seq, packet.getPayloadLength(), undecodableCount_);
        }
        lastRx_ = report;
        return;
    }

    {
        std::lock_guard<std::recursive_mutex> guard(capturerMutex_);
        if (!capturer_ || capturerRate_ != outputRate) {
            createLineCapturer(outputRate);
            dsp_->setSampleRate(outputRate);
        }
    }
    std::lock_guard<std::recursive_mutex> push(rendererMutex_);
    if (capturer_) {
        if (dsp_->isEnabled()) dsp_->addSamples(block_, samples);
        MeasureRepo* repo = MeasureRepo::getInstance();
        const uint32_t startMs = getClock()->nowMs();
        capturer_->setDecoder(decoder);
        // The engine line's buffer reads the timestamps in the codec's RTP
        // clock, which for G.722 runs at half its output rate.
        capturer_->setRtpClockRate(rxCodec_.clockRate);
        // The depth the line should hold after this block, from how late
        // the stream's packets came (counted at their arrival, the ones
        // given up too), for a line that follows it.
        const int ownMs =
            outputRate > 0 ? (samples - report.concealedSamples) * 1000 / outputRate : 0;
        const int wantedDepthMs = transit_.wantedDepthMs(static_cast<uint32_t>(ssrc), timestamp,
                                                         rxCodec_.clockRate, ownMs, deliveryMs_);
        capturer_->feed(block_, samples, packet.getHeader(), rxCodec_.type, arrivalMs,
                        report.concealedSamples, wantedDepthMs);
        playoutAheadMs_ = capturer_->getPlayoutAheadMs();
        playoutAtMs_ = getClock()->nowMs();
        if (repo->isEnabled()) {
            repo->pushValue("MediumHandlerA.captureDeltaMs",
                            static_cast<double>(getClock()->nowMs() - startMs));
        }
        report.samples = samples;
    } else {
        const int previous = droppedCount_++;
        if (isLoggedOccurrence(previous)) {
            getLogger()->warn("%s: Dropping incoming audio data (%d times, logged every 100)",
                              name(), droppedCount_);
        }
    }
    lastRx_ = report;
}

int MediumHandlerA::decodeIntoBlock(PacketRtp& packet, int concealFrames, DecoderAudio** decoder,
                                    int* outputRate, int* concealedSamples) {
    const uint8_t* payload = packet.getPayload();
    const int length = payload ? packet.getPayloadLength() : 0;
    const int seq = packet.getSequenceNumber();
    *concealedSamples = 0;
    switch (rxCodec_.type) {
        case Capability::TYPE_G711A:
        case Capability::TYPE_G711U: {
            DecoderAudio* g711 = rxCodec_.type == Capability::TYPE_G711A
                                     ? static_cast<DecoderAudio*>(decG711A_.get())
                                     : static_cast<DecoderAudio*>(decG711U_.get());
            *decoder = g711;
            *outputRate = CodecG711::kSampleRate;
            if (length <= 0) return 0;
            // One sample per byte, and never more than the block holds.
            const int taken = std::min(length, kBlockSamples);
            if (taken < length) noteOversize(length, taken);
            const int bytes = g711->decode(payload, taken, block_, taken * 2, false);
            return bytes > 0 ? bytes / 2 : 0;
        }
        case Capability::TYPE_G722:
            *decoder = decG722_.get();
            *outputRate = CodecG722::kSampleRate;
            return decodeFramed(*decG722_, payload, length, 0, concealedSamples, false, "G.722",
                                seq);
        case Capability::TYPE_G7221: {
            *decoder = decG7221_.get();
            *outputRate = CodecG7221::kSampleRate;
            const int samples = decodeFramed(*decG7221_, payload, length, concealFrames,
                                             concealedSamples, true, "G.722.1", seq);
            g7221OrderLearnt_.store(decG7221_->getDetectedByteOrder());
            return samples;
        }
        case Capability::TYPE_G7221C: {
            *decoder = decG7221C_.get();
            *outputRate = CodecG7221C::kSampleRate;
            const int samples = decodeFramed(*decG7221C_, payload, length, concealFrames,
                                             concealedSamples, true, "G.722.1/C", seq);
            g7221cOrderLearnt_.store(decG7221C_->getDetectedByteOrder());
            return samples;
        }
        case Capability::TYPE_OPUS:
            *decoder = &opusDecoder();
            *outputRate = DecoderOpus::kSampleRate;
            return decodeOpus(payload, length, concealFrames, concealedSamples);
        default:
            *decoder = nullptr;
            *outputRate = 0;
            noteNoDecoder(rxCodec_.type);
            return 0;
    }
}

int MediumHandlerA::decodeFramed(DecoderAudio& decoder, const uint8_t* payload, int length,
                                 int concealFrames, int* concealedSamples, bool g7221Frames,
                                 const char* codecName, int sequence) {
    const int frameSamples = decoder.getDecodedFrameSize() / 2;
    int samples = 0;
    // The G.722.1 decoders conceal a lost frame and learn the byte order;
    // G.722 does neither.
    if (g7221Frames) {
        for (int i = 0; i < concealFrames && samples + frameSamples <= kBlockSamples; ++i) {
            const int bytes = decoder.decodeFrame(nullptr, block_ + samples, true);
            if (bytes <= 0) break;
            samples += bytes / 2;
        }
    }
    *concealedSamples = samples;
    const int frameBytes = payload ? decoder.getFrameSize(payload) : 0;
    if (frameBytes <= 0) return samples;
    int offset = 0;
    auto* ordered = g7221Frames ? dynamic_cast<DecoderAudioByteOrderDependent*>(&decoder) : nullptr;
    while (offset + frameBytes <= length && samples + frameSamples <= kBlockSamples) {
        int bytes;
        if (ordered) {
            bool frameError = false;
            if (ordered->decodeFrameDetectingByteOrder(payload + offset, block_ + samples,
                                                       &frameError)) {
                getLogger()->warn(
                    "%s: Heuristics detected incorrect %s byte-order in #%d. Switching dec+enc "
                    "to: %s.",
                    name(), codecName, sequence,
                    ordered->isByteOrderSwapped() ? "SWAPPED" : "STANDARD");
            }
            bytes = frameSamples * 2;
        } else {
            bytes = decoder.decodeFrame(payload + offset, block_ + samples, false);
        }
        if (bytes <= 0) break;
        samples += bytes / 2;
        offset += frameBytes;
    }
    if (offset + frameBytes <= length) noteOversize(length, offset);
    return samples;
}

DecoderOpus& MediumHandlerA::opusDecoder() {
    if (!decOpus_) decOpus_ = UniRef<DecoderOpus>::adopt(new DecoderOpus());
    return *decOpus_;
}

int MediumHandlerA::decodeOpus(const uint8_t* payload, int length, int concealFrames,
                               int* concealedSamples) {
    constexpr int kBlockBytes = kBlockSamples * 2;
    const int frameBytes = DecoderOpus::kFrameBytes;
    int bytes = 0;
    if (concealFrames > 0 && payload && length > 0) {
        // This packet's redundant data rebuilds the frame before it. The
        // frames before that the decoder would make up by its loss
        // concealment, which measured 14-17 dB against a steady tone with
        // windows 11 dB down (one call of 5 % random loss, 2.5 s), where
        // leaving them out, the line playing on what it holds and stretching
        // its depth back, measured 35-40 dB: they are left out.
        const int frames = std::min(concealFrames, kMaxOpusRebuiltFrames);
        const int fecBytes = std::min(frames * frameBytes, kBlockBytes - frameBytes);
        const int rebuilt = opusDecoder().decode(payload, length, block_, fecBytes, true);
        if (rebuilt > 0) bytes = rebuilt;
    }
    *concealedSamples = bytes / 2;
    if (!payload || length <= 0) return bytes / 2;
    const int decoded =
        opusDecoder().decode(payload, length, block_ + bytes / 2, kBlockBytes - bytes, false);
    if (decoded > 0) bytes += decoded;
    return bytes / 2;
}

void MediumHandlerA::noteOversize(int payloadBytes, int decodedBytes) {
    const int previous = oversizeCount_++;
    if (isLoggedOccurrence(previous)) {
        getLogger()->warn(
            "%s_RX: Payload of %d bytes exceeds the decode block; decoded %d, dropped the rest "
            "(%d times, logged every 100).",
            name(), payloadBytes, decodedBytes, oversizeCount_);
    }
}

void MediumHandlerA::noteNoDecoder(int codec) {
    const int previous = noDecoderCount_++;
    if (!isLoggedOccurrence(previous)) return;
    if (const char* codecName = missingCodecName(codec)) {
        getLogger()->warn(
            "%s_RX: No %s decoder in this client; dropping its packets (%d times, logged every "
            "100).",
            name(), codecName, noDecoderCount_);
    } else {
        getLogger()->warn(
            "%s_RX: No decoder for input codec 0x%x; dropping its packets (%d times, logged "
            "every 100).",
            name(), codec, noDecoderCount_);
    }
}
