/*
 * Encodes pictures pulled from a frame source to H.264 with the umc library, and passes the stream
 * to a writer and, as RTP access units, to a listener. The constructor sets up the library encoder
 * and the packetiser; encode() then runs the loop on the caller's thread until a frame count, a
 * stop, the end of the source or an error. Setters for bitrate, size, QP limits and the like store
 * a request, which the loop applies between pictures, before it fetches the next one. One buffer
 * holds the picture as planar 4:2:0, and lumaHeight_ tells where its chroma planes start, so
 * resizing, fetching, row fitting and coding must keep their order.
 */
#include "video/encoder/EncoderH264IPP.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/stream/Writer.h"
#include "codec/video/FrameProducer.h"
#include "platform/umc_h264/H264EncoderThreads.h"
#include "platform/umc_h264/UmcH264Encoder.h"
#include "video/encoder/H264RtpOutput.h"
#include "video/encoder/PacketSEI.h"
#include "video/frame/FrameMemory.h"

namespace {

// The first pictures' size: the one asked for when it fits the largest,
// else the largest.
int firstSide(int first, int largest, int firstOther, int largestOther) {
    // The test covers both sides, so width and height are taken from the same pair. With a largest
    // size of 1280x720, a first size of 640x480 gives 640 and 480, while 1920x480 gives 1280 and
    // 720, not a mix of the two.
    const bool fits = first > 0 && first <= largest && firstOther > 0 && firstOther <= largestOther;
    return fits ? first : largest;
}

// Monotonic time, so a change of the wall clock cannot make picture times jump or run backwards.
// The value has no meaning by itself; pictureTimestamp() uses differences.
int64_t encH264NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 1 intra, 8 predicted, 0 unknown or skipped.
int encH264TypeBit(umc::EncFrameType t) {
    if (t == umc::ENC_I) return CodecVideo::FRAME_TYPE_I;
    if (t == umc::ENC_P) return CodecVideo::FRAME_TYPE_P;
    if (t == umc::ENC_B) return CodecVideo::FRAME_TYPE_B;
    return CodecVideo::FRAME_TYPE_NONE;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// pending size copies the current size, so the current size has to be declared first.
EncoderH264IPP::EncoderH264IPP(const EncoderVideoParamsH264& params, FrameProducer* source,
                               Writer* tap, EncoderListener* sink)
    : EncoderVideo(CLASS_H264),
      logger_(UniLogger::getLogger("Encoder.H264")),
      umcParams_(new umc::H264EncParams()),
      outputBuffer_(new uint8_t[kOutputCapacity]),
      currentWidth_(firstSide(params.firstWidth, params.width, params.firstHeight, params.height)),
      currentHeight_(firstSide(params.firstHeight, params.height, params.firstWidth, params.width)),
      maxWidth_(params.width),
      maxHeight_(params.height),
      pendingWidth_(currentWidth_),
      pendingHeight_(currentHeight_),
      requestedBitrate_(params.bitrate),
      appliedBitrate_(params.bitrate),
      requestedFrameRate_(params.frameRate),
      appliedFrameRate_(params.frameRate),
      maxPacketSize_(params.maxPacketSize) {
    const bool trace = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    if (trace) logger_->debug("Entering EncoderH264IPP");
    setSource(source);
    setWriter(tap);
    setListener(sink);
    const UniStr name = getFullName();
    const char* n = name.c_str();
    const H264EncoderParams& h = params.h264;
    umc::H264EncParams& u = *umcParams_;
    u.width = currentWidth_;
    u.height = currentHeight_;
    u.frameRate = params.frameRate;
    u.bitrate = params.bitrate;
    logger_->info("%s: Video size = %dx%d (at most %dx%d).", n, u.width, u.height, maxWidth_,
                  maxHeight_);
    logger_->info("%s: Frame rate = %f.", n, u.frameRate);
    logger_->info("%s: Bitrate = %d.", n, u.bitrate);
    maxThreads_ = std::clamp(params.value2, 1, 32);
    logger_->info("%s: Num threads = %d.", n, maxThreads_);
    // This branch logs and nothing more: codeOnePicture() lays the planes out as 4:2:0 whatever
    // the setting says.
    if (h.chromaFormat > 1)
        logger_->error("%s: Unsupported chroma format, falling back to 4:2:0.", n);
    u.profileIdc = h.profileIdc;
    u.levelIdc = h.levelIdc;
    if (h.levelIdc != 0)
        logger_->info("%s: Profile IDC = 0x%02x, Level IDC = 0x%02x.", n, h.profileIdc, h.levelIdc);
    else
        logger_->info("%s: Profile IDC = 0x%02x, Level IDC = AUTO.", n, h.profileIdc);
    u.mvSearchRange = params.motionSearchRange;
    mvRange_ = params.motionSearchRange;
    contentMode_ = h.contentMode;
    u.contentMode = h.contentMode;
    u.keyFramePeriod = h.keyFramePeriod;
    // The first limit that is set decides how slices are cut: an explicit byte limit, then the RTP
    // packet size, then a fixed count. A fixed layout therefore takes effect when neither byte
    // limit applies.
    if (h.sliceCount > 0 && h.sliceRtpLimit > 0) {
        u.maxSliceSize = h.sliceRtpLimit;
    } else if (params.maxPacketSize > 0) {
        u.maxSliceSize = params.maxPacketSize;
        logger_->info("%s: Num slices = AUTO (per-thread initial value = %d, RTP max = %d).", n,
                      h.slicesPerThread, params.maxPacketSize);
    } else if (h.fixedSliceLayout) {
        const int mbs = (params.width * params.height / 256);
        // For 1280x720 there are 3600 macroblocks, so 450 per slice gives 8 slices. A
        // macroblocksPerSlice of zero or less gives one slice, which also avoids a division by
        // zero.
        u.numSlices = std::min(h.macroblocksPerSlice > 0 ? mbs / h.macroblocksPerSlice : 1, 1024);
        logger_->warn("%s: Configured for fixed number of slices (%d): setting num threads to 1.",
                      n, u.numSlices);
        maxThreads_ = 1;
        logger_->info("%s: Num slices = %d.", n, u.numSlices);
    }
    deblockIdc_ = h.deblockingFilterIdc;
    deblockAlpha_ = h.deblockingAlpha;
    deblockBeta_ = h.deblockingBeta;
    u.deblockingIdc = deblockIdc_;
    u.deblockingAlpha = deblockAlpha_;
    u.deblockingBeta = deblockBeta_;
    settingsFrameRate_ = params.frameRate;
    // retries_ counts every attempt at a picture, the first included. The default of 1 therefore
    // means no second try, and its QP step does not come into play.
    switch (contentMode_) {
        case 2:
            retries_ = 2;
            retryQpStep_ = 5;
            break;
        case 3:
            retries_ = 3;
            retryQpStep_ = 2;
            break;
        default:
            retries_ = 1;
            retryQpStep_ = 3;
            break;
    }
    // The library's own threading stands in for the band workers: as many
    // threads as the load asks for, never more than the settings allow.
    const int mbs = ((params.width + 15) / 16) * ((params.height + 15) / 16);
    // The load is given in macroblocks with both sides rounded up: 640x360 counts as 40 x 23 =
    // 920. The result is the number of helper threads, so the calling thread is added below before
    // the limit is applied.
    const int aux = umc::H264EncoderThreads::auxThreadsForLoad(params.bitrate, mbs, contentMode_,
                                                               params.frameRate);
    maxThreads_ = std::min(aux + 1, maxThreads_);
    usedThreads_ = maxThreads_;
    u.threads = maxThreads_;
    output_.reset(new H264RtpOutput(sink, params.maxPacketSize, false));
    umcEncoder_.reset(new umc::H264VideoEncoder());
    const int status = umcEncoder_->Init(u);
    if (status != 0) {
        logger_->error("%s: Encoder instance creation failed with error %d.", n, status);
        // A failed Init does not throw. The first encode() call sees this flag, clears it and
        // returns 0; later calls are turned away because initialized_ stays false.
        stopRequested_ = true;
    } else {
        withClock_ = params.flag0;
        stopRequested_ = false;
        initialized_ = true;
    }
    if (trace) logger_->debug("Leaving  EncoderH264IPP");
}

// encode() works through both objects without holding references of its own, so it must have
// returned before the destructor runs.
EncoderH264IPP::~EncoderH264IPP() {
    const bool trace = logger_->isEnabledFor(UniLogger::LEVEL_DEBUG);
    if (trace) logger_->debug("Entering ~EncoderH264IPP");
    umcEncoder_.reset();
    output_.reset();
    if (trace) logger_->debug("Leaving  ~EncoderH264IPP");
}

// The number of source pictures to drop after each coded one, taking the source as 30 a second. 15
// fps gives 1, 10 fps gives 2 and 30 fps gives 0. Rounding up keeps the rate at or below the
// request: 25 fps gives ceil(1.2) - 1 = 1, so 15 are coded. A clock-paced source is not thinned.
int EncoderH264IPP::skipFramesFor(double frameRate, bool withClock) {
    if (withClock || frameRate <= 0.0) return 0;
    return static_cast<int>(std::ceil(30.0 / frameRate)) - 1;
}

// The QP for coding a too-large picture again, starting from the coarser of the last and current
// QP and capped at 51, the top of the 8-bit H.264 scale. With QPs 30 and 32, step 5, oversizeCount
// 1 and attempt 0 it gives 32 + 5 = 37, or 42 when the failed picture was intra. In content mode 3
// with step 2 the same predicted picture gives 32 + 2 - 1 = 33.
int EncoderH264IPP::retryQp(int lastQp, int currentQp, int step, int oversizeCount, int attempt,
                            int contentMode, bool failedWasIntra) {
    int qp = std::max(lastQp, currentQp) + step * (oversizeCount + attempt);
    if (contentMode == 3) qp -= 1;
    if (failedWasIntra) qp += step;
    return std::min(qp, 51);
}

// The flag is raised only while the loop runs, and false tells the caller there was nothing to
// stop. The loop looks at it once per pass, so a picture already being fetched or coded is
// finished first.
bool EncoderH264IPP::stop() {
    if (running_) {
        stopRequested_ = true;
        return true;
    }
    return false;
}

void EncoderH264IPP::requestIntra() {
    const UniStr name = getFullName();
    // With a minimum interval set, the request waits in intraPostponed_ until encode() finds
    // enough time has passed since the last intra picture. Several requests before that merge into
    // one.
    if (minIntraInterval_ <= 0) {
        logger_->debug("%s: Requested INTRA frame.", name.c_str());
        intraRequested_ = true;
    } else {
        intraPostponed_ = true;
        logger_->debug("%s: Requested INTRA frame (postponed).", name.c_str());
    }
}

// Nothing reaches the encoder here. applyRequestedSettings() compares this value with the applied
// one before the next picture, so of several quick changes the last one counts.
unsigned EncoderH264IPP::setBitrate(unsigned bps) {
    requestedBitrate_ = static_cast<int>(bps);
    logger_->debug("%s: Requesting bitrate change to %d.", getFullName().c_str(),
                   static_cast<int>(bps));
    return bps;
}

void EncoderH264IPP::setFrameRate(double fps) {
    requestedFrameRate_ = fps;
    logger_->debug("%s: Requesting framerate change to %.2f.", getFullName().c_str(), fps);
}

bool EncoderH264IPP::setSize(int width, int height) {
    // The limits are the sizes given at construction. A size beyond them is refused and leaves an
    // earlier pending change in place.
    if (width <= 0 || height <= 0 || width > maxWidth_ || height > maxHeight_) return false;
    std::lock_guard<std::mutex> lock(sizeLock_);
    if (width != currentWidth_ || height != currentHeight_) {
        pendingWidth_ = width;
        pendingHeight_ = height;
        sizeChangePending_ = true;
    } else {
        // Asking for the size already in use cancels a change that has not been applied yet.
        sizeChangePending_ = false;
    }
    return true;
}

bool EncoderH264IPP::getSize(int* width, int* height) {
    std::lock_guard<std::mutex> lock(sizeLock_);
    if (width) *width = currentWidth_;
    if (height) *height = currentHeight_;
    return true;
}

void EncoderH264IPP::setMotionSearchRange(int range) {
    std::lock_guard<std::mutex> lock(requestLock_);
    if (range >= 1 && range <= 32) mvRange_ = range;  // the core's limits
}

int EncoderH264IPP::getMotionSearchRange() {
    std::lock_guard<std::mutex> lock(requestLock_);
    // -1 tells the caller that the encoder could not be created.
    return initialized_ ? mvRange_ : -1;
}

bool EncoderH264IPP::setQuantizer(int frameType, int minQp, int maxQp) {
    // Type 0 stands for all three picture types. The three results are collected before they are
    // combined, so one refusal does not keep the other types from being set.
    if (frameType == 0) {
        const bool a = setQuantizer(FRAME_TYPE_I, minQp, maxQp);
        const bool b = setQuantizer(FRAME_TYPE_P, minQp, maxQp);
        const bool c = setQuantizer(FRAME_TYPE_B, minQp, maxQp);
        return a && b && c;
    }
    const int index = frameType == FRAME_TYPE_I   ? 0
                      : frameType == FRAME_TYPE_P ? 1
                      : frameType == FRAME_TYPE_B ? 2
                                                  : -1;
    if (index < 0 || minQp <= 0 || maxQp > 51 || minQp > maxQp) return false;
    std::lock_guard<std::mutex> lock(requestLock_);
    qpRange_[index][0] = minQp;
    qpRange_[index][1] = maxQp;
    // A range of one value, such as 28 to 28, pins the intra QP, and a postponed intra picture is
    // then requested with it. Any wider range stores -1, meaning no particular QP.
    if (index == 0) fixedIntraQp_ = minQp == maxQp ? minQp : -1;
    qpRangesChanged_ = true;
    return true;
}

bool EncoderH264IPP::setMbQpRange(int frameType, int minQp, int maxQp) {
    if (frameType != FRAME_TYPE_P || minQp <= 0 || maxQp > 51 || minQp > maxQp) return false;
    std::lock_guard<std::mutex> lock(requestLock_);
    mbQpRange_[0] = minQp;
    mbQpRange_[1] = maxQp;
    qpRangesChanged_ = true;
    return true;
}

void EncoderH264IPP::setMaxAgeMB(int frames) {
    std::lock_guard<std::mutex> lock(requestLock_);
    maxAgeMB_ = frames;
    maxAgeChanged_ = true;
}

void EncoderH264IPP::setFrameSkipThreshold(int micros) {
    std::lock_guard<std::mutex> lock(requestLock_);
    frameSkipThresholdUs_ = micros;
    maxAgeChanged_ = true;  // applied with the other rate-control values
}

void EncoderH264IPP::setUsedThreads(int n) {
    std::lock_guard<std::mutex> lock(requestLock_);
    // std::clamp needs its lower bound not to exceed the upper one, so maxThreads_ must stay at 1
    // or more. With a maximum of 8, asking for 20 gives 8 and asking for 0 gives 1.
    usedThreads_ = std::clamp(std::min(n, 16), 1, maxThreads_);
}

void EncoderH264IPP::setMaxPacketSize(int bytes) {
    std::lock_guard<std::mutex> lock(requestLock_);
    // An unchanged size is ignored because applying one replaces the packetiser. Sizes under 100
    // bytes are ignored without telling the caller.
    if (bytes == maxPacketSize_ || bytes < 100) return;
    maxPacketSize_ = bytes;
    packetSizeChanged_ = true;
}

void EncoderH264IPP::setDeblockingFilterIdc(int v) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        // An unchanged or out-of-range value returns before the intra request below, so repeating
        // a setting does not cost an intra picture.
        if (v == deblockIdc_ || v < 0 || v > 2) return;
        deblockIdc_ = v;
        deblockChanged_ = true;
    }
    requestIntra();
}

