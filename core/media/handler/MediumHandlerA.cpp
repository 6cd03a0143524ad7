/*
 * Builds the audio medium and keeps its receive-side state, from the decoders and the codec each
 * packet is decoded as to the engine line that takes the sound. A capability change records the
 * codec of the arriving stream. Before a packet is decoded, the codec noted for its payload type
 * is made current and the G.722.1 bitrates are set from it. The state change to VALID starts
 * sending, and any other state stops the timer, the line and the send thread. The release timer
 * shares the receive state with the packet thread under rxMutex_, while the capturer has two locks
 * of its own.
 */
#include "media/handler/MediumHandlerA.h"

#include "audio/dsp/AudioDSP.h"
#include "audio/dtmf/AudioProducerDTMF.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "base/event/EvEvent.h"
#include "base/event/EvEventListener.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudio.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/CodecG722.h"
#include "codec/audio/CodecOpus.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/CodecG7221C.h"
#include "codec/g7221/G7221ByteOrder.h"
#include "codec/wav/UniWav.h"
#include "media/handler/MediumAudioDspOverlay.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumHandlerARenderer.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/session/RtpSession.h"

namespace {

// The output preference, best first; 49 is G.723.1, G.728 or G.729.
constexpr int kAudioClasses[] = {
    Capability::TYPE_OPUS,
    Capability::TYPE_G7221C,
    Capability::TYPE_G7221,
    Capability::TYPE_AMR,
    Capability::TYPE_G7231 | Capability::TYPE_G728 | Capability::TYPE_G729,
    Capability::TYPE_G722,
    Capability::TYPE_G711A,
    Capability::TYPE_G711U};

const char* byteOrderText(bool swapped) {
    return swapped ? "SWAPPED" : "STANDARD";
}

}  // namespace

// The release timer's firing, on the timers' thread.
class MediumHandlerA::ReleaseListener : public EvEventListener {
public:
    explicit ReleaseListener(MediumHandlerA* handler) : handler_(handler) {}
    void onEvent(EvEvent*) override { handler_->releaseHeldAudio(); }

private:
    // Not counted. The handler's destructor removes this listener and destroys the timer before
    // its own members go, so a firing finds the handler whole.
    MediumHandlerA* handler_;
};

MediumHandlerA::MediumHandlerA(TlcMedium* medium, MediumHandlerOwner* owner,
                               MediumAudioLines* lines, RFC2833Handler* rfc2833,
                               const char* loggerName, MillisecondClock* clock)
    : MediumHandler(medium, owner, loggerName, clock),
      lines_(lines),
      rfc2833_(rfc2833),
      dsp_(UniRef<AudioDSP>::adopt(new AudioDSP(kDspSampleRate))) {
    // decG7221C_ is still null here, so this call creates it. The byte order and bitrate getters
    // and useCodecOf rely on that and use the pointer without a check.
    chooseDecoderByteOrder();
    decG711A_ = UniRef<DecoderG711A>::adopt(new DecoderG711A());
    decG711U_ = UniRef<DecoderG711U>::adopt(new DecoderG711U());
    decG722_ = UniRef<DecoderG722>::adopt(new DecoderG722(nullptr, 1));
    decG7221_ = UniRef<DecoderG7221>::adopt(new DecoderG7221(nullptr, 32000, false));
    decG7221_->logTag = getDescription();
    dtmf_ = UniRef<AudioProducerDTMF>::adopt(new AudioProducerDTMF(8000));
    releaseListener_ = std::make_unique<ReleaseListener>(this);
    releaseTimer_ = std::make_unique<UniTimer>("MediumHandlerA_release", kPlayoutMarginMs, false);
    releaseTimer_->addListener(releaseListener_.get());
}

MediumHandlerA::~MediumHandlerA() {
    // First: the timer waits for a firing in progress, which still uses the
    // receive state.
    releaseTimer_->removeListener(releaseListener_.get());
    releaseTimer_.reset();
    stopSendThread();
    if (lines_) lines_->setLineEncoder(getLineIndex(), 0);
    // The analyser holds a plain pointer to this handler as its listener, so it has to let go
    // before the handler is gone.
    dsp_->setListener(nullptr);
    dsp_->setEnabled(false);
    dspOverlay_ = nullptr;
    releaseLineRenderer();
    releaseLineCapturer();
}

// The count of 8 from getCapabilityClassCount() must match the rows of kAudioClasses: a larger
// count would let an index read past the table, a smaller one would hide the last rows. An index
// outside the range gives 0.
int MediumHandlerA::getCapabilityClass(int index) const {
    if (index < 0 || index >= getCapabilityClassCount()) return 0;
    return kAudioClasses[index];
}

