// The audio handler's send path: the encoder of the output capability, the
// blocks the line renderer pulls (DTMF, test tone, hold sound), the encode
// queue and the paced send thread with telephone events.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/dtmf/AudioProducerDTMF.h"
#include "audio/resampler/AudioResampler.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioG7221.h"
#include "codec/Codec.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/CodecG722.h"
#include "codec/audio/CodecOpus.h"
#include "codec/g7221/CodecG7221.h"
#include "codec/g7221/CodecG7221C.h"
#include "codec/g7221/G7221ByteOrder.h"
#include "codec/wav/UniWav.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumAudioLines.h"
#include "media/handler/MediumAudioPacer.h"
#include "media/handler/MediumCodecTag.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerARenderer.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/handler/MediumOpusSettings.h"
#include "rtp/packet/PacketRtp.h"

namespace {

// The polling step while the send thread waits for a capability or for enough encoded frames.
constexpr int kSendSleepMs = 10;
// Caps one sleep of the pacing wait, so a stop request is noticed within about 200 ms however far
// off the packet's slot is.
constexpr int kMaxSleepStepMs = 200;
constexpr double kTestToneStep = 2513.2736;  // 2 pi x 400

// Reads the far end's packet limit from the concrete capability class. A class not listed here,
// such as Opus, gives 1. configureEncoder() passes the result to setFramesPerPacket() as the
// remote limit.
int framesPerPacketOf(const Capability& capability) {
    if (const auto* g711 = dynamic_cast<const CapabilityAudioG711*>(&capability)) {
        return g711->getFramesPerPacket();
    }
    if (const auto* g722 = dynamic_cast<const CapabilityAudioG722*>(&capability)) {
        return g722->getFramesPerPacket();
    }
    if (const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(&capability)) {
        return g7221->getMaxFramesPerPacket();
    }
    if (const auto* annexC = dynamic_cast<const CapabilityAudioG7221C*>(&capability)) {
        return annexC->getMaxFramesPerPacket();
    }
    return 1;
}

}  // namespace

UniStr MediumHandlerA::getDescription() const {
    const UniStr base = MediumHandler::getDescription();
    if (!audioTestMode_.load()) return base;
    // The INIT text shows from entering the mode until the first block passes applyTestTone(),
    // which sets the flag. It therefore also tells that no block has been rendered yet.
    UniStr described(testToneStarted_.load() ? "[TEST MODE] " : "[TEST INIT]");
    described += base;
    return described;
}

void MediumHandlerA::setAudioTestMode(bool on) {
    getLogger()->info("%s: %s audio test mode.", name(), on ? "Entering" : "Leaving");
    // The started flag is cleared before the mode is switched on, so the render thread can't see
    // the new mode with the old flag. Switching on a mode that is already on leaves the running
    // tone alone.
    if (on && !audioTestMode_.load()) testToneStarted_.store(false);
    audioTestMode_.store(on);
}

namespace {

// The keys' two tones at 0.4 of full scale together (each at -14 dBFS): at
// full volume their sum reached full scale, and a codec's overshoot clipped
// it at the far loudspeaker (155 clipped samples for three keys over Opus).
constexpr double kInBandDtmfVolume = 0.4;

}  // namespace

// Returns how many characters were keys: "12x3" queues three and returns 3, and a null string
// returns 0. The tones are mixed in later, when onRenderedAudio() reads the producer.
int MediumHandlerA::sendInBandDtmf(const char* digits) {
    int accepted = 0;
    for (const char* c = digits; c && *c; ++c) {
        // The producer answers true only for a key it plays at once; one it
        // queues behind the key playing is accepted as well.
        if (AudioProducerDTMF::keyIndex(*c) < 0) continue;
        dtmf_->queue(*c, -1, 20, kInBandDtmfVolume);
        ++accepted;
    }
    return accepted;
}

// ---- the output capability --------------------------------------------------------------

bool MediumHandlerA::acceptsOutputCapability(const Capability* capability,
                                             bool requireEncryption) const {
    // Narrows the choice to codecs that configureEncoder() can build an encoder for, then leaves
    // the crypto and media type checks to the base class.
    if (!capability) return false;
    switch (capability->getType()) {
        case Capability::TYPE_G711A:
        case Capability::TYPE_G711U:
        case Capability::TYPE_G722:
        case Capability::TYPE_G7221:
        case Capability::TYPE_G7221C:
        case Capability::TYPE_OPUS:
            return MediumHandler::acceptsOutputCapability(capability, requireEncryption);
        default:
            // No encoder in this client (G.723.1, G.728, G.729, AMR).
            return false;
    }
}

