/*
 * Runs a codec on its own thread and stands between it, the picture source and the owner that
 * sends the packets. The thread spends its run inside the codec's encode(); getFrame() paces the
 * pictures, waits for the source and fits each one to the codec's current size. On the way out,
 * packets get the call's payload type, clock offset and sequence number before they reach the
 * owner. A stop has to reach both the codec and any sleep in progress, and the codec is released
 * only after the thread has been stopped.
 */
#include "video/encoder/VideoEncoder.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"
#include "base/thread/UniThread.h"
#include "base/time/UniClock.h"
#include "capability/Capability.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/packet/RtpHeader.h"
#include "video/image/FrameRescaler.h"

VideoEncoder::VideoEncoder(VideoEncoderOwner* owner, FrameProducer* source, int bitRate, int width,
                           int height, double frameRate, Capability* capability,
                           const char* loggerName)
    : owner_(owner),
      capability_(capability),
      source_(source),
      logger_(UniLogger::getLogger(loggerName)),
      captureFrameRate_(frameRate),
      encoderFrameRate_(frameRate),
      width_(width),
      height_(height) {
    (void)bitRate;  // the concrete front-ends use it
    if (capability_) {
        defaultPayloadType_ = Capability::getPreferredPayloadType(*capability_);
    }
    thread_ = UniRef<UniThread>::adopt(new UniThread(this, 3, 512));
    thread_->setName("VideoEncoder");
}

VideoEncoder::~VideoEncoder() {
    VideoEncoder::stopThread();
    // The thread goes before the codec and source its runs use.
    thread_.reset();
}

void VideoEncoder::setEncoder(UniRef<EncoderVideo> encoder) {
    encoder_ = std::move(encoder);
}

// Milliseconds, from clock_ when one is set. The system time is cut to 32 bits and starts again
// from zero after about 49 days, so only differences between nearby readings mean anything.
double VideoEncoder::now() {
    if (clock_ != nullptr) return clock_();
    return static_cast<double>(static_cast<uint32_t>(UniClock::getMicroseconds() / 1000));
}

void VideoEncoder::sleepMs(int ms) {
    if (sleeper_ != nullptr) {
        sleeper_(ms);
        return;
    }
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // The predicate ends the pause early on a stop request and sends a spurious wake-up back to
    // waiting.
    pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return isStopRequested(); });
}

void VideoEncoder::setStopRequested(bool requested) {
    {
        // The flag changes under the mutex that sleepMs() waits with. Without it, a stop arriving
        // between that method's check and its wait would notify nobody, and the pause would run
        // its full time.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        Runnable::setStopRequested(requested);
    }
    pauseWake_.notify_all();
}

void VideoEncoder::requestIntraFrame() {
    logger_->info("Requesting INTRA frame to video encoder.");
    if (encoder_ != nullptr) encoder_->requestIntra();
}

int VideoEncoder::setBitrate(int bps) {
    logger_->info("Setting video encoder bitrate to %d bps", bps);
    return encoder_ != nullptr ? static_cast<int>(encoder_->setBitrate(static_cast<unsigned>(bps)))
                               : 0;
}

// Answers the range the codec reports afterwards, which need not be the one asked for.
int VideoEncoder::setMvSearchRange(int range) {
    if (encoder_ == nullptr) return 0;
    encoder_->setMotionSearchRange(range);
    return encoder_->getMotionSearchRange();
}

int VideoEncoder::getMvSearchRange() {
    return encoder_ != nullptr ? encoder_->getMotionSearchRange() : 0;
}

int VideoEncoder::getMaxMvSearchRange() {
    return encoder_ != nullptr ? encoder_->getMaxMotionSearchRange() : 0;
}

bool VideoEncoder::setFrameSize(int width, int height) {
    return encoder_ != nullptr && encoder_->setSize(width, height);
}

bool VideoEncoder::startThread() {
    started_ = true;
    thread_->start();
    logger_->info("Thread start requested.");
    return true;
}

bool VideoEncoder::stopThread() {
    // The codec is told first, because the thread is inside its encode() and run() ends only when
    // that call returns.
    if (encoder_ != nullptr) encoder_->stop();
    logger_->info("Thread stop request.");
    thread_->stop(true);
    return true;
}

void VideoEncoder::stop() {
    // A thread just started may not report itself running yet; it is
    // stopped all the same before the encoder goes.
    if (thread_->isRunning() || started_.exchange(false)) stopThread();
    encoder_.reset();
}

int VideoEncoder::onCpuLoad(int load) {
    return encoder_ != nullptr ? encoder_->onCpuLoad(load) : 0;
}