void EncoderH264IPP::setDeblockingFilterAlpha(int v) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        if (v == deblockAlpha_) return;
        deblockAlpha_ = v;
        deblockChanged_ = true;
    }
    requestIntra();
}

void EncoderH264IPP::setDeblockingFilterBeta(int v) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        if (v == deblockBeta_) return;
        deblockBeta_ = v;
        deblockChanged_ = true;
    }
    requestIntra();
}

void EncoderH264IPP::setPerFrameQpFlags(bool perFrameQp, bool perSliceQpLimits) {
    std::lock_guard<std::mutex> lock(requestLock_);
    perFrameQp_ = perFrameQp;
    perSliceQpLimits_ = perSliceQpLimits;
}

std::pair<int, int> EncoderH264IPP::getQpRange(int frameType) const {
    const int index = frameType == FRAME_TYPE_I   ? 0
                      : frameType == FRAME_TYPE_P ? 1
                      : frameType == FRAME_TYPE_B ? 2
                                                  : -1;
    if (index < 0) return {-1, -1};
    // The method is const but the mutex member is not mutable, hence the cast. The lock keeps the
    // two bounds from being read halfway through a setQuantizer() call.
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(requestLock_));
    return {qpRange_[index][0], qpRange_[index][1]};
}

std::pair<int, int> EncoderH264IPP::getMbQpRange(int frameType) const {
    if (frameType != FRAME_TYPE_P) return {-1, -1};
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(requestLock_));
    return {mbQpRange_[0], mbQpRange_[1]};
}

