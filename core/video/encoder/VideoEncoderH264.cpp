/*
 * Configures H.264 encoding and exposes the running encoder's settings as a JSON object that can
 * be read and written back. The H.264 constructor fills the record, works out the remote's
 * packetization mode and then creates the encoder, but only if the owner allows it. Without an
 * encoder the JSON methods return at once and a frame rate change is merely logged. The VP8 class
 * fills its record in the same way but creates no encoder. Both destructors stop the thread first.
 */
#include "video/encoder/VideoEncoderH264.h"

#include <algorithm>
#include <thread>

#include "base/logging/UniLogger.h"
#include "capability/CapabilityVideoH264.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/json/JsonSetInt.h"
#include "video/encoder/EncoderH264IPP.h"

namespace {

// The standard library may answer 0 when the processor count is unknown; the codec settings then
// get 1.
int encFrontLogicalProcessors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Used for the boolean and floating-point settings; whole numbers go through jsonSetInt.
void encFrontSet(JSON_object* o, const char* name, const JSON_primitive& v) {
    o->set(UniStr(name), v);
}

}  // namespace

// The position in this table is the "frameSize" value of the JSON settings, so 14 means 1280x720
// and 18 means 1920x1080. Inserting or reordering rows changes what existing settings select, and
// kFrameSizes must match the row count.
const int VideoEncoderH264::kFrameSizeTable[kFrameSizes][2] = {
    {128, 96},   {160, 96},   {176, 144},   {288, 160},  {320, 240},   {352, 288},   {432, 240},
    {624, 352},  {640, 480},  {704, 576},   {720, 480},  {800, 600},   {960, 540},   {1024, 768},
    {1280, 720}, {1280, 768}, {1280, 1024}, {1440, 816}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// Uses only its arguments and the processor count, so it can run without a front-end. The bit rate
// is stored as given, and the constructor may raise it afterwards.
void VideoEncoderH264::fillParams(EncoderVideoParamsH264& p, int bitRate, int width, int height,
                                  double frameRate, bool presentation, int deblockingIdc) {
    p.flag0 = true;     // wall-clock time stamps
    p.flag1[1] = true;  // rate control
    p.bitrate = bitRate;
    p.width = width;
    p.height = height;
    p.maxPacketSize = 1250;
    p.frameRate = frameRate;
    p.value2 = encFrontLogicalProcessors();
    p.h264.keyFramePeriod = 0;
    p.h264.contentMode = presentation ? 3 : 1;
    // Presentations search 32 at any size. For other streams the range shrinks as the picture
    // widens: width 176 gives 32, 352 gives 16 and 640 gives 8.
    p.motionSearchRange = presentation ? 32 : width <= 176 ? 32 : width <= 352 ? 16 : 8;
    p.h264.profileIdc = 66;
    // The limit is the area of 352x288, inclusive: that size gets 13, while 640x480 with its
    // 307200 pixels gets 0.
    p.h264.levelIdc = width * height <= 101376 ? 13 : 0;
    // Cleared first so that a reused record keeps no old flags. A presentation then sets two, a
    // camera picture up to 352 wide sets three, and a wider one sets none.
    for (bool& f : p.h264.partitionFlags) f = false;
    if (presentation) {
        p.h264.partitionFlags[0] = p.h264.partitionFlags[1] = true;
    } else if (width <= 352) {
        p.h264.partitionFlags[0] = p.h264.partitionFlags[1] = p.h264.partitionFlags[2] = true;
    }
    // Values outside 0 to 2 fall back to 0, so both -1 and 3 become 0.
    p.h264.deblockingFilterIdc = deblockingIdc >= 0 && deblockingIdc <= 2 ? deblockingIdc : 0;
    p.h264.furtherFlag = 1;
}

VideoEncoderH264::VideoEncoderH264(VideoEncoderOwner* owner, FrameProducer* source, int bitRate,
                                   int width, int height, double frameRate, Capability* capability,
                                   int maxBitrate, int firstWidth, int firstHeight)
    : VideoEncoder(owner, source, bitRate, width, height, frameRate, capability,
                   "VideoEncoderH264") {
    // The owner may be null here: the stream then counts as a primary one, with deblocking 0 and
    // the encoder enabled.
    const bool presentation = owner != nullptr && owner->isPresentation();
    fillParams(params_, bitRate, width, height, frameRate, presentation,
               owner != nullptr ? owner->getH264DeblockingFilterIdc() : 0);
    params_.firstWidth = firstWidth;
    params_.firstHeight = firstHeight;
    auto* h264 = dynamic_cast<CapabilityVideoH264*>(capability);
    // A nonzero mode in the capability wins. A mode of 0 does not settle the matter, so the
    // extended capabilities are asked next, with 3984.2 before 3984.1 so that a remote offering
    // both gets mode 2.
    if (h264 != nullptr && h264->getPacketizationMode() != 0)
        remotePm_ = h264->getPacketizationMode();
    else if (owner != nullptr && owner->remoteHasExtendedCap(3984.2))
        remotePm_ = 2;
    else if (owner != nullptr && owner->remoteHasExtendedCap(3984.1))
        remotePm_ = 1;
    else
        remotePm_ = 0;
    logger_->info("Remote supports PM%d.", remotePm_);
    if (owner == nullptr || owner->isH264EncoderEnabled()) {
        // A negative maximum means that no separate one was given, so the starting rate serves as
        // both.
        const int target = maxBitrate < 0 ? bitRate : maxBitrate;
        // The encoder is created at the highest rate and lowered afterwards. With a bitRate of
        // 512000 and a maxBitrate of 2048000, the record holds 2048000 and setBitrate below brings
        // the encoder to 512000. A maximum at or below the starting rate changes nothing.
        if (bitRate < target) params_.bitrate = target;
        auto* encoder = new EncoderH264IPP(params_, this, nullptr, this);
        // Presentation tuning is applied before setEncoder hands the encoder to the base class. P
        // and B pictures are both held to quantisers 10 to 35.
        if (presentation) {
            encoder->setAlignHeight16(true);
            encoder->setRateControlTuning1(6, 16, 3, 3);
            encoder->setRateControlTuning2(7, 17, 3, 3);
            encoder->setMinIntraInterval(3000);
            encoder->setQuantizer(CodecVideo::FRAME_TYPE_P, 10, 35);
            encoder->setQuantizer(CodecVideo::FRAME_TYPE_B, 10, 35);
        }
        if (bitRate < target) encoder->setBitrate(static_cast<unsigned>(bitRate));
        setEncoder(UniRef<EncoderVideo>::adopt(encoder));
        logger_->info("H264IPP software encoding enabled for %s",
                      presentation ? "presentation" : "primary");
    }
    // Also reached when no encoder was created. A virtual call made from here resolves to this
    // class's applyFrameRate, which tolerates that case.
    setFrameRate(frameRate);
}

// The thread has to end while this object is still whole. Once this body returns, params_ is
// destroyed and virtual calls no longer reach this class's overrides.
VideoEncoderH264::~VideoEncoderH264() {
    stopThread();
}

// The unchecked cast relies on the constructor, which installs nothing but an EncoderH264IPP. A
// subclass that calls setEncoder with another type would break it. The result is null when no
// encoder is held.
EncoderH264IPP* VideoEncoderH264::getH264Encoder() {
    return static_cast<EncoderH264IPP*>(encoder_.get());
}

// Returns the requested rate whether or not it was applied, and leaves params_.frameRate at its
// initial value.
double VideoEncoderH264::applyFrameRate(double fps) {
    if (encoder_ == nullptr) {
        logger_->error("Cannot change encoder framerate. No encoder instance available.");
        return fps;
    }
    encoder_->setFrameRate(fps);
    return fps;
}

// Values come from the live encoder rather than from params_, so they include changes made since
// construction. The names match those read by applySettings; keep the two in step.
void VideoEncoderH264::getSettings(JSON_object* o) {
    EncoderH264IPP* e = getH264Encoder();
    if (e == nullptr || o == nullptr) return;
    jsonSetInt(o, "bitRate", e->getRequestedBitrate());
    jsonSetInt(o, "maxPacketSize", e->getMaxPacketSize());
    jsonSetInt(o, "fixedQuantI", e->getFixedIntraQp());
    jsonSetInt(o, "maxAgeMB", e->getMaxAgeMB());
    encFrontSet(o, "enableFrameSkip", JSON_primitive(e->isFrameSkipEnabled()));
    jsonSetInt(o, "frameSkipThresholdMicros", e->getFrameSkipThreshold());
    jsonSetInt(o, "mvSearchRange", e->getMotionSearchRange());
    encFrontSet(o, "frameRate", JSON_primitive(e->getRequestedFrameRate()));
    // Each range is a pair with the minimum first and the maximum second.
    const auto qi = e->getQpRange(CodecVideo::FRAME_TYPE_I);
    jsonSetInt(o, "picIMinQ", qi.first);
    jsonSetInt(o, "picIMaxQ", qi.second);
    const auto qp = e->getQpRange(CodecVideo::FRAME_TYPE_P);
    jsonSetInt(o, "picPMinQ", qp.first);
    jsonSetInt(o, "picPMaxQ", qp.second);
    const auto mb = e->getMbQpRange(CodecVideo::FRAME_TYPE_P);
    jsonSetInt(o, "mbPdQMin", mb.first);
    jsonSetInt(o, "mbPdQMax", mb.second);
    const auto flags = e->getPerFrameQpFlags();
    encFrontSet(o, "perFrameQP", JSON_primitive(flags.first));
    encFrontSet(o, "perSliceQPLimits", JSON_primitive(flags.second));
    int w = 0;
    int h = 0;
    e->getSize(&w, &h);
    int index = 0;
    // The search stops before row 0 because index already starts there. A result of 0 therefore
    // stands for 128x96 as well as for a size missing from the table: 1280x720 gives 14, 1000x700
    // gives 0.
    for (int i = kFrameSizes - 1; i >= 1; --i) {
        if (kFrameSizeTable[i][0] == w && kFrameSizeTable[i][1] == h) {
            index = i;
            break;
        }
    }
    jsonSetInt(o, "frameSize", index);
    jsonSetInt(o, "deblockingFilterIDC", e->getDeblockingFilterIdc());
    jsonSetInt(o, "deblockingFilterAlphaC0", e->getDeblockingFilterAlpha());
    jsonSetInt(o, "deblockingFilterBeta", e->getDeblockingFilterBeta());
    jsonSetInt(o, "numThreads", e->getUsedThreads());
    jsonSetInt(o, "maxNumThreads", e->getMaxThreads());
}

// Applies the settings one by one, each only when its read sets the flag. The flags are shared by
// all the reads, so each must be tested before the next read overwrites it.
void VideoEncoderH264::applySettings(JSON_object* o) {
    EncoderH264IPP* e = getH264Encoder();
    if (e == nullptr || o == nullptr) return;
    bool f = false;
    bool g = false;
    int v = o->getInt(UniStr("bitRate"), &f);
    // Goes through the front-end's virtual setBitrate, unlike the other settings, which go
    // straight to the encoder.
    if (f) setBitrate(v);
    v = o->getInt(UniStr("maxPacketSize"), &f);
    if (f) e->setMaxPacketSize(v);
    v = o->getInt(UniStr("fixedQuantI"), &f);
    // Pins intra pictures to one quantiser by making both ends of the range equal. If picIMinQ and
    // picIMaxQ are present too, they are applied later in this method.
    if (f) e->setQuantizer(CodecVideo::FRAME_TYPE_I, v, v);
    v = o->getInt(UniStr("maxAgeMB"), &f);
    if (f) e->setMaxAgeMB(v);
    const bool skip = o->getBool(UniStr("enableFrameSkip"), &f);
    if (f) e->setFrameSkipEnabled(skip);
    v = o->getInt(UniStr("frameSkipThresholdMicros"), &f);
    if (f) {
        e->setFrameSkipThreshold(v);
    } else {
        // Second try for a threshold that could not be read as an integer; the fraction is cut
        // off, so 2500.9 becomes 2500.
        const double d = o->getDouble(UniStr("frameSkipThresholdMicros"), &f);
        if (f) e->setFrameSkipThreshold(static_cast<int>(d));
    }
    v = o->getInt(UniStr("mvSearchRange"), &f);
    if (f) e->setMotionSearchRange(v);
    const double fps = o->getDouble(UniStr("frameRate"), &f);
    if (f) e->setFrameRate(fps);
    // Ranges are applied only as complete pairs: a minimum without its maximum, or the reverse, is
    // ignored. The two QP flags further down follow the same rule.
    int a = o->getInt(UniStr("picIMinQ"), &f);
    int b = o->getInt(UniStr("picIMaxQ"), &g);
    if (f && g) e->setQuantizer(CodecVideo::FRAME_TYPE_I, a, b);
    a = o->getInt(UniStr("picPMinQ"), &f);
    b = o->getInt(UniStr("picPMaxQ"), &g);
    if (f && g) e->setQuantizer(CodecVideo::FRAME_TYPE_P, a, b);
    a = o->getInt(UniStr("mbPdQMin"), &f);
    b = o->getInt(UniStr("mbPdQMax"), &g);
    if (f && g) e->setMbQpRange(CodecVideo::FRAME_TYPE_P, a, b);
    const bool p1 = o->getBool(UniStr("perFrameQP"), &f);
    const bool p2 = o->getBool(UniStr("perSliceQPLimits"), &g);
    if (f && g) e->setPerFrameQpFlags(p1, p2);
    v = o->getInt(UniStr("frameSize"), &f);
    if (f) {
        // Clamping keeps the index inside the table: -5 selects 128x96 and 99 selects 3840x2160.
        const int i = std::clamp(v, 0, kFrameSizes - 1);
        e->setSize(kFrameSizeTable[i][0], kFrameSizeTable[i][1]);
    }
    v = o->getInt(UniStr("deblockingFilterIDC"), &f);
    if (f) e->setDeblockingFilterIdc(v);
    v = o->getInt(UniStr("deblockingFilterAlphaC0"), &f);
    if (f) e->setDeblockingFilterAlpha(v);
    v = o->getInt(UniStr("deblockingFilterBeta"), &f);
    if (f) e->setDeblockingFilterBeta(v);
    v = o->getInt(UniStr("numThreads"), &f);
    // Limited to 1 to 16 threads, so 0 becomes 1 and 64 becomes 16.
    if (f) e->setUsedThreads(std::clamp(v, 1, 16));
}

// Fills the record for getParams and installs no encoder, so encoder_ stays null.
VideoEncoderVP8::VideoEncoderVP8(VideoEncoderOwner* owner, FrameProducer* source, int bitRate,
                                 int width, int height, double frameRate, Capability* capability)
    : VideoEncoder(owner, source, bitRate, width, height, frameRate, capability,
                   "VideoEncoderVP8") {
    params_.flag0 = true;
    params_.flag1[1] = true;
    params_.bitrate = bitRate;
    // A rate of exactly 0 is treated as unlimited and replaced by a finite one; other values are
    // stored unchanged.
    if (bitRate == 0) {
        params_.bitrate = 4096000;
        logger_->warn("Limiting unlimited bitrate request to %d bps.", params_.bitrate);
    }
    params_.width = width;
    params_.height = height;
    params_.maxPacketSize = 1250;
    params_.frameRate = frameRate;
    params_.value2 = encFrontLogicalProcessors();
    setFrameRate(frameRate);
}

// Stops the thread before params_ and this class's overrides go away, as in the H.264 front-end.
VideoEncoderVP8::~VideoEncoderVP8() {
    stopThread();
}

// With no encoder to pass the rate to, the call is logged as an error and the rate is handed back
// unchanged; params_ is not updated.
double VideoEncoderVP8::applyFrameRate(double fps) {
    logger_->error("Cannot change encoder framerate. No encoder instance available.");
    return fps;
}
