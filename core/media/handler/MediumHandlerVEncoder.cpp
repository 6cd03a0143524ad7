// The video handler's sending side: the encoder's life, the bit rate and its
// ramp, the TX events, and what the encoder's thread reports.
#include <algorithm>
#include <cmath>

#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH264.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/handler/MediumHandlerV.h"
#include "media/handler/MediumVideoLines.h"
#include "rtp/packet/PacketRtp.h"
#include "video/encoder/VideoEncoderH263.h"
#include "video/encoder/VideoEncoderH264.h"
#include "video/h261/VideoEncoderH261.h"

namespace {

// The bit-rate cap of each ramp step (the first 14, two seconds at least each).
constexpr int kRampCaps[MediumHandlerV::kRampSteps] = {128000,  128000,  128000,  300000,  300000,
                                                       800000,  800000,  800000,  1200000, 1200000,
                                                       1200000, 1600000, 1600000, 1600000};

// Width and height the encoder may reach either way round.
constexpr int kEncoderMaxWidth = 3840;
constexpr int kEncoderMaxHeight = 2176;
// H.264 at or below this rate starts at a small size.
constexpr int kLowH264Bitrate = 64000;
// With the strict comparison in configureEncoder, widths of 320 and up count as too wide.
constexpr int kLowH264MaxWidth = 319;
constexpr double kFullMaxFps = 30.0;
// Least area, in macroblocks, that a low max-mbps can shrink a frame to. A mbps of 1485 gives 1485
// / 30 = 49, which is raised to 99 and becomes 14 x 7 macroblocks, or 224x112.
constexpr int kMinMaxMbpsArea = 99;
// Video RTP timestamps run at 90 kHz, so one millisecond is 90 ticks.
constexpr int kRtpClockPerMs = 90;

// The first character lands in the top byte: 'H', '2', '6', '4' gives 0x48323634. The cast through
// uint8_t keeps a negative char from spreading its sign bits over the other bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// Rounds up to whole 16-pixel macroblocks: 720 gives 45, and 360 gives 23 although 22.5 would do.
int encoderMbs(int pixels) {
    return (pixels + 15) / 16;
}

// Sizes of a 16:9 height near one of the standard ones keep it exactly.
int standardHeight(int height) {
    // The input is a multiple of 16, which 360, 540 and 1080 are not. They come in as 23, 34 and
    // 68 macroblocks and are cut back here.
    switch (height) {
        case 368:
            return 360;
        case 544:
            return 540;
        case 1088:
            return 1080;
        default:
            return height;
    }
}

// Keeps just the lowest set bit of the mask: 0b10100 gives 0b00100, and an empty mask gives 0.
int lowestFormat(int formats) {
    return formats & -formats;
}

}  // namespace

// The cap of a ramp step; none (-1) once the ramp is over.
int MediumHandlerV::rampCap(int rampCount) {
    // Callers apply a cap only when it is above zero, so -1 lets the requested rate through whole.
    if (rampCount < 0 || rampCount >= MediumHandlerV::kRampSteps) return -1;
    return kRampCaps[rampCount];
}

// Hands out a counted reference taken under the lock. Callers then use the encoder without holding
// encoderMutex_, and it stays alive even if stopEncoder empties the member meanwhile.
UniRef<VideoEncoder> MediumHandlerV::encoderRef() {
    std::lock_guard<std::mutex> guard(encoderMutex_);
    return encoder_;
}

double MediumHandlerV::getEncoderFrameRate() {
    const UniRef<VideoEncoder> encoder = encoderRef();
    return encoder ? encoder->getEncoderFrameRate() : -1.0;
}

void MediumHandlerV::setEncoderRunning(bool run) {
    if (run) {
        startEncoder();
    } else {
        stopEncoder();
    }
}

void MediumHandlerV::updateEncoderState() {
    // Sending needs a connected call and a TX direction, and a presentation must also own its
    // token. Repeating the call is harmless to a running encoder, since startEncoder keeps one
    // whose capability has not changed.
    const bool run = getOwner()->isCallConnected() &&
                     (!isPresentation_ || getOwner()->isPresentationTokenOwned()) &&
                     (getDirection() & TlcMedium::DIR_TX) != 0;
    setEncoderRunning(run);
}