void EncoderH264IPP::setRateControlTuning1(int a, int b, int c, int d) {
    std::lock_guard<std::mutex> lock(requestLock_);
    const int v[4] = {a, b, c, d};
    std::copy(v, v + 4, tuning1_);
}

void EncoderH264IPP::setRateControlTuning2(int a, int b, int c, int d) {
    std::lock_guard<std::mutex> lock(requestLock_);
    const int v[4] = {a, b, c, d};
    std::copy(v, v + 4, tuning2_);
}

// Runs on the encoding thread between pictures. The request is copied and cleared under the lock,
// and the encoder is called after it is released, so setSize() and getSize() do not wait for the
// library.
void EncoderH264IPP::applyPendingSize(uint8_t* picture) {
    (void)picture;
    int w = 0;
    int h = 0;
    {
        std::lock_guard<std::mutex> lock(sizeLock_);
        if (!sizeChangePending_) return;
        w = pendingWidth_;
        h = pendingHeight_;
        currentWidth_ = w;
        currentHeight_ = h;
        sizeChangePending_ = false;
    }
    // Rounds the luma rows up to whole macroblocks when aligned rows are in use: 360 becomes 368.
    lumaHeight_ = alignHeight16_ ? (h + 15) / 16 * 16 : h;
    umcParams_->width = w;
    umcParams_->height = h;
    const int status = umcEncoder_->SetFrameSize(w, h);
    if (status != 0)
        logger_->error("%s: Cannot change the size to %dx%d (%d).", getFullName().c_str(), w, h,
                       status);
}