void MediumHandlerA::onOutputCapSetChanged(const CapSet* set) {
    bool directionNegotiable;
    {
        // The lock ends with this block, before the base class is called, because the base reads
        // the same mask under the same lock itself.
        std::lock_guard<TlcMedium> guard(*getMedium());
        directionNegotiable =
            (getMedium()->getNegotiableElementsMask() & TlcNegotiableState::ELEMENT_DIRECTION) != 0;
    }
    // The same condition under which the base class parks the set. A parked set comes through here
    // again once the direction is negotiable, and the event payload type is taken then, so nothing
    // is changed for it now.
    const bool delayed = !isTransmitting() && !getOutputCapability() && !directionNegotiable;
    if (!delayed) {
        UniRef<Capability> events;
        if (set) events = UniRef<Capability>::adopt(set->findByType(Capability::TYPE_UI_RFC2833));
        if (!events) {
            // With -1 stored, sendNextPacket() no longer replaces audio packets with telephone
            // events.
            rfc2833PayloadType_.store(-1);
            getLogger()->info("%s: [RFC2833] No output capability. Disabling.", name());
        } else {
            const int payloadType = events->getPayloadType();
            if (payloadType < 0) {
                getLogger()->error("%s: [RFC2833] Invalid output capability. Disabling.", name());
            } else if (payloadType >= 96) {
                getLogger()->info("%s: [RFC2833] Output payload type changed to %d.", name(),
                                  payloadType);
            } else {
                getLogger()->warn("%s: [RFC2833] Output payload type changed to invalid value %d.",
                                  name(), payloadType);
            }
            rfc2833PayloadType_.store(payloadType);
        }
    }
    MediumHandler::onOutputCapSetChanged(set);
}

void MediumHandlerA::onOutputCapabilityChanged(const Capability* capability) {
    // The encoder is ready before the base class records the capability and updates the transmit
    // events, so whatever follows from those finds the new codec in place.
    setupEncoder(capability);
    MediumHandler::onOutputCapabilityChanged(capability);
}

// Takes the smaller of the two limits: remote 30 and local 20 give 20, remote 2 and local 20 give
// 2. A remote limit of 0 passes through as 0, and configureEncoder() then leaves the capability
// marked as not known, so nothing is sent.
void MediumHandlerA::setFramesPerPacket(int remoteMax, int localMax) {
    int frames = remoteMax;
    if (localMax < remoteMax) {
        getLogger()->info(
            "%s: Limiting encoder frames per packet to %d (max value supported by remote is %d).",
            name(), localMax, remoteMax);
        frames = localMax;
    }
    framesPerPacket_.store(frames);
    MeasureRepo* repo = MeasureRepo::getInstance();
    if (repo->isEnabled()) {
        UniStr key("audio.tx.line.");
        key += getLineIndex();
        key += ".maxFramePerPacket";
        repo->pushValue(key.c_str(), frames);
    }
}

// The old renderer's thread is joined first, so no block at the old sample rate reaches the newly
// configured encoder. With no usable codec no renderer is made and no blocks arrive, yet the
// answer is still true.
bool MediumHandlerA::setupEncoder(const Capability* capability) {
    releaseLineRenderer();
    configureEncoder(capability);
    // The new renderer's thread starts outside the encoder's lock, which its
    // blocks take.
    if (outputCodec_.load() != 0) createLineRenderer(sampleRate_.load());
    return true;
}