// applyFrameRate() decides the rate the codec runs at, and the pacing follows that rate, not the
// capture rate. At 25 fps the delay is 40 ms and the longest wait 340 ms.
void VideoEncoder::setFrameRate(double fps) {
    captureFrameRate_ = fps;
    encoderFrameRate_ = applyFrameRate(fps);
    const double delay = 1000.0 / encoderFrameRate_;
    frameDelay_ = delay;
    maxWait_ = static_cast<int>(delay) + 300;
    logger_->info("Setting video encoder framerate = %f fps (capture = %f fps, frameDelay = %f ms)",
                  fps, encoderFrameRate_.load(), delay);
}

UniRef<Capability> VideoEncoder::getCapability() {
    return capability_;
}

bool VideoEncoder::isThreadRunning() {
    return thread_->isRunning();
}

// Tells whether n late restarts of the schedule have gathered before n frames came on time. The
// on-time count is tested first and wipes the late one; either outcome clears its counter, so the
// next verdict needs n new events.
bool VideoEncoder::hasFallenBehind(int n) {
    if (onTimeFrames_ >= n) {
        onTimeFrames_ = 0;
        lateResyncs_ = 0;
        return false;
    }
    if (lateResyncs_ >= n) {
        lateResyncs_ = 0;
        return true;
    }
    return false;
}

void VideoEncoder::run() {
    if (encoder_ == nullptr) {
        logger_->error("Cannot run encoder loop. Encoder is missing.");
        return;
    }
    logger_->info("Thread started.");
    encoder_->encode(-1);
    logger_->info("Thread stopped.");
}

// Sleeps until the next frame is due, then moves the due time on by one delay. Adding to the due
// time, not to the current time, keeps sleep errors from piling up: a frame 15 ms late at a 40 ms
// delay leaves 25 ms to the next one.
void VideoEncoder::paceFrame() {
    const double t = now();
    if (pacedFrames_ == 0) nextFrameTime_ = t;
    int wait = static_cast<int>(nextFrameTime_ - t);
    if (wait >= 0) {
        // A due time too far ahead, as after the clock steps back, is pulled in so that one wait
        // never exceeds maxWait_.
        const int limit = maxWait_;
        if (wait > limit) {
            nextFrameTime_ = t + limit;
            wait = limit;
        }
        ++onTimeFrames_;
        if (wait > 0) sleepMs(wait);
    }
    // Up to a second of lateness is caught up by not sleeping. Beyond that the schedule restarts
    // from now, which avoids a long burst of unpaced frames.
    if (wait < -1000) {
        nextFrameTime_ = t;
        ++lateResyncs_;
        onTimeFrames_ = 0;
    }
    nextFrameTime_ += frameDelay_;
    ++pacedFrames_;
}

// Answers 1 for a picture, 2 for an SEI message, -1 on a stop, -4 for a source without a size and
// -5 for a pixel format other than 16. A null buffer means the codec drops this frame: it is still
// paced and taken from the source, but not scaled.
int VideoEncoder::getFrame(uint8_t* buffer, int pixelFormat) {
    if (isStopRequested()) {
        if (encoder_ != nullptr) encoder_->stop();
        return -1;
    }
    paceFrame();
    if (pixelFormat != 16) return -5;
    int r = source_->getFrame(buffer, 16);
    // The source is polled every 10 ms until it has a picture. An SEI message met while dropping a
    // frame does not end the wait, since there is no buffer to hand it over in.
    while (r != 1) {
        // An SEI message from the source goes to the codec as it is.
        if (r == 2 && buffer != nullptr) return 2;
        if (isStopRequested()) {
            if (encoder_ != nullptr) encoder_->stop();
            return -1;
        }
        ++waitsSinceLog_;
        const double t = now();
        // A negative lastWaitLog_ marks the first wait for this frame, which is logged at once;
        // later ones are logged at most once a second with their count.
        if (lastWaitLog_ < 0.0 || t - lastWaitLog_ >= 1000.0) {
            if (lastWaitLog_ < 0.0)
                logger_->info("getFrame(): WARNING awaiting for frame to be available");
            else
                logger_->info("getFrame(): WARNING awaiting for frame to be available (%d waits)",
                              waitsSinceLog_);
            lastWaitLog_ = t;
            waitsSinceLog_ = 0;
        }
        sleepMs(10);
        r = source_->getFrame(buffer, 16);
    }
    lastWaitLog_ = -1.0;
    waitsSinceLog_ = 0;
    const int sw = source_->getWidth();
    const int sh = source_->getHeight();
    int w = width_;
    int h = height_;
    // The codec's size is asked for at each frame because it can change while the thread runs.
    if (encoder_ != nullptr) encoder_->getSize(&w, &h);
    width_ = w;
    height_ = h;
    if (owner_ != nullptr)
        owner_->onEncoderFrame(encoder_ != nullptr ? encoder_->getAnnexes() : 0, buffer == nullptr,
                               w, h, encoder_ != nullptr ? encoder_->getLastFrameType() : 0);
    // A frame the codec drops needs no size. A line output knows its size
    // only from its first composed frame, and H.261's rate control may drop
    // the very first: answered as a size error, that ended the codec's
    // sequence, and the call sent no picture at all.
    if (buffer == nullptr) return 1;
    if (sw < 1 || sh < 1) {
        logger_->error("Error getting source frame size.");
        return -4;
    }
    if (sw == w && sh == h) return 1;
    const float d = std::fabs(static_cast<float>(sw) / static_cast<float>(sh) -
                              static_cast<float>(w) / static_cast<float>(h));
    // Nearly equal shapes are stretched straight to the target. 1920 x 1088 into 1280 x 720
    // differs by about 0.013 and passes; 640 x 480 differs by about 0.44 and does not.
    if (d < 0.015f) {
        FrameRescaler::rescaleInPlace(buffer, 16, sw, sh, w, h,
                                      (w < sw && h < sh) ? downscaleMode_ : otherScaleMode_);
        return 1;
    }
    // Other shapes keep their proportions: the picture is scaled to the target height, then
    // cropped or padded in width. 640 x 480 into 1280 x 720 gives s = 1.5 and a 960 x 720 picture
    // to be padded.
    const float s = static_cast<float>(h) / static_cast<float>(sh);
    const float tw = static_cast<float>(sw) * s;
    const float th = s * static_cast<float>(sh);
    const size_t need = static_cast<size_t>(std::ceil(tw) * std::ceil(th) * 3.0f * 0.5f);
    if (scratch_.size() < need) scratch_.resize(need);
    int fw = static_cast<int>(tw);
    int fh = static_cast<int>(th);
    if (!FrameRescaler::scale(buffer, 16, sw, sh, scratch_.data(), fw, fh, 1)) {
        // When scaling fails, the picture is cropped or padded at its own size. It is copied out
        // first because buffer is also the destination.
        const size_t sourceBytes = static_cast<size_t>(sw) * sh * 3 / 2;
        if (scratch_.size() < sourceBytes) scratch_.resize(sourceBytes);
        std::memcpy(scratch_.data(), buffer, sourceBytes);
        fw = sw;
        fh = sh;
    }
    FrameRescaler::cropOrPadI420(scratch_.data(), fw, fh, buffer, w, h, 0, 128, 128);
    return 1;
}