// Codes the picture with up to `retries_` attempts; false when the loop must end.
bool EncoderH264IPP::codeOnePicture(uint8_t* picture, double ts, int coded, int* lastQp,
                                    int* status) {
    int w = 0;
    int h = 0;
    getSize(&w, &h);
    umc::EncPicture in;
    in.width = w;
    in.height = h;
    in.planes[0] = picture;
    // The planes lie back to back, using the coding height and not the picture height. For 640
    // wide and 368 rows, U starts at byte 235520 and V 58880 bytes later. lumaHeight_ must already
    // match the buffer, which fitPictureToCodingRows() sees to.
    in.planes[1] = picture + static_cast<size_t>(w) * lumaHeight_;
    in.planes[2] = in.planes[1] + static_cast<size_t>(w) * lumaHeight_ / 4;
    in.pitches[0] = w;
    in.pitches[1] = w / 2;
    in.pitches[2] = w / 2;
    in.timeMs = ts;
    umc::EncOutput out;
    out.buffer = outputBuffer_.get();
    out.capacity = std::min(outputCapacity_, kOutputCapacity);
    int st = 0;
    for (int attempt = 0; attempt < std::max(retries_, 1); ++attempt) {
        out.size = 0;
        st = umcEncoder_->GetFrame(&in, out);
        lastFrameType_ = encH264TypeBit(umcEncoder_->GetLastFrameType());
        if (st != kStatusTooBig) {
            // Any result other than too big ends the run, even one reached on a retry. The count
            // thus grows across pictures in a row that failed every attempt, and pushes the retry
            // QP of each further one higher.
            oversizeCount_ = 0;
            break;
        }
        // Counted once per picture, not per attempt, since retryQp() already adds the attempt
        // number.
        if (attempt == 0) ++oversizeCount_;
        if (attempt + 1 >= retries_) break;
        const bool wasIntra = umcEncoder_->GetLastFrameType() == umc::ENC_I;
        const int qp = retryQp(*lastQp, umcEncoder_->GetCurrentQp(), retryQpStep_, oversizeCount_,
                               attempt, contentMode_, wasIntra);
        if (contentMode_ == 3) logger_->debug("Retry %d[%d] INTRA QP %d", coded, attempt, qp);
        // The same picture goes in again, now as a key frame with the coarser QP. The request must
        // come before the next GetFrame() call to affect it.
        umcEncoder_->RequestKeyFrame(qp);
    }
    if (contentMode_ == 3)
        logger_->debug("Encoded frame %d: %s QP: %d size = %zu, TS = %f STAT=%d", coded,
                       lastFrameType_ == FRAME_TYPE_I ? "INTRA" : "PRED ", umcEncoder_->GetLastQp(),
                       static_cast<size_t>(out.size), out.timeMs, st);
    if (minIntraInterval_ > 0 && lastFrameType_ == FRAME_TYPE_I)
        lastIntraTime_ = static_cast<int64_t>(ts);
    *status = st;
    if (st == kStatusTooBig) {
        // Still too large after every attempt: the picture is lost, so the
        // receiver needs an intra picture to recover.
        const int dropped = ++droppedTooLarge_;
        logger_->error(
            "%s: Frame %d still too large for %d bytes after %d attempts; dropped (%d so far).",
            getFullName().c_str(), coded, out.capacity, retries_, dropped);
        // No QP is named here, since the next picture is a different one. Returning true keeps the
        // loop going, and the nonzero status keeps the lost picture out of the coded count.
        umcEncoder_->RequestKeyFrame(-1);
        return true;
    }
    // Any other error is final: false makes encode() log the status and leave its loop.
    if (st != 0) return false;
    *lastQp = umcEncoder_->GetLastQp();
    if (out.size <= 0) return true;  // skipped by the rate control
    if (writer_ != nullptr) writer_->writeBytes(out.buffer, out.size);
    if (listener_ != nullptr) {
        // RTP video time runs at 90 kHz, so 100 ms becomes 9000. The step through int64_t lets the
        // value wrap modulo 2^32, after about 13 hours; converting a double beyond the 32-bit
        // range straight to uint32_t is undefined.
        lastRtpTimestamp_ = static_cast<uint32_t>(static_cast<int64_t>(out.timeMs * 90.0));
        output_->sendAccessUnit(out.buffer, out.size, lastRtpTimestamp_, false);
    }
    return true;
}