// Translates a capability into frame size, sample rate, RTP clock, packet size and encoder, all
// under the encoder's lock, so encodeQueuedFrames() and the packet building in sendNextPacket()
// see either the old settings or the new ones. A null capability counts as type 0, which means no
// codec.
void MediumHandlerA::configureEncoder(const Capability* capability) {
    std::lock_guard<std::recursive_mutex> guard(encoderMutex_);
    setOutputCodecTag(MediumCodecTag::NONE);
    // Cleared first, so the send thread goes back to polling while the settings below are in flux,
    // and it is set again as the very last step.
    capabilityKnown_.store(false);
    const int type = capability ? capability->getType() : 0;
    outputCodec_.store(type);
    int rtpClock = 8000;
    int rate = 8000;
    int samples = 160;
    int localMax = 1;
    int remoteMax = capability ? framesPerPacketOf(*capability) : 1;
    uint32_t tag = MediumCodecTag::NONE;
    int codecClass = Codec::CLASS_NONE;
    // G.711 and G.722 code 64 kbit/s.
    int bitrate = 64000;
    switch (type) {
        case Capability::TYPE_G711A:
        case Capability::TYPE_G711U:
            // A frame is 1 ms here: 8 samples at 8000 Hz. The local limit of 20 frames therefore
            // makes packets of at most 20 ms.
            samples = 8;
            localMax = 20;
            if (type == Capability::TYPE_G711A) {
                encG711A_ = UniRef<EncoderG711A>::adopt(new EncoderG711A());
                tag = MediumCodecTag::make('G', '7', '1', 'A');
                codecClass = Codec::CLASS_G711A;
            } else {
                encG711U_ = UniRef<EncoderG711U>::adopt(new EncoderG711U());
                tag = MediumCodecTag::make('G', '7', '1', 'U');
                codecClass = Codec::CLASS_G711U;
            }
            break;
        case Capability::TYPE_G722:
            // The RTP clock stays at 8000 although the audio is sampled at 16000: the RTP audio
            // profile fixes G.722's clock at 8000. A frame is again 1 ms, now 16 samples.
            rate = 16000;
            samples = 16;
            localMax = 20;
            encG722_ = UniRef<EncoderG722>::adopt(new EncoderG722(1));
            tag = MediumCodecTag::make('G', '7', '2', '2');
            codecClass = Codec::CLASS_G722;
            break;
        case Capability::TYPE_G7221: {
            // 320 samples at 16000 Hz make a 20 ms frame, and the local limit stays at 1, so a
            // packet carries one frame at most.
            rtpClock = rate = 16000;
            samples = 320;
            const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(capability);
            bitrate = g7221 ? g7221->getMaxBitRateBps() : 32000;
            // A negative value means the decoder has not learnt the far end's byte order yet, 1
            // means swapped, and another value standard. Until it is learnt the encoder starts in
            // standard order, and encodeFrame() corrects it later.
            const int learnt = g7221OrderLearnt_.load();
            const bool swapped = learnt == 1;
            if (learnt >= 0) {
                getLogger()->info("%s: Setting G.722.1 encoder byte order from decoder to %s.",
                                  name(), swapped ? "SWAPPED" : "STANDARD");
            }
            encG7221_ = UniRef<EncoderG7221>::adopt(new EncoderG7221(bitrate, swapped));
            // A bit rate other than these two leaves the tag at NONE.
            if (bitrate == 24000) tag = MediumCodecTag::make('S', '7', '3', '2');
            if (bitrate == 32000) tag = MediumCodecTag::make('S', '7', '2', '4');
            codecClass = Codec::CLASS_G7221;
            break;
        }
        case Capability::TYPE_G7221C: {
            rtpClock = rate = 32000;
            samples = 640;
            const auto* annexC = dynamic_cast<const CapabilityAudioG7221C*>(capability);
            const int modes = annexC ? annexC->getSupportedExtendedModes() : 0;
            bitrate = 48000;
            // The lowest rate offered wins: a far end with both the 24K and the 48K mode gets
            // 24000. With no known mode the rate stays at 48000 and the tag at NONE.
            if (modes & CapabilityAudioG7221C::MODE_24K) {
                bitrate = 24000;
                tag = MediumCodecTag::make('S', '1', '4', '1');
            } else if (modes & CapabilityAudioG7221C::MODE_32K) {
                bitrate = 32000;
                tag = MediumCodecTag::make('S', '1', '4', '2');
            } else if (modes & CapabilityAudioG7221C::MODE_48K) {
                tag = MediumCodecTag::make('S', '1', '4', '3');
            }
            bool swapped;
            const int learnt = g7221cOrderLearnt_.load();
            // What the decoder has heard from the far end outranks the guess from its product and
            // version, which is used only while nothing has been learnt.
            if (learnt >= 0) {
                swapped = learnt == 1;
                getLogger()->info("%s: Setting G.722.1/C encoder byte order from decoder to %s.",
                                  name(), swapped ? "SWAPPED" : "STANDARD");
            } else {
                const int order = G7221ByteOrderByProduct(getOwner()->getRemoteProductId(),
                                                          getOwner()->getRemoteVersionId());
                // An unknown order compares unequal to swapped, so it falls back to standard, as
                // the warning says.
                swapped = order == kByteOrderSwapped;
                if (order == kByteOrderUnknown) {
                    getLogger()->warn(
                        "%s: Remote endpoint info unavailable. Setting G.722.1/C encoder byte "
                        "order "
                        "to STANDARD.",
                        name());
                } else {
                    getLogger()->info("%s: Setting G.722.1/C encoder byte order to %s.", name(),
                                      swapped ? "SWAPPED" : "STANDARD");
                }
            }
            encG7221C_ = UniRef<EncoderG7221C>::adopt(new EncoderG7221C(bitrate, swapped));
            codecClass = Codec::CLASS_G7221C;
            break;
        }
        case Capability::TYPE_OPUS: {
            // 960 samples at 48000 Hz make a 20 ms frame, and both packet limits are 1, so each
            // packet carries a single Opus frame.
            rtpClock = rate = 48000;
            samples = 960;
            remoteMax = 1;
            encOpus_ = UniRef<EncoderOpus>::adopt(new EncoderOpus(0, 48000, 48000));
            // The configured limits are applied to the encoder before it sees any audio, and the
            // reported bit rate is the configured maximum.
            const MediumOpusSettings opus = MediumOpusSettings::fromResources(getLogger());
            opus.applyTo(*encOpus_);
            bitrate = opus.maxBitrate;
            tag = MediumCodecTag::make('O', 'P', 'U', 'S');
            codecClass = Codec::CLASS_OPUS;
            break;
        }
        case 0:
            break;
        default:
            getLogger()->warn(
                "%s: No encoder for output codec 0x%x in this client; sending nothing.", name(),
                type);
            // From here on an unsupported codec is treated like no codec: the block below is
            // skipped, and setupEncoder() creates no renderer.
            outputCodec_.store(0);
            break;
    }
    // Without a codec the previous clock, rate and frame size stay as they were. Nothing is sent
    // with them, since the capability remains marked as not known.
    if (outputCodec_.load() != 0) {
        rtpClockRate_.store(rtpClock);
        sampleRate_.store(rate);
        samplesPerFrameOut_.store(samples);
        // Microseconds keep this exact for short frames: 8 samples at 8000 Hz give 1000, and 960
        // at 48000 Hz give 20000. sendNextPacket() uses it to tell the pacer how much audio left.
        frameDurationUs_.store(static_cast<int>(int64_t(samples) * 1000000 / rate));
        setFramesPerPacket(remoteMax, localMax);
        // The flag is not cleared here, so later capability changes don't repeat the warning.
        if (framesPerPacket_.load() < 1 && !warnedNoFrames_) {
            warnedNoFrames_ = true;
            getLogger()->warn(
                "%s: The far end allows %d frames per packet; no audio is sent with this codec.",
                name(), framesPerPacket_.load());
        }
        setOutputCodecTag(tag);
        if (lines_) lines_->setLineEncoder(getLineIndex(), codecClass);
    }
    // Room for three packets: 20 frames per packet give 60 frames, and the floor of 1 covers a
    // limit of 0. The reset and the clearing below also drop audio coded or sampled for the
    // previous codec, which must not go out under the new one.
    frameQueue_.reset(std::max(1, 3 * framesPerPacket_.load()));
    pcmFifo_.clear();
    int payloadType = -1;
    if (capability) {
        payloadType = capability->getPayloadType();
        // A capability that carries no payload type of its own gets the preferred one for its
        // kind. Without a capability the type stays at -1, and sendNextPacket() then leaves the
        // header field at zero.
        if (payloadType == -1) payloadType = Capability::getPreferredPayloadType(*capability);
    }
    payloadType_.store(payloadType);
    encoderBitrate_.store(outputCodec_.load() != 0 ? bitrate : -1);
    // Last on purpose: run() waits for this flag, so everything the send thread reads has to be
    // stored before it turns true.
    capabilityKnown_.store(outputCodec_.load() != 0 && framesPerPacket_.load() >= 1);
}