int VideoEncoder::onEncodedPacket(uint8_t* packet, int length) {
    sendRtpPacket(packet, length);
    return 0;
}

RtpSendFields VideoEncoder::sendFields() {
    int pt = capability_ != nullptr ? capability_->getPayloadType() : -1;
    // A capability without a payload type of its own falls back to the preferred one found at
    // construction.
    if (pt == -1) pt = defaultPayloadType_;
    RtpSendFields fields;
    fields.payloadType = static_cast<uint8_t>(pt & RtpHeader::PAYLOAD_TYPE_MASK);
    fields.timestampOffset = owner_ != nullptr ? owner_->getRtpTimestampOffset() : 0u;
    fields.sequence = owner_ != nullptr ? owner_->getNextRtpSequence() : -1;
    return fields;
}

// For packets whose header still holds the codec's own values. One already filled in from
// sendFields() belongs in onRtpPacket(), or the clock offset would be added twice.
int VideoEncoder::sendRtpPacket(uint8_t* packet, int length) {
    if (packet == nullptr || length < RtpHeader::FIXED_SIZE) return 0;
    // The codec wrote the header with its own clock, no payload type and its
    // own count: the call's offset, type and sequence number go into those
    // fields, the marker stays as written.
    const RtpSendFields fields = sendFields();
    uint8_t& markerAndType = packet[RtpHeader::OFFSET_MARKER_AND_TYPE];
    markerAndType =
        static_cast<uint8_t>((markerAndType & RtpHeader::MARKER_BIT) | fields.payloadType);
    uint8_t* timestamp = packet + RtpHeader::OFFSET_TIMESTAMP;
    byte_order::writeU32(timestamp, byte_order::readU32(timestamp) + fields.timestampOffset);
    // A negative number means there is no stream count to follow, and the packet keeps the
    // codec's.
    if (fields.sequence >= 0) {
        byte_order::writeU16(packet + RtpHeader::OFFSET_SEQUENCE,
                             static_cast<uint16_t>(fields.sequence));
    }
    return onRtpPacket(packet, length);
}

int VideoEncoder::onRtpPacket(uint8_t* packet, int length) {
    if (packet == nullptr || length < RtpHeader::FIXED_SIZE || owner_ == nullptr) return 0;
    // Read once, for the handler that numbers the packet in its stream.
    PacketRtp rtp(packet, length);
    rtp.parse();
    const int r = owner_->sendRtpPacket(rtp);
    // A failed send is only logged and the answer stays 0, so the codec carries on with the next
    // packet.
    if (r != 0) logger_->error("Failed to send RTP packet, returned error: %d.", r);
    return 0;
}