void EncoderH264IPP::applyDeblocking() {
    int idc;
    int alpha;
    int beta;
    {
        // The flag is cleared in the same locked section that copies the values. A change made
        // during the encoder call below raises it again and is applied before the next picture.
        std::lock_guard<std::mutex> lock(requestLock_);
        if (!deblockChanged_) return;
        deblockChanged_ = false;
        idc = deblockIdc_;
        alpha = deblockAlpha_;
        beta = deblockBeta_;
    }
    umcEncoder_->SetDeblocking(idc, alpha, beta);
}

int EncoderH264IPP::encode(int maxFrames) {
    const UniStr fullName = getFullName();
    const char* n = fullName.c_str();
    if (stopRequested_.exchange(false) && !running_) {
        return 0;  // Init failed, or a stop came before the loop ran
    }
    if (!initialized_ || source_ == nullptr) return 0;
    // Worked out once per call from the construction settings, so a later setFrameRate() changes
    // the encoder's rate but not how many source pictures this loop drops.
    const int skip = skipFramesFor(settingsFrameRate_, withClock_);
    // The source may hand any picture up to the largest size, but only the
    // pages its pictures cover become memory: a 640 x 360 call touches half a
    // megabyte of the 12 MB, not all of it at every start.
    FrameMemory room(kPictureBytes);
    if (room.data() == nullptr) {
        logger_->error("%s: No memory for the picture.", n);
        return 0;
    }
    uint8_t* const picture = room.data();
    fillBlackPicture(picture);
    const bool sourceStamps = source_->hasTimestamp();
    running_ = true;
    int frameCounter = 0;
    int coded = 0;
    int lastQp = -1;
    bool first = true;
    for (;;) {
        if (stopRequested_) break;
        // A limit below 1 means no limit. Pictures the rate control skipped count as coded, since
        // their status is 0, while dropped ones do not. The last GetFrame() call passes no
        // picture, and its output is not forwarded.
        if (maxFrames >= 1 && coded >= maxFrames) {
            umc::EncOutput flush;
            umcEncoder_->GetFrame(nullptr, flush);
            break;
        }
        // The advice has to be used before the reset on the next line, which clears it for the
        // coming picture.
        if (frameSkipEnabled_) skipAdvisedFrames(skip, &frameCounter);
        umcEncoder_->ResetFramesToSkip();
        applyRequestedSettings(picture, n);

        bool dropped = false;
        const int t = fetchPicture(picture, n, &dropped);
        if (dropped) {
            // The dropped picture still advances the count, so times derived from it keep pace
            // with the source.
            ++frameCounter;
            continue;
        }
        if (t == 1) {
            fitPictureToCodingRows(picture);
            ++frameCounter;
        } else if (t == 2) {
            if (!forwardSei(picture, n)) break;
            // An SEI message is not a picture: it changes neither count and the loop goes back for
            // the next item.
            continue;
        } else {
            break;
        }
        const double ts = pictureTimestamp(first, sourceStamps, frameCounter);
        first = false;
        // Times are in milliseconds. With an interval of 1000 and the last intra picture at 5000,
        // a request made at 5400 is held until a picture stamped 6000 or later.
        if (minIntraInterval_ > 0 && intraPostponed_ && ts - lastIntraTime_ >= minIntraInterval_) {
            intraPostponed_ = false;
            umcEncoder_->RequestKeyFrame(fixedIntraQp_);
        }
        int status = 0;
        const bool goOn = codeOnePicture(picture, ts, coded, &lastQp, &status);
        // Drops the source pictures between coded ones. They are added to the count, so with a
        // skip of 1 the coded pictures are numbers 1, 3, 5 and their counted times 33.3, 100 and
        // 166.7 ms.
        for (int i = 0; i < skip; ++i) source_->getFrame(nullptr, 16);
        frameCounter += skip;
        if (!goOn) {
            logger_->error("%s: Encoder failed with status %d.", n, status);
            break;
        }
        if (status == 0) ++coded;
    }
    stopRequested_ = false;
    running_ = false;
    return coded;
}