// ---- the line renderer ------------------------------------------------------------------------

bool MediumHandlerA::createLineRenderer(int sampleRate) {
    // The old renderer's thread is joined before the lock is taken: its last
    // block may be waiting for it.
    releaseLineRenderer();
    bool reload;
    {
        // The lock is dropped before loadOnHoldSound(), which takes this mutex itself; it is not
        // recursive, so holding it across that call would hang.
        std::lock_guard<std::mutex> hold(holdMutex_);
        reload = !onHoldSound_ || onHoldSound_->getSampleRate() != sampleRate;
    }
    if (reload) loadOnHoldSound(sampleRate);
    // Before the new renderer's thread reads it.
    dtmf_->setSampleRate(sampleRate);
    UniStr rendererName("MediumHandlerARenderer_Line");
    rendererName += getLineIndex() + 1;
    // Its thread starts outside the lock, which its blocks take.
    UniRef<MediumHandlerARenderer> renderer = UniRef<MediumHandlerARenderer>::adopt(
        new MediumHandlerARenderer(rendererName, this, sampleRate, getLineIndex()));
    std::lock_guard<std::recursive_mutex> guard(rendererMutex_);
    // The thread is already running at this point. Blocks it delivers before this assignment are
    // dropped, because onRenderedAudio() returns while no renderer is set.
    renderer_ = renderer;
    if (lines_) lines_->setLineRenderer(getLineIndex(), renderer_.get());
    return true;
}