PacketQRVWriterV3* MediumHandlerA::getInputRecorder() {
    return getOwner()->getInputRecorder();
}

PacketQRVWriterV3* MediumHandlerA::getOutputRecorder() {
    return getOwner()->getOutputRecorder();
}

void MediumHandlerA::onStateChanged(int state) {
    MediumHandler::onStateChanged(state);
    if (state == TlcMedium::VALID) {
        // Packets that overtook each other on the network are put back in
        // order by the handler's own stage, which waits as long as the
        // stream needs, not by the session's short gap wait.
        if (UniRef<RtpSession> session = getMedium()->getSession())
            session->setReceiveOrder(RtpSession::ReceiveOrder::ARRIVAL);
        startSendThread();
    } else {
        // Stopped first and without rxMutex_, because a firing in progress takes that lock. A
        // later VALID starts the send thread again, but does not bring back the renderer or the
        // capturer released here.
        releaseTimer_->stop();
        releaseLineRenderer();
        releaseLineCapturer();
        stopSendThread();
    }
}

// ---- the byte order ----------------------------------------------------------------------

void MediumHandlerA::chooseDecoderByteOrder() {
    // What the decoder found in the stream itself outranks the guess from the product. Without
    // this return, each new G.722.1 Annex C capability would overwrite the detected order.
    if (decG7221C_ && decG7221C_->getDetectedByteOrder() >= 0) {
        getLogger()->info("%s: G.722.1/C decoder byte order already set to %s.", name(),
                          byteOrderText(decG7221C_->isByteOrderSwapped()));
        return;
    }
    const int order =
        G7221ByteOrderByProduct(getOwner()->getRemoteProductId(), getOwner()->getRemoteVersionId());
    const bool swapped = order == kByteOrderSwapped;
    // An unknown product leaves swapped false, which is the standard order.
    if (order == kByteOrderUnknown) {
        getLogger()->warn(
            "%s: Remote endpoint info unavailable. Setting G.722.1/C decoder byte order to "
            "STANDARD.",
            name());
    } else {
        getLogger()->info("%s: Setting G.722.1/C decoder byte order to %s.", name(),
                          byteOrderText(swapped));
    }
    // An existing decoder is kept and just told the order. A new one starts at 48000 bit/s until
    // useCodecOf finds another rate.
    if (decG7221C_) {
        decG7221C_->setByteOrderSwapped(swapped);
    } else {
        decG7221C_ = UniRef<DecoderG7221C>::adopt(new DecoderG7221C(nullptr, 48000, swapped));
        decG7221C_->logTag = getDescription();
    }
}

bool MediumHandlerA::isG7221CSwapped() const {
    return decG7221C_->isByteOrderSwapped();
}

bool MediumHandlerA::isG7221Swapped() const {
    return decG7221_->isByteOrderSwapped();
}

int MediumHandlerA::getG7221CBitrate() const {
    return decG7221C_->getBitrate();
}

int MediumHandlerA::getG7221Bitrate() const {
    return decG7221_->getBitrate();
}

// ---- the input capability --------------------------------------------------------------

void MediumHandlerA::onInputCapabilityChanged(const Capability* capability) {
    // The mutex is recursive, so the receive thread may already hold it when the capability is
    // applied.
    std::lock_guard<std::recursive_mutex> rx(rxMutex_);
    MediumHandler::onInputCapabilityChanged(capability);
    if (!capability) {
        // Type 0 stands for no codec; the clock rate, frame rate and top rate keep their last
        // values.
        arrivalCodec_.type = 0;
        return;
    }
    arrivalCodec_.type = capability->getType();
    int rate = capability->getClockRate();
    // A rate of -1 means the capability states none, so its default is tried; if that is not
    // positive either, 8000 is used.
    if (rate == -1) rate = capability->getDefaultClockRate();
    arrivalCodec_.clockRate = rate > 0 ? rate : 8000;
    if (capability->getClass() == Capability::CLASS_AUDIO) {
        const auto* audio = dynamic_cast<const CapabilityAudio*>(capability);
        const int frames = audio ? audio->getFramesPerSecond() : -1;
        // Without a usable frame rate, 50 frames a second are assumed, which is 20 ms each. A
        // capability outside the audio class leaves the previous value standing.
        arrivalCodec_.framesPerSecond = frames > 0 ? frames : 50;
    }
    arrivalCodec_.maxBitRate = capability->getMaxBitRate();
    if (arrivalCodec_.type == Capability::TYPE_G7221C) chooseDecoderByteOrder();
}