// ---- the TX events -------------------------------------------------------------------------

void MediumHandlerV::postTxStart(bool afterRestart) {
    bool post;
    {
        std::lock_guard<std::mutex> guard(encoderMutex_);
        // A start is reported the first time and after each pause. A restart replaces an encoder
        // that was already sending, so it is reported only if a pause came before it. Rates of
        // 300000, 0, 300000 and 800000 thus post start, paused, start and nothing.
        post = afterRestart ? txPaused_ : (!txStartPosted_ || txPaused_);
        txStartPosted_ = true;
        txPaused_ = false;
    }
    // Posted after the lock is released: encoderMutex_ is not recursive, so an owner calling back
    // into the handler would otherwise deadlock.
    if (post) {
        getOwner()->postCallEvent(
            getLineIndex(), isPresentation_ ? call_event::VIDEO_H239_TX : call_event::VIDEO_TX, 0);
    }
}

void MediumHandlerV::postTxPaused() {
    bool post;
    {
        std::lock_guard<std::mutex> guard(encoderMutex_);
        // Only the change into the paused state is reported; further zero rates post nothing until
        // postTxStart clears the flag.
        post = !txPaused_;
        txPaused_ = true;
    }
    if (post) {
        getOwner()->postCallEvent(
            getLineIndex(),
            isPresentation_ ? call_event::VIDEO_H239_TX_PAUSED : call_event::VIDEO_TX_PAUSED, 0);
    }
}

// ---- the encoder's life --------------------------------------------------------------------

void MediumHandlerV::startEncoder() {
    const UniRef<Capability> capability = getOutputCapability();
    bool restarted = false;
    {
        std::unique_lock<std::mutex> guard(encoderMutex_);
        // A missing output capability also counts as different, so a running encoder is stopped
        // below before the method returns without a new one.
        const bool same = encoder_ && encoderCapability_ && capability &&
                          encoderCapability_->getType() == capability->getType() &&
                          encoderCapability_->compare(*capability, 0) == 0;
        if (encoder_ && !same) {
            // stopEncoder takes this same non-recursive mutex and may wait for the encoder's
            // thread, which needs it too for its own calls.
            guard.unlock();
            stopEncoder();
            restarted = true;
        }
    }
    if (!capability) return;
    if (!encoderRef()) configureEncoder(capability.get());
    if (!isPresentation_ && lines_) lines_->startLineVideoOutput(getLineIndex(), false);
    // Read again because configureEncoder reports failure only by leaving encoder_ empty.
    const UniRef<VideoEncoder> encoder = encoderRef();
    if (!encoder) return;
    if (!encoder->isThreadRunning()) {
        // The offset is the time since startTimeMs_ in RTP ticks, so 1000 ms gives 90000. The
        // product wraps modulo 2^32 after about 13 hours, just as RTP timestamps do. It must be
        // stored before startThread, so that the new thread finds it from its first packet on.
        const uint32_t elapsed = getClock()->nowMs() - startTimeMs_;
        const uint32_t offset = elapsed * kRtpClockPerMs;
        rtpOffset_.store(offset);
        setRtpTimestampOffset(static_cast<int32_t>(offset));
        encoder->startThread();
    }
    encoderRunning_.store(true);
    postTxStart(restarted);
    // A presentation that starts or stops makes the people handler apply its frame rate anew. This
    // comes after encoderRunning_ is updated, here and in stopEncoder.
    if (isPresentation_) {
        if (const UniRef<MediumHandlerV> people = peopleHandler()) people->applyFrameRate(true);
    }
}