// Must not be called with the renderer's, the encoder's or the hold sound's lock held: the join
// waits for a last block that may need any of them. A second call finds no renderer and returns,
// which is why both setupEncoder() and createLineRenderer() can call it.
void MediumHandlerA::releaseLineRenderer() {
    UniRef<MediumHandlerARenderer> released;
    {
        std::lock_guard<std::recursive_mutex> guard(rendererMutex_);
        if (!renderer_) return;
        // The lines hold a plain pointer, so it is taken back before the reference that keeps the
        // renderer alive is given up.
        if (lines_) lines_->setLineRenderer(getLineIndex(), nullptr);
        // The local reference keeps the renderer alive until its thread has been joined below.
        released = std::move(renderer_);
    }
    // Joined outside the lock: its last block may be waiting for it.
    released->stopThread();
}

UniRef<MediumHandlerARenderer> MediumHandlerA::getLineRenderer() {
    // The caller gets a counted reference taken under the lock, so the renderer stays alive for it
    // even if releaseLineRenderer() runs meanwhile.
    std::lock_guard<std::recursive_mutex> guard(rendererMutex_);
    return renderer_;
}

bool MediumHandlerA::hasHoldSound() {
    std::lock_guard<std::mutex> guard(holdMutex_);
    return static_cast<bool>(onHoldSound_);
}

// Loads and converts without the lock and takes it just to swap the result in, so the render
// thread isn't held up by the work.
bool MediumHandlerA::loadOnHoldSound(int sampleRate) {
    UniRef<UniWav> sound;
    if (lines_) sound = UniRef<UniWav>::adopt(lines_->loadSound(UniStr(kHoldSound), nullptr));
    // The data size is in bytes, and two bytes make one 16-bit sample.
    const int samples = sound ? sound->getDataSize() / 2 : 0;
    if (!sound || samples <= 0 || sound->getSampleRate() <= 0) {
        std::lock_guard<std::mutex> guard(holdMutex_);
        // Without a usable sound the old one is dropped, and applyHoldSound() then plays silence
        // to a held far end.
        onHoldSound_ = UniRef<UniWav>();
        return false;
    }
    // applyHoldSound() copies sample for sample, so the sound has to be at the rate of the blocks
    // or it would play at the wrong speed and pitch.
    if (sound->getSampleRate() != sampleRate) {
        AudioResampler resampler(sound->getSampleRate(), sampleRate);
        const int length = resampler.getOutputLength(samples);
        UniRef<UniWav> converted = UniRef<UniWav>::adopt(new UniWav(length, sampleRate, 1, 16));
        if (!converted->getData()) return false;
        const int written =
            resampler.process(reinterpret_cast<const int16_t*>(sound->getData()),
                              reinterpret_cast<int16_t*>(converted->getData()), samples, length);
        if (written <= 0) return false;
        sound = converted;
    }
    std::lock_guard<std::mutex> guard(holdMutex_);
    onHoldSound_ = sound;
    return true;
}

// ---- the blocks of the mix --------------------------------------------------------------------

void MediumHandlerA::applyTestTone(int16_t* pcm, int samples) {
    // The first block after entering test mode goes out unchanged. It just marks the tone as
    // started and sets the position to 0, so the tone begins with the next block.
    if (!testToneStarted_.load()) {
        testToneStarted_.store(true);
        testTonePos_ = 0;
        return;
    }
    if (samples < 1) return;
    const int rate = sampleRate_.load();
    for (int i = 0; i < samples; ++i) {
        // The pattern repeats every 5 seconds, with the tone in the first 20 ms and silence for
        // the rest. At 8000 Hz that is 160 samples out of 40000. At 400 Hz those are 8 whole
        // cycles of 20 samples each, so the burst ends near zero without a click. The mix in the
        // block is overwritten either way.
        const int64_t phase = (testTonePos_ + i) % (int64_t(5) * rate);
        pcm[i] = phase < rate / 50
                     ? static_cast<int16_t>(std::sin(double(phase) * kTestToneStep / rate) * 32767)
                     : 0;
    }
    testTonePos_ += samples;
}