// A black picture of the coding size until the source gives one.
void EncoderH264IPP::fillBlackPicture(uint8_t* picture) {
    std::lock_guard<std::mutex> lock(sizeLock_);
    lumaHeight_ = alignHeight16_ ? (currentHeight_ + 15) / 16 * 16 : currentHeight_;
    const size_t luma = static_cast<size_t>(currentWidth_) * lumaHeight_;
    // Luma 16 with chroma 128 is black in limited-range YUV. The two chroma planes together take
    // half the luma size, so one fill covers both.
    std::memset(picture, 16, luma);
    std::memset(picture + luma, 128, luma / 2);
}

// The pictures the rate control advises to skip, taken from the source
// uncoded (with the configured skip after each).
void EncoderH264IPP::skipAdvisedFrames(int skip, int* frameCounter) {
    const int advice = umcEncoder_->GetFramesToSkip();
    // Each advised skip stands for one coded picture and the ones dropped after it. Advice of 2
    // with a skip of 1 takes 4 pictures from the source.
    for (int i = 0; i < advice * (skip + 1); ++i) {
        source_->getFrame(nullptr, 16);
        ++*frameCounter;
    }
}

// What other threads asked for since the last picture: bit and frame rate,
// size, limits, deblocking and an intra picture.
void EncoderH264IPP::applyRequestedSettings(uint8_t* picture, const char* n) {
    if (requestedBitrate_ != appliedBitrate_) {
        // The request is read once into a local, so the value recorded as applied is the one the
        // encoder was given. A change arriving meanwhile still differs and is picked up before the
        // next picture.
        const int rate = requestedBitrate_;
        logger_->debug("%s: Setting bitrate to %d.", n, rate);
        umc::H264EncParams info;
        // The applied value moves only when both calls succeed, so a refused bitrate is tried
        // again before each following picture.
        if (umcEncoder_->GetInfo(info) == 0 && umcEncoder_->SetBitrate(rate) == 0)
            appliedBitrate_ = rate;
    }
    if (requestedFrameRate_ != appliedFrameRate_) {
        const double fps = requestedFrameRate_;
        umcEncoder_->SetFrameRate(fps);
        appliedFrameRate_ = fps;
    }
    applyPendingSize(picture);
    applyRequestedLimits();
    applyDeblocking();
    // The exchange reads and clears in one step, so a request from another thread is not lost
    // between the two. Where retries are in use, the intra picture starts from the current QP;
    // otherwise no QP is named.
    if (intraRequested_.exchange(false))
        umcEncoder_->RequestKeyFrame(retries_ < 2 ? -1 : umcEncoder_->GetCurrentQp());
}