void MediumHandlerA::useCodecOf(const PacketRtp& packet) {
    // The remainder keeps the index inside the 128 entries of the table.
    const int payloadType = packet.getPayloadType() % kPayloadTypes;
    const RxCodec& codec = codecOfPayloadType_[static_cast<size_t>(payloadType)];
    // The decoders' rates follow a switch only, as the capability did.
    const bool switched = payloadType != rxCodecPayloadType_ || codec.type != rxCodec_.type ||
                          codec.maxBitRate != rxCodec_.maxBitRate;
    // Stored after the comparison above; stored earlier, the new values would be compared with
    // themselves and no switch would be seen.
    rxCodecPayloadType_ = payloadType;
    rxCodec_ = codec;
    if (!switched) return;
    const int maxBitrate = rxCodec_.maxBitRate;
    if (rxCodec_.type == Capability::TYPE_G7221C) {
        // The top rate counts in units of 100 bit/s, so 240 becomes 24000. A value not listed,
        // such as the unset -1, leaves the decoder's bitrate as it was.
        if (maxBitrate == 240 || maxBitrate == 320 || maxBitrate == 480) {
            decG7221C_->setBitrate(maxBitrate * 100);
        }
    } else if (rxCodec_.type == Capability::TYPE_G7221) {
        if (maxBitrate == 240 || maxBitrate == 320) decG7221_->setBitrate(maxBitrate * 100);
    }
}

// ---- the engine line ---------------------------------------------------------------------

bool MediumHandlerA::createLineCapturer(int sampleRate) {
    // Lock order is capturerMutex_, then rendererMutex_. The second is held just for the swap, so
    // a push waits briefly and never sees a capturer paired with another one's rate.
    std::lock_guard<std::recursive_mutex> guard(capturerMutex_);
    releaseLineCapturer();
    UniStr capturerName("MediumHandlerACapturer_Line");
    // Call line n is engine line n + 1, and the name carries the engine's number.
    capturerName += getLineIndex() + 1;
    UniRef<CapturerEngineAudioLine> capturer = UniRef<CapturerEngineAudioLine>::adopt(
        new CapturerEngineAudioLine(capturerName, sampleRate));
    {
        std::lock_guard<std::recursive_mutex> push(rendererMutex_);
        capturer_ = capturer;
        capturerRate_ = sampleRate;
    }
    if (lines_) lines_->setLineCapturer(getLineIndex(), capturer.get());
    return true;
}

void MediumHandlerA::releaseLineCapturer() {
    std::lock_guard<std::recursive_mutex> guard(capturerMutex_);
    // The line is unhooked while capturer_ still holds its reference, so it is not left with a
    // pointer to a freed capturer.
    if (lines_) lines_->setLineCapturer(getLineIndex(), nullptr);
    // Declared outside the inner block so that this reference is dropped after rendererMutex_ is
    // free again, yet still under capturerMutex_. A push that comes later finds capturer_ null.
    UniRef<CapturerEngineAudioLine> released;
    {
        std::lock_guard<std::recursive_mutex> push(rendererMutex_);
        released = std::move(capturer_);
        capturerRate_ = 0;
    }
}

UniRef<CapturerEngineAudioLine> MediumHandlerA::getLineCapturer() {
    // The result is a counted reference, so the caller's capturer stays alive even if the line
    // releases it meanwhile.
    std::lock_guard<std::recursive_mutex> guard(capturerMutex_);
    return capturer_;
}

// ---- the spectrum tap --------------------------------------------------------------------

void MediumHandlerA::setDspOverlay(MediumAudioDspOverlay* overlay) {
    // The analyser is not locked: the receive path feeds it under rxMutex_.
    std::lock_guard<std::recursive_mutex> rx(rxMutex_);
    dspOverlay_ = overlay;
    dsp_->setListener(overlay != nullptr ? this : nullptr);
    dsp_->setEnabled(overlay != nullptr);
}

int MediumHandlerA::onDspBlock(AudioDSP* dsp, const int16_t* samples, int sampleCount,
                               const int32_t* spectrum, int spectrumCount) {
    int peak = 0;
    for (int i = 0; i < sampleCount; ++i) {
        // The negation is done in int, so -32768 gives 32768 instead of overflowing 16 bits. An
        // empty block has a peak of 0.
        const int magnitude = samples[i] < 0 ? -samples[i] : samples[i];
        if (magnitude > peak) peak = magnitude;
    }
    if (dspOverlay_) {
        const int rate = dsp != nullptr ? dsp->getSampleRate() : 0;
        dspOverlay_->onAudioBlock(getClock()->nowMs(), samples, sampleCount, rate, peak, spectrum,
                                  spectrumCount);
    }
    return 0;
}