void MediumHandlerA::applyHoldSound(int16_t* pcm, int samples) {
    if (!getOwner()->isOnHold()) {
        // Forgetting that the sound was playing makes the next hold start it from its beginning.
        onHoldPlaying_ = false;
        return;
    }
    std::lock_guard<std::mutex> guard(holdMutex_);
    if (!onHoldSound_) {
        // On hold the mix must not reach the far end, so a missing sound is replaced by silence
        // rather than leaving the block as it is.
        std::fill(pcm, pcm + samples, 0);
        return;
    }
    if (!onHoldPlaying_) {
        onHoldPlaying_ = true;
        onHoldPos_ = 0;
    }
    const auto* sound = reinterpret_cast<const int16_t*>(onHoldSound_->getData());
    const int length = onHoldSound_->getDataSize() / 2;
    for (int i = 0; i < samples; ++i) {
        // The position carries over from block to block and wraps at the end, so the sound loops.
        // Checking before the read also covers a shorter sound swapped in during a hold. The
        // length is above zero because loadOnHoldSound() refuses an empty sound.
        if (onHoldPos_ >= length) onHoldPos_ = 0;
        pcm[i] = sound[onHoldPos_++];
    }
}

// Runs on the renderer's thread and turns one block into queued encoded frames. The order of the
// stages matters: each may overwrite what the earlier ones left in the block, and the hold sound
// comes after the test tone so that it wins during a hold.
void MediumHandlerA::onRenderedAudio(int16_t* pcm, int bytes) {
    {
        // The lock covers just this check. Once releaseLineRenderer() has taken the renderer out,
        // a late block ends here and the join doesn't have to wait for encoding.
        std::lock_guard<std::recursive_mutex> guard(rendererMutex_);
        if (!renderer_) return;
    }
    const int samples = bytes / 2;
    // While a key goes out as telephone events its tone is kept out of the audio, so the far end
    // doesn't receive it in both forms.
    const bool eventSending = rfc2833_ && rfc2833_->isSending();
    if (!eventSending && dtmf_->isActive()) dtmf_->readBytes(pcm, samples * 2);
    if (lines_) lines_->processSendAudio(pcm, samples, sampleRate_.load());
    if (audioTestMode_.load()) applyTestTone(pcm, samples);
    applyHoldSound(pcm, samples);
    sendOnset_.note(pcm, samples);

    const int written = pcmFifo_.write(pcm, samples * 2);
    // A short write means the PCM queue is full. Both queues are emptied and this block is lost,
    // so sending resumes with fresh audio instead of a part of a block followed by a gap.
    if (written != samples * 2) {
        getLogger()->error(
            "Fifo capturer PCM is saturated fifoSize=%d, num bytes=%d num added bytes=%ld, "
            "samplesPerFrameOut_=%d",
            pcmFifo_.getUsedSpace(), samples * 2, static_cast<long>(written),
            samplesPerFrameOut_.load());
        pcmFifo_.clear();
        frameQueue_.clear();
        return;
    }
    encodeQueuedFrames();
}

void MediumHandlerA::encodeQueuedFrames() {
    std::lock_guard<std::recursive_mutex> guard(encoderMutex_);
    // Blocks and frames differ in size, so the queue evens them out. A 10 ms block at 8000 Hz is
    // 80 samples, or ten G.711 frames of 16 bytes. An Opus frame of 1920 bytes needs two blocks of
    // 480 samples, so the first of them encodes nothing.
    const int frameBytes = samplesPerFrameOut_.load() * 2;
    // Zero means no codec has been set up yet, and the upper bound protects the fixed frame
    // buffer.
    if (frameBytes <= 0 || frameBytes > kFrameBufferBytes) return;
    // A full frame queue only holds the PCM back until the send thread has
    // taken frames; encoding into it would fail the push and empty both
    // queues, losing audio after every short stall of the send thread.
    while (pcmFifo_.getUsedSpace() >= frameBytes &&
           frameQueue_.getCount() < frameQueue_.getMaxPackets()) {
        if (pcmFifo_.read(frameBuffer_, frameBytes) != frameBytes) return;
        const int encoded =
            encodeFrame(reinterpret_cast<const int16_t*>(frameBuffer_), encodedBuffer_);
        // A failed frame is dropped and the loop goes on with the next one. A result of 0, as from
        // a missing encoder, is skipped without a message.
        if (encoded < 0) {
            getLogger()->error("%s: Audio encoder failed encoding frame.", name());
        } else if (encoded > 0 && !frameQueue_.push(encodedBuffer_, encoded)) {
            getLogger()->debug("Fifo encoded is saturated fifoSize=%d, num bytes=%d.",
                               frameQueue_.getUsedSpace(), encoded);
            pcmFifo_.clear();
            frameQueue_.clear();
            return;
        }
    }
}