void MediumHandlerV::stopEncoder() {
    UniRef<VideoEncoder> encoder;
    {
        std::lock_guard<std::mutex> guard(encoderMutex_);
        // Moving the reference out under the lock means that of two callers stopping at once only
        // one gets the encoder; the other finds nothing to stop.
        encoder = std::move(encoder_);
    }
    // Outside the lock: the encoder's thread reports through it until it ends.
    encoderRunning_.store(false);
    if (encoder) encoder->stop();
    // Drops this reference before the people handler is called, instead of at the end of the
    // method.
    encoder = UniRef<VideoEncoder>();
    if (isPresentation_) {
        if (const UniRef<MediumHandlerV> people = peopleHandler()) people->applyFrameRate(true);
    }
}

// Settles the sizes and frame rate under formatMutex_, builds the encoder from local copies with
// no lock held here, then publishes it under encoderMutex_. Each early return leaves encoder_ as
// it was, which startEncoder takes as failure.
void MediumHandlerV::configureEncoder(const Capability* capability) {
    const auto* video = dynamic_cast<const CapabilityVideo*>(capability);
    if (!video) return;
    // The clone is what startEncoder later compares with the current capability, so it must not
    // depend on the caller's object.
    const UniRef<Capability> copy = UniRef<Capability>::adopt(capability->clone());
    double frameRate = 0.0;
    int encodingWidth = 0;
    int encodingHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    {
        std::lock_guard<std::recursive_mutex> format(formatMutex_);
        int chosen = video->getChosenVideoFormat();
        // With no format chosen, the lowest bit among the offered ones decides.
        if (chosen == 0) chosen = lowestFormat(video->getVideoFormats());
        outputVideoFormat_ = chosen;
        encodingWidth_ = CapabilityVideo::videoFormatWidth(chosen);
        encodingHeight_ = CapabilityVideo::videoFormatHeight(chosen);
        maxFrameRate_ = video->getMaxFrameRate(chosen);
        maxWidth_ = encodingWidth_;
        maxHeight_ = encodingHeight_;

        const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(capability);
        if (!isPresentation_ && h264) {
            const int mbps = h264->getMaxMBPS();
            // Max-mbps counts macroblocks per second, so dividing it by the macroblocks of a frame
            // gives the frame rate. For 1280x720 that is 80 x 45 = 3600, and a mbps of 40500
            // allows just 11.25 fps.
            const int area = encoderMbs(maxWidth_) * encoderMbs(maxHeight_);
            const double fps = area > 0 ? static_cast<double>(mbps) / area : 0.0;
            // A mbps of zero means no limit was given, and the chosen size stays.
            if (mbps > 0 && fps < kFullMaxFps) {
                getLogger()->warn(
                    "%s: Remote advertised H.264 max-mbps: %d, max-fs: %d, first chosen format is "
                    "%s at %5.2f fps.",
                    name(), mbps, h264->getMaxFS(), CapabilityVideo::videoFormatName(chosen), fps);
                // Trades size for speed by taking the area that fits 30 times a second. 40500 / 30
                // = 1350 macroblocks.
                const int reduced = std::max(mbps / 30, kMinMaxMbpsArea);
                // For a 16:9 shape the height is three quarters of the square root of the area.
                // For 1350 that is 27.6, cut to 27; the width becomes 1350 / 27 = 50, so the frame
                // is 800x432. Rounding down both times keeps the product within the area.
                const int heightMbs = std::max(
                    1, static_cast<int>(std::sqrt(static_cast<double>(reduced)) * 3 * 0.25));
                const int widthMbs = reduced / heightMbs;
                const int width = widthMbs * 16;
                const int height = standardHeight(heightMbs * 16);
                // Computed from the rounded size, so it can end above 30; it ends below 30 only
                // when the minimum area was forced.
                const double newFps = static_cast<double>(mbps) / (widthMbs * heightMbs);
                getLogger()->warn(
                    "%s: Changed H.264 max frame size from %dx%d (%5.2f fps) to %dx%d (%5.2f fps).",
                    name(), maxWidth_, maxHeight_, fps, width, height, newFps);
                maxWidth_ = width;
                maxHeight_ = height;
                encodingWidth_ = width;
                encodingHeight_ = height;
                maxFrameRate_ = newFps;
            }
        }
        // The encoder may take the other shape of the same area too.
        const int area = encoderMbs(maxWidth_) * encoderMbs(maxHeight_);
        if (MediumVideoSteps::isWideFormat(chosen)) {
            encoderMaxWidth_ = maxWidth_;
            // A wide format gets room for a 4:3 picture of equal area. For 1280x720, sqrt(3600 x
            // 0.75) is 51 whole macroblocks, so the height limit rises from 720 to 816.
            encoderMaxHeight_ = std::max(maxHeight_, static_cast<int>(std::sqrt(area * 0.75)) * 16);
        } else {
            // The reverse case, room for 16:9: 704x576 has 1584 macroblocks, which gives 53
            // across, so the width limit rises to 848.
            encoderMaxWidth_ =
                std::max(maxWidth_, static_cast<int>(std::sqrt(area * 16.0 / 9.0)) * 16);
            encoderMaxHeight_ = maxHeight_;
        }
        encoderMaxWidth_ = std::min(encoderMaxWidth_, kEncoderMaxWidth);
        encoderMaxHeight_ = std::min(encoderMaxHeight_, kEncoderMaxHeight);
        configureSteps(*video);
        frameRate = computeFrameRateLocked(true);
        encodingWidth = encodingWidth_;
        encodingHeight = encodingHeight_;
        maxWidth = encoderMaxWidth_;
        maxHeight = encoderMaxHeight_;
    }
    if (isPresentation_ && lines_ && frameRate > 0.0) lines_->setScreenGrabbingFrameRate(frameRate);

    const auto producer = UniRef<FrameProducer>::adopt(
        lines_ ? lines_->getLineFrameProducer(getLineIndex(), isPresentation_) : nullptr);
    if (lines_) {
        lines_->setLineOutputSize(getLineIndex(), encodingWidth, encodingHeight, isPresentation_);
    }
    if (!producer) {
        getLogger()->error(
            "%s: INTERNAL ERROR: Cannot create encoder for negotiated output cap \"%s\"", name(),
            capability->toString(false).c_str());
        return;
    }
    // Before any rate from the call the encoder starts at what the ramp allows.
    int bitrate = encoderBitrate_.load();
    // A stored rate of zero, left by a pause, comes here too. A request of 512000 at ramp step 3
    // starts at 300000. encoderBitrate_ itself is left alone, so the next setEncoderBitrate still
    // sees a change.
    if (bitrate <= 0) {
        const int cap = rampCap(rampCount_.load());
        bitrate = cap > 0 ? std::min(requestedBitrate_.load(), cap) : requestedBitrate_.load();
    }
    VideoEncoder* encoder = createEncoder(copy.get(), producer.get(), bitrate, maxWidth, maxHeight,
                                          frameRate, encodingWidth, encodingHeight);
    uint32_t tag = 0;
    switch (capability->getType()) {
        case Capability::TYPE_H264:
            tag = fourcc('H', '2', '6', '4');
            break;
        case Capability::TYPE_H263: {
            // The encoder may still be null, as it is checked only after the switch; dynamic_cast
            // then yields null and the plain tag is used.
            auto* h263 = dynamic_cast<VideoEncoderH263*>(encoder);
            tag = h263 && h263->getPayloadFormat() == 2429 ? fourcc('2', '4', '2', '9')
                                                           : fourcc('H', '2', '6', '3');
            break;
        }
        case Capability::TYPE_H261:
            tag = fourcc('H', '2', '6', '1');
            break;
        default:
            break;
    }
    if (!encoder) {
        getLogger()->error(
            "%s: INTERNAL ERROR: Cannot create encoder for negotiated output cap \"%s\"", name(),
            capability->toString(false).c_str());
        return;
    }
    encoder->setFrameSize(encodingWidth, encodingHeight);
    if (capability->getType() == Capability::TYPE_H264 && !isPresentation_ &&
        bitrate <= kLowH264Bitrate && encodingWidth > kLowH264MaxWidth && lines_) {
        lines_->setLineOutputSize(getLineIndex(), encodingWidth, encodingHeight, false);
    }
    setOutputCodecTag(tag);
    maxEncoderLevel_.store(isPresentation_ ? 0 : encoder->getMaxMvSearchRange());
    // From here the reference owns the raw pointer that createEncoder returned.
    UniRef<VideoEncoder> held = UniRef<VideoEncoder>::adopt(encoder);
    std::lock_guard<std::mutex> guard(encoderMutex_);
    // Both members change under one lock, so startEncoder never compares a new encoder with an old
    // capability.
    encoder_ = std::move(held);
    encoderCapability_ = copy;
}