// QP ranges, macroblock age and frame-skip threshold, and the packet size
// (with a new packetiser); the encoder is called outside the request lock.
void EncoderH264IPP::applyRequestedLimits() {
    // Each block clears its flag and copies its values before it unlocks. A setter that runs
    // during the encoder call raises the flag again, and the change is applied on a later pass.
    std::unique_lock<std::mutex> lock(requestLock_);
    if (qpRangesChanged_) {
        qpRangesChanged_ = false;
        const int i0 = qpRange_[0][0], i1 = qpRange_[0][1];
        // A predicted picture must meet both the frame range and the macroblock range, so their
        // overlap is used. If they do not meet, the lower bound wins: 20 to 40 with 45 to 51 gives
        // 45 to 45, not an inverted range.
        const int p0 = std::max(qpRange_[1][0], mbQpRange_[0]),
                  p1 = std::min(qpRange_[1][1], mbQpRange_[1]);
        lock.unlock();
        umcEncoder_->SetQpRange(1, i0, i1);
        umcEncoder_->SetQpRange(2, p0, std::max(p0, p1));
        lock.lock();
    }
    if (maxAgeChanged_) {
        maxAgeChanged_ = false;
        const int age = maxAgeMB_;
        const int threshold = frameSkipThresholdUs_;
        lock.unlock();
        umcEncoder_->SetMaxAgeMB(age);
        umcEncoder_->SetFrameSkipThreshold(threshold);
        lock.lock();
    }
    if (packetSizeChanged_) {
        packetSizeChanged_ = false;
        const int size = maxPacketSize_;
        lock.unlock();
        // The slice limit and the packetiser change together, between pictures, so a picture's
        // slices are cut for the same size the packetiser works with.
        umcEncoder_->SetMaxSliceSize(size);
        output_.reset(new H264RtpOutput(listener_, size, false));
        lock.lock();
    }
}