// Returns the number of encoded bytes, 0 when there is no encoder for the codec, or the encoder's
// own negative result on failure. Called with the encoder's lock held, which keeps codec, encoder
// object and frame size in step.
int MediumHandlerA::encodeFrame(const int16_t* pcm, uint8_t* out) {
    const int samples = samplesPerFrameOut_.load();
    switch (outputCodec_.load()) {
        case Capability::TYPE_G711A:
            return CodecG711::linearToALaw(pcm, out, samples, CodecG711::kClip);
        case Capability::TYPE_G711U:
            return CodecG711::linearToULaw(pcm, out, samples, CodecG711::kClip,
                                           CodecG711::kULawBias);
        case Capability::TYPE_G722:
            return encG722_ ? encG722_->encode(pcm, out) : 0;
        case Capability::TYPE_G7221: {
            if (!encG7221_) return 0;
            // Looked up for each frame because the decoder may learn the far end's byte order
            // after this encoder was built. The encoder then switches without a new setup.
            const int learnt = g7221OrderLearnt_.load();
            if (learnt >= 0) encG7221_->setSwapped(learnt == 1);
            return encG7221_->encode(pcm, out);
        }
        case Capability::TYPE_G7221C: {
            if (!encG7221C_) return 0;
            const int learnt = g7221cOrderLearnt_.load();
            if (learnt >= 0) encG7221C_->setSwapped(learnt == 1);
            return encG7221C_->encode(pcm, out);
        }
        case Capability::TYPE_OPUS:
            return encOpus_ ? encOpus_->encode(pcm, out, 20) : 0;
        default:
            return 0;
    }
}

// ---- the send thread ---------------------------------------------------------------------------

void MediumHandlerA::startSendThread() {
    // The thread object is made once and reused by later starts. If it is already running, nothing
    // is reset, so a repeated call doesn't disturb the packet count or the marker.
    std::lock_guard<std::mutex> guard(sendThreadMutex_);
    if (!sendThread_) {
        sendThread_ = std::make_unique<UniThread>(this, 3, 512);
        sendThread_->setName("MediumHandlerA");
    }
    if (sendThread_->isRunning()) return;
    // Set before the start, so the new thread's first packet carries the marker and the pacer
    // counts from zero.
    markerPending_ = true;
    packetsSent_.store(0);
    sendThread_->start();
}

void MediumHandlerA::stopSendThread() {
    std::lock_guard<std::mutex> guard(sendThreadMutex_);
    // Joins with the lock held, so a start can't slip in between. The code that runs on the send
    // thread must therefore never take this mutex.
    if (sendThread_) sendThread_->stop(true);
}

// Waits for configureEncoder() to mark the capability as known, then sends until stopped. The
// warning appears on the first poll alone. If the capability becomes unknown later,
// sendNextPacket() does its own waiting.
void MediumHandlerA::run() {
    int waited = 0;
    while (!isStopRequested() && !capabilityKnown_.load()) {
        if (waited == 0) getLogger()->warn("%s: Capability not known yet, waiting...", name());
        ++waited;
        UniThread::sleepMs(kSendSleepMs);
    }
    if (waited > 0 && !isStopRequested()) {
        getLogger()->info("%s: Capability known after %d retries.", name(), waited);
    }
    while (!isStopRequested()) sendNextPacket();
    getLogger()->info("%s: Thread stopped.", name());
}