// Returns a new object that the caller must adopt, or null for a type without an encoder.
VideoEncoder* MediumHandlerV::createEncoder(Capability* capability, FrameProducer* producer,
                                            int bitrate, int maxWidth, int maxHeight,
                                            double frameRate, int firstWidth, int firstHeight) {
    switch (capability->getType()) {
        case Capability::TYPE_H264:
            // H.264 alone also receives the full requested rate beside the ramped one, and the
            // size of its first frames.
            return new VideoEncoderH264(this, producer, bitrate, maxWidth, maxHeight, frameRate,
                                        capability, requestedBitrate_.load(), firstWidth,
                                        firstHeight);
        case Capability::TYPE_H263:
            return new VideoEncoderH263(this, producer, bitrate, maxWidth, maxHeight, frameRate,
                                        capability);
        case Capability::TYPE_H261:
            return new VideoEncoderH261(this, producer, bitrate, maxWidth, maxHeight, frameRate,
                                        capability);
        default:
            // VP8 has a settings record but no codec: nothing to send with.
            return nullptr;
    }
}

// ---- the bit rate --------------------------------------------------------------------------

int MediumHandlerV::setEncoderBitrate(int bitrate) {
    // The mutex is recursive because onEncoderFrame already holds it when a ramp step calls this
    // method.
    std::lock_guard<std::recursive_mutex> serial(bitrateMutex_);
    // Stored before muting and the cap are applied, so that passing requestedBitrate_ back in
    // restores the full wish. A request of 1000000 runs at 800000 in ramp step 5 and at 1000000
    // from step 8 on.
    requestedBitrate_.store(bitrate);
    int wanted = encoderMuted_.load() ? 0 : bitrate;
    const int cap = rampCap(rampCount_.load());
    if (cap > 0) wanted = std::min(wanted, cap);
    // Compares with the rate the codec last accepted, which may differ from the one asked for. The
    // 0 returned here means no change, not a rate of zero.
    if (wanted == encoderBitrate_.load()) {
        getLogger()->debug(
            "%s: Ignoring new encoder bitrate (%d) bps. Not different from current one.", name(),
            wanted);
        return 0;
    }
    getLogger()->info("%s: Changing encoder bitrate to %d.", name(), wanted);
    const UniRef<VideoEncoder> encoder = encoderRef();
    if (!encoder) {
        // Kept for configureEncoder, which starts the next encoder at this rate.
        encoderBitrate_.store(wanted);
        return 0;
    }
    // A zero rate pauses the encoder; the codec keeps its last real rate
    // for when it resumes.
    const int taken = wanted == 0 ? 0 : encoder->setBitrate(wanted);
    getLogger()->debug("%s: Encoder bitrate set to %d (wanted=%d).", name(), taken, wanted);
    const bool onEncoderThread = encoderThread_.load() == std::this_thread::get_id();
    // Receive-only directions and a codec answering 0 both take the stopping path, whatever rate
    // was wanted.
    if ((getDirection() & TlcMedium::DIR_TX) != 0 && taken != 0) {
        if (!isPresentation_ && lines_) lines_->startLineVideoOutput(getLineIndex(), false);
        if (encoder->isThreadRunning()) {
            getLogger()->debug("%s: Video encoder already started.", name());
        } else {
            getLogger()->debug("%s: Starting video encoder.", name());
            encoder->startThread();
        }
        encoderRunning_.store(true);
        postTxStart(false);
    } else {
        // Only the thread ends here. The encoder object stays in encoder_, and a later non-zero
        // rate starts its thread again.
        if (encoder->isThreadRunning()) {
            getLogger()->debug("%s: Stopping video encoder.", name());
        } else {
            getLogger()->debug("%s: Video encoder already stopped.", name());
        }
        encoderRunning_.store(false);
        if (onEncoderThread) {
            // Its own thread cannot wait for itself: the codec's loop ends
            // and the thread with it.
            if (EncoderVideo* codec = encoder->getEncoder()) codec->stop();
        } else {
            // This may wait for the encoder's thread while bitrateMutex_ is held, so that thread
            // must never block on the mutex; onEncoderFrame only tries it.
            encoder->stopThread();
        }
        if (!isPresentation_ && lines_) lines_->stopLineVideoOutput(getLineIndex(), false);
        postTxPaused();
    }
    encoderBitrate_.store(taken);
    if (!isPresentation_) {
        // Lock order is bitrateMutex_, then formatMutex_. Code holding formatMutex_ must not call
        // this method from outside, or two threads could block each other.
        std::lock_guard<std::recursive_mutex> format(formatMutex_);
        const int step = std::min(steps_.stepForBitrate(taken), MediumVideoSteps::kMaxStep);
        // The encoding step is applied again only when the new rate really moved the limit.
        if (steps_.setBitrateStepLimit(step)) applyEncodingStepLocked();
    }
    return taken;
}