// The source's next item into the picture: 1 a picture, 2 an SEI message,
// anything else the end. A picture of more macroblocks than the encoder
// takes is consumed uncopied and not coded (dropped: coding the buffer's
// previous picture in its place would send a stale picture as new).
int EncoderH264IPP::fetchPicture(uint8_t* picture, const char* n, bool* dropped) {
    const int sw = source_->getWidth();
    const int sh = source_->getHeight();
    // Partly covered macroblocks count as whole ones: 1920x1080 is 120 x 68 = 8160.
    const int mbs = ((sw + 15) / 16) * ((sh + 15) / 16);
    if (mbs <= kMaxMacroblocks) return source_->getFrame(picture, 16);
    const int t = source_->getFrame(nullptr, 16);
    if (t == 1) {
        *dropped = true;
        ++droppedOversize_;
        // insert() reports whether the size is new, so each size is logged once however many such
        // pictures arrive.
        if (tooLargeSizesLogged_.insert({sw, sh}).second)
            logger_->error("%s: Frame too large (%dx%d); such frames are dropped.", n, sw, sh);
    }
    return t;
}

// With 16-aligned coding rows, a picture whose height is not a multiple of
// 16 gets its chroma planes moved down and the new rows filled black.
void EncoderH264IPP::fitPictureToCodingRows(uint8_t* picture) {
    int w = 0;
    int h = 0;
    getSize(&w, &h);
    if (!alignHeight16_ || h % 16 == 0) {
        lumaHeight_ = h;
        return;
    }
    const int h16 = (h + 15) / 16 * 16;
    uint8_t* y = picture;
    const size_t lumaIn = static_cast<size_t>(w) * h;
    const size_t chromaIn = lumaIn / 4;
    uint8_t* u16 = y + static_cast<size_t>(w) * h16;
    uint8_t* v16 = u16 + static_cast<size_t>(w) * h16 / 4;
    // V moves first because U's new place overlaps V's old one. At 640x360 with 368 rows, U moves
    // to bytes 235520 to 293120 while V still starts at 288000. A plane can also overlap its own
    // new place, hence memmove.
    std::memmove(v16, y + lumaIn + chromaIn, chromaIn);
    std::memmove(u16, y + lumaIn, chromaIn);
    // The added luma rows lie where U used to start, so they are filled after U has moved. At
    // 640x360 that is 8 rows, 5120 bytes, and 1280 bytes at the end of each chroma plane.
    std::memset(y + lumaIn, 16, static_cast<size_t>(w) * (h16 - h));
    std::memset(u16 + chromaIn, 128, static_cast<size_t>(w) * h16 / 4 - chromaIn);
    std::memset(v16 + chromaIn, 128, static_cast<size_t>(w) * h16 / 4 - chromaIn);
    lumaHeight_ = h16;
}

// An SEI message from the source: given its start code and NAL header, and
// written and stored for the next access unit. False when it is invalid.
bool EncoderH264IPP::forwardSei(uint8_t* picture, const char* n) {
    PacketSEI sei(picture, kLumaBytes);
    if (sei.parse() < 0 || !sei.isValid()) {
        logger_->error("%s: Invalid SEI packet.", n);
        return false;
    }
    const int m = sei.getLength();
    // Makes room for the 5 prefix bytes in the picture buffer itself; source and target overlap.
    // The next picture from the source then overwrites the message.
    std::memmove(picture + 5, picture, static_cast<size_t>(m));
    const uint8_t prefix[5] = {0, 0, 0, 1, 0x06};
    std::memcpy(picture, prefix, 5);
    if (writer_ != nullptr) writer_->writeBytes(picture, m + 5);
    if (listener_ != nullptr) output_->storeSei(picture, m + 5, false);
    return true;
}

// The picture's time in ms: the clock's since the first picture, the
// source's own, or 30 pictures a second by count.
double EncoderH264IPP::pictureTimestamp(bool first, bool sourceStamps, int frameCounter) {
    if (withClock_) {
        const int64_t now = encH264NowMs();
        // Storing the negated start time makes the first picture 0 ms: a start at 5000 gives an
        // offset of -5000, and a picture at 5040 is stamped 40.
        if (first) timestampOffset_ = -now;
        return static_cast<double>(now + timestampOffset_);
    }
    if (sourceStamps) return source_->getTimestamp();
    // 100/3 ms is one picture at 30 a second. The count has already been raised for this picture,
    // so the first one is stamped 33.3 ms and not 0.
    return frameCounter * 100.0 / 3.0;
}