// Sends at most one packet: it waits for enough frames, then for the packet's time slot, and
// builds the packet under the encoder's lock. Each early return has slept first, so the loop in
// run() doesn't spin.
void MediumHandlerA::sendNextPacket() {
    const int frames = framesPerPacket_.load();
    // A packet waits until all its frames are queued. With 20 G.711 frames per packet, that is 20
    // ms of audio.
    if (!capabilityKnown_.load() || frames < 1 || frameQueue_.getCount() < frames) {
        UniThread::sleepMs(kSendSleepMs);
        return;
    }
    MeasureRepo* repo = MeasureRepo::getInstance();
    if (repo->isEnabled()) {
        UniStr prefix("audio.tx.line.");
        prefix += getLineIndex();
        UniStr frameKey(prefix);
        frameKey += ".frameQueue";
        UniStr pcmKey(prefix);
        pcmKey += ".pcmQueue";
        repo->pushValue(frameKey.c_str(), frameQueue_.getCount());
        repo->pushValue(pcmKey.c_str(), pcmFifo_.getUsedSpace());
    }
    MillisecondClock* clock = getClock();
    const MediumAudioPacer::Slot slot = pacer_.next(packetsSent_.load(), *clock);
    // The first slot fixes the timestamp base. Later timestamps are that base plus the slot's
    // offset, so they follow the schedule and not the moment of sending.
    if (slot.first) timestampOffset_ = currentRtpTimestamp();
    if (slot.marker) markerPending_ = true;
    if (slot.resynced) {
        resyncCount_.fetch_add(1);
        getLogger()->error("%s: Audio RTP discontinuity detected. Audio resynced.", name());
    }
    const uint32_t next = slot.sendMs;
    for (;;) {
        // The signed difference stays right when the millisecond counter wraps: next 5 and now
        // 0xFFFFFFFB give a wait of 10, not a huge negative or positive number.
        const int32_t wait = int32_t(next - clock->nowMs());
        if (wait <= 0 || isStopRequested()) break;
        UniThread::sleepMs(std::min(wait, kMaxSleepStepMs));
    }

    // The packet is built and sent under the encoder's lock: an output
    // capability that changes meanwhile (payload type, clock, frames per
    // packet, the recording tag and the queue it empties) falls wholly before
    // or after it, so old frames never leave under the new codec's header or
    // frame count, nor while the tag is changing (unrecorded).
    std::lock_guard<std::recursive_mutex> encoder(encoderMutex_);
    // Read again because the capability may have changed during the wait. If it is no longer
    // known, no frames are taken and no packet goes out.
    const int packetFrames = capabilityKnown_.load() ? framesPerPacket_.load() : 0;
    std::memset(sendBuffer_, 0, PacketRtp::FIXED_HEADER_SIZE);
    PacketRtp packet(sendBuffer_, kSendBufferBytes);
    const int rtpClock = rtpClockRate_.load();
    packet.setVersion(2);
    // Converts milliseconds to clock ticks: 20 ms are 160 ticks at a clock of 8000 and 960 at
    // 48000. The unsigned sum may wrap, as RTP timestamps do.
    packet.setTimestamp(slot.offsetMs * uint32_t(rtpClock / 1000) + uint32_t(timestampOffset_));
    packet.setMarker(markerPending_);
    const int payloadType = payloadType_.load();
    if (payloadType >= 0) packet.setPayloadType(static_cast<uint8_t>(payloadType));
    setTimestampClockRate(rtpClock);

    uint8_t* payload = sendBuffer_ + PacketRtp::FIXED_HEADER_SIZE;
    const int room = kSendBufferBytes - PacketRtp::FIXED_HEADER_SIZE;
    int length = 0;
    int taken = 0;
    while (taken < packetFrames && frameQueue_.getCount() > 0) {
        const int nextLength = frameQueue_.peekNextLength();
        // A frame that would not fit in the buffer stays queued for the next packet.
        if (nextLength <= 0 || length + nextLength > room) break;
        length += frameQueue_.pop(payload + length, room - length);
        ++taken;
    }
    // The frames have already been taken from the queue here. When sending is stopped, the call
    // isn't connected or the direction excludes sending, they are thrown away, so no old audio is
    // waiting when sending resumes.
    if (length > 0 && !sendingStopped_.load() && getOwner()->isCallConnected() &&
        (getDirection() & TlcMedium::DIR_TX)) {
        packet.setLength(PacketRtp::FIXED_HEADER_SIZE + length);
        packet.encode();
        const int events = rfc2833PayloadType_.load();
        // A pending telephone event overwrites the audio packet in the same buffer, so it takes
        // that packet's place in the schedule and the audio of that moment is not sent.
        if (events != -1 && rfc2833_ && rfc2833_->writePacket(sendBuffer_, kSendBufferBytes) > 0) {
            // The second RTP byte holds the marker in its top bit and the payload type in the
            // lower seven. The marker is kept and the type replaced: with the marker set, type 101
            // gives 0xE5.
            sendBuffer_[1] = static_cast<uint8_t>((sendBuffer_[1] & 0x80) | (events & 0x7F));
            packet.setLength(RFC2833Handler::EVENT_PACKET_SIZE);
            // The bytes were changed behind the packet object, so its fields are read back from
            // the buffer before it is sent.
            packet.decode();
        }
        const int result = sendRtp(packet);
        if (result != 0) {
            getLogger()->error("%s: Audio RTP send failed (error=%d).", name(), result);
        }
    }
    markerPending_ = false;
    packetsSent_.fetch_add(1);
    // The schedule moves on by the audio taken, whether or not it was sent: 20 frames of 1000
    // microseconds count as 20 ms. This keeps the pacing level through a pause in sending.
    pacer_.sent(slot, uint32_t(int64_t(taken) * frameDurationUs_.load() / 1000));
}