// ---- the encoder's thread ----------------------------------------------------------------------

void MediumHandlerV::onEncoderFrame(int enabledAnnexes, bool dropped, int width, int height,
                                    int frameType) {
    // Noted on every frame, because a restarted encoder reports from a new thread.
    // setEncoderBitrate compares against it to avoid waiting for itself.
    encoderThread_.store(std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> guard(frameStatsMutex_);
        txStats_.width = width;
        txStats_.height = height;
        // A report without a height updates the stored size but adds no samples.
        if (height > 0) {
            sample("video.tx.frameCount", 1);
            sample("video.tx.width", width);
            sample("video.tx.height", height);
        }
        if (dropped) ++txStats_.lostFrames;
        if ((frameType & 7) != 0) {
            ++txStats_.intraFrames;
            sample("video.tx.rtp.intra", 1);
        }
        txStats_.lastFrameCode = enabledAnnexes;
    }
    bool rampComputed = false;
    double rampRate = 0.0;
    const uint32_t now = getClock()->nowMs();
    // At most one step is taken per frame, and only while the medium is valid, so a stalled
    // encoder also holds back the ramp.
    if (getMedium()->getState() == TlcMedium::VALID && rampCount_.load() < kRampSteps &&
        now - rampTimeMs_.load() > kRampStepMs) {
        // A bit-rate change under way on another thread may be stopping this
        // one: the step waits for the next frame instead.
        std::unique_lock<std::recursive_mutex> serial(bitrateMutex_, std::try_to_lock);
        if (serial.owns_lock()) {
            // Must precede setEncoderBitrate, which reads the count to find its cap. Moving from
            // step 2 to 3 lifts the cap from 128000 to 300000, while 3 to 4 leaves the rate
            // unchanged and is ignored there. At count 14 the cap is gone.
            rampCount_.fetch_add(1);
            rampTimeMs_.store(now);
            setEncoderBitrate(requestedBitrate_.load());
            // Released first, so that another thread's rate change need not wait for the
            // frame-rate computation.
            serial.unlock();
            rampRate = computeFrameRate(true);
            rampComputed = true;
        }
    }
    // Runs on every frame, and hands over the frame rate if the ramp step has just computed it.
    applyPendingVideoFormat(rampComputed, rampRate);
}

int MediumHandlerV::sendRtpPacket(PacketRtp& packet) {
    // The encoder wrote the header whole, with nextRtpSequence().
    return sendWrittenRtp(packet);
}

uint32_t MediumHandlerV::getRtpTimestampOffset() {
    return rtpOffset_.load();
}

void MediumHandlerV::onFastUpdateRequest() {
    MediumHandler::onFastUpdateRequest();
    // Without an encoder there is no picture to refresh, and only the base class handles the
    // request.
    if (const UniRef<VideoEncoder> encoder = encoderRef()) encoder->requestIntraFrame();
}
