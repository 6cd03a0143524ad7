/*
 * Pulls I420 pictures from a frame source and turns them into an H.263 stream with the DR kit.
 * encode() runs the kit's loop, which calls back into grab() for a picture and into onPacket() or
 * the writer with the coded output. The constructor maps the parameters to settings_ and
 * construct() applies them to the kit. settingsLock_ guards the size, including a change waiting
 * for a packet, while encodeLock_ is held for as long as a loop runs, which is how stop() can tell
 * that it has ended.
 */
#include "video/encoder/EncoderH263DR.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "base/logging/UniLogger.h"
#include "base/stream/Writer.h"
#include "codec/video/FrameProducer.h"
#include "platform/dr_h263/DrH263Codec.h"
#include "video/image/FrameRescaler.h"

namespace {

constexpr const char* kDrEncName = "EncoderH263DR";
constexpr double kDrEncMsPerTick = 1001.0 / 30.0;
constexpr int kDrEncUnknownSize = -1;

// Formats other than the three known ones pass through as they are, and construct() then accepts
// just 0, 1 and 2.
int drEncPacketizationMode(int payloadFormat) {
    if (payloadFormat == EncoderVideoParamsH263::kPayloadRfc2190) return 0;
    if (payloadFormat == EncoderVideoParamsH263::kPayloadRfc2429) return 1;
    if (payloadFormat == 0) return 2;
    return payloadFormat;
}

}  // namespace

EncoderH263DR::EncoderH263DR(FrameProducer* source, Writer* writer, EncoderListener* listener,
                             const EncoderVideoParamsH263& params) {
    logger_->debug("Entering EncoderH263DR");
    if (source != nullptr) setSource(source);
    setWriter(writer);
    setListener(listener);
    Settings& s = settings_;
    s.clockPaced = params.flag0 ? 1 : 0;
    s.width = params.width;
    s.height = params.height;
    const bool rateControl = params.flag1[0];
    s.bitrate = rateControl ? params.bitrate : 0;
    s.frameRate = static_cast<int>(std::nearbyint(params.frameRate));
    int n = 0;
    for (char c : std::string("DEFIJST")) {
        if (params.isAnnexEnabled(c)) s.annexes[n++] = c;
    }
    s.intraInterval = params.value3;
    if (rateControl) {
        s.rateControl = 1;
        if (params.value5[0] != 0) s.quantMin = params.value5[0];
        if (params.value5[1] != 0) s.quantMax = params.value5[1];
    } else {
        if (params.flag3 || params.value0[0] != 0)
            s.intraQuant = params.flag3 ? 31 : params.value0[0];
        if (params.value5[0] != 0) s.interQuant = params.value5[0];
    }
    s.motionRange = params.motionSearchRange;
    // One parameter feeds two settings: 0 selects motion variant F and a maximum age of 132, any
    // other value selects S and is itself the maximum age.
    s.motionVariant = params.value1[0];
    s.maxAge = params.value1[0] != 0 ? params.value1[0] : 132;
    s.syncInterval = params.value0[1];
    s.packetizationMode = drEncPacketizationMode(params.payloadFormat);
    s.maxPayload = params.maxPacketSize;
    construct();
    logger_->debug("Leaving  EncoderH263DR");
}

void EncoderH263DR::construct() {
    Settings& s = settings_;
    if (s.width > kMaxWidth) {
        logger_->warn("%s: Encoding width (%d) too high. Limiting to %d.", kDrEncName, s.width,
                      kMaxWidth);
        s.width = kMaxWidth;
    }
    if (s.height > kMaxHeight) {
        logger_->warn("%s: Encoding height (%d) too high. Limiting to %d.", kDrEncName, s.height,
                      kMaxHeight);
        s.height = kMaxHeight;
    }
    dr::GlobalSetup(2);
    // The buffer gets its full fixed size now, so later size changes need no new allocation.
    frame_.assign(kFrameBufferBytes, 0);
    const size_t luma =
        static_cast<size_t>(std::max(s.width, 0)) * static_cast<size_t>(std::max(s.height, 0));
    // Starts as a black picture, luma 16 and chroma 128; at 352 x 288 that is 101376 bytes and
    // then 50688. The min calls keep both fills inside the buffer.
    std::memset(frame_.data(), 16, std::min(luma, frame_.size()));
    std::memset(frame_.data() + std::min(luma, frame_.size()), 128,
                std::min(luma / 2, frame_.size() - std::min(luma, frame_.size())));
    enabledAnnexes_ = 0;

    kit_ = std::make_unique<dr::H263Encoder>();
    kit_->SetSyncPointInterval(s.syncInterval);
    if (s.bitrate != 0)
        kit_->SetQuantInterval(s.quantMin, s.quantMax);
    else
        kit_->SetDefaultQuant(s.intraQuant, s.interQuant);
    kit_->SetBitrate(s.bitrate);
    // A skip is counted in ticks of about 1/30 second: 15 fps gives 2, 10 fps gives 3, and a rate
    // of 0 gives 30.
    kit_->SetTargetSkipRate(s.frameRate > 0 ? 30 / s.frameRate : 30);
    kit_->SetMaxFrameSkip(s.maxFrameSkip);
    forcedIntra_ = s.intraAtStart;
    kit_->SetIntraInterval(s.intraInterval);
    kit_->EnableRType(s.rtype != 0);
    dr::SetMotionSearchVariant(s.motionVariant != 0 ? 'S' : 'F');
    setMotionSearchRange(s.motionRange);

    // Annex letters become bits by their position in the alphabet: D is 68, and 67 % 32 sets bit
    // 3.
    for (const char* c = s.annexes; *c != '\0'; ++c) enabledAnnexes_ |= 1 << ((*c - 1) % 32);
    if (s.annexes[0] != '\0') {
        std::string message;
        if (kit_->ParseAnnex(s.annexes, &message) != 0) {
            logger_->error("%s: Failed to set encoder annexes \"%s\". %s", kDrEncName, s.annexes,
                           message.c_str());
            enabledAnnexes_ = 0;
        }
    }

    kit_->SetGrabber(&EncoderH263DR::grabberEntry, this);
    pendingWidth_ = s.width;
    pendingHeight_ = s.height;
    std::string message;
    if (kit_->ConfigureOptions(s.width, s.height, &message) != 0)
        logger_->error("%s: Failed to configure encoder options: %s.", kDrEncName, message.c_str());

    switch (s.packetizationMode) {
        case 0:
            if (kit_->EnableRtpLayer(34, dr::kRtpModeRfc2190, s.maxPayload,
                                     &EncoderH263DR::packetEntry, this) != 0)
                logger_->error("%s: Encoder RTP layer RFC-2190 failed to initialize.", kDrEncName);
            break;
        case 1:
            if (kit_->EnableRtpLayer(34, dr::kRtpModeRfc2429, s.maxPayload,
                                     &EncoderH263DR::packetEntry, this) != 0)
                logger_->error("%s: Encoder RTP layer RFC-2429 failed to initialize.", kDrEncName);
            break;
        case 2:
            if (writer_ == nullptr)
                logger_->warn("%s: Payload writer is NULL and no packetization specified.",
                              kDrEncName);
            kit_->InitStream(s.width, s.height, &EncoderH263DR::writerEntry, this);
            break;
        default:
            logger_->error("%s: Unknown packetization mode %d.", kDrEncName, s.packetizationMode);
            // encode() refuses to run once this is non-zero, so the kit is not looped with its
            // setup half done.
            initResult_ = -16;
            return;
    }
    kit_->SetFramePoolMode(0);
    kit_->SetStatic(s.width, s.height);
    kit_->SetMaxAge(s.maxAge);
    // The kit numbers its algorithms differently: 1, 2 and 3 here are 2, 3 and 1 there.
    switch (s.rateControl) {
        case 0:
            kit_->SetRateControl(0);
            break;
        case 1:
            kit_->SetRateControl(2);
            break;
        case 2:
            kit_->SetRateControl(3);
            break;
        case 3:
            kit_->SetRateControl(1);
            break;
        default:
            logger_->error("%s: Unknown rate control algorithm %d.", kDrEncName, s.rateControl);
            break;
    }
    lastTimestamp_ = dr::KitClockMs();
}

EncoderH263DR::~EncoderH263DR() {
    logger_->debug("Entering ~EncoderH263DR");
    stop();
    kit_.reset();
    frame_.clear();
    logger_->debug("Leaving  ~EncoderH263DR");
}

int EncoderH263DR::encode(int frames) {
    // Recursive, because grab() and onPacket() can call stop() from inside the loop; its try_lock
    // then succeeds on the same thread instead of waiting for itself.
    std::lock_guard<std::recursive_mutex> lock(encodeLock_);
    if (frame_.empty() || kit_ == nullptr || initResult_ != 0) return 0;
    stopping_ = false;
    framesGrabbed_ = 0;
    kit_->Loop(frames);
    return framesGrabbed_;
}

bool EncoderH263DR::stop() {
    // Ends the clock wait in grab(), which polls this flag every 5 ms; EndLoop() asks the kit
    // itself to finish.
    stopping_ = true;
    if (kit_ != nullptr) kit_->EndLoop();
    // Waits for a running encode, except while it waits for its source: the
    // front-end stops the encoder before it stops the thread whose stop
    // request ends that wait, so waiting here would never end. The loop then
    // ends at the source's next answer.
    for (;;) {
        if (encodeLock_.try_lock()) {
            encodeLock_.unlock();
            stopping_ = false;
            return true;
        }
        if (inSource_.load()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void EncoderH263DR::requestIntra() {
    ++intraRequests_;
    if (kit_ != nullptr) kit_->ForceIntraUpdate(-1);
}

unsigned EncoderH263DR::setBitrate(unsigned bps) {
    // Rates above the int range are capped in the setting, so 3000000000 is stored as 2147483647,
    // but the caller gets its own number back.
    settings_.bitrate = static_cast<int>(std::min(bps, 0x7FFFFFFFu));
    if (kit_ != nullptr) kit_->SetBitrate(settings_.bitrate);
    return bps;
}

void EncoderH263DR::setFrameRate(double fps) {
    if (kit_ == nullptr || !(fps > 0.0)) return;
    kit_->SetTargetSkipRate(static_cast<int>(std::lround(30000.0 / (1001.0 * fps))));
}

bool EncoderH263DR::setSize(int width, int height) {
    if (width > kMaxWidth || height > kMaxHeight) return false;
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (!grabbed_) {
        // Before the first picture the stream starts at the new size: a
        // size kept pending until a picture's first packet had the first
        // picture go out at the size the encoder was made with (before its
        // source held a frame of that size: a black picture).
        pending_ = false;
        // The settings follow only when the kit accepted the size, so that grab() and the kit
        // agree; the answer is true either way.
        if (kit_ != nullptr && kit_->ChangeStreamRes(0, width, height) == 0) {
            settings_.width = width;
            settings_.height = height;
        }
        return true;
    }
    if (width != settings_.width || height != settings_.height) {
        // Once a picture has been grabbed, the change is just noted here and onPacket() applies it
        // with the next packet. A newer request replaces an older one.
        pendingWidth_ = width;
        pendingHeight_ = height;
        pending_ = true;
    }
    return true;
}

bool EncoderH263DR::getSize(int* width, int* height) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (width != nullptr) *width = settings_.width;
    if (height != nullptr) *height = settings_.height;
    return true;
}

void EncoderH263DR::setMotionSearchRange(int range) {
    // The kit takes twice the range, 32 for 16, while motionRange_ keeps the plain value.
    if (kit_ != nullptr) kit_->SetMotionVectorSearchRange(range * 2);
    motionRange_ = range;
}

int EncoderH263DR::getMaxMotionSearchRange() {
    return std::strchr(settings_.annexes, 'D') != nullptr ? 32 : 16;
}

bool EncoderH263DR::setQuantizer(int kind, int a, int b) {
    if (kit_ == nullptr) return false;
    // With clock pacing the quantizers are fixed ones: kind 0 or 1 sets intra, 8 sets inter, and b
    // is ignored. Otherwise only kind 0 is taken, and a and b bound the quantizer interval.
    if (settings_.clockPaced != 0) {
        if (kind == 0 || kind == 1)
            settings_.intraQuant = a;
        else if (kind == 8)
            settings_.interQuant = a;
        else
            return false;
        kit_->SetDefaultQuant(settings_.intraQuant, settings_.interQuant);
        return true;
    }
    if (kind != 0) return false;
    settings_.quantMin = a;
    settings_.quantMax = b;
    kit_->SetQuantInterval(a, b);
    return true;
}

bool EncoderH263DR::grabberEntry(void* self, dr::H263KitFrame& frame, int skip) {
    return static_cast<EncoderH263DR*>(self)->grab(frame, skip);
}

void EncoderH263DR::packetEntry(void* self, uint8_t* packet, int length) {
    static_cast<EncoderH263DR*>(self)->onPacket(packet, length);
}

void EncoderH263DR::writerEntry(void* self, const uint8_t* bytes, int length) {
    auto* encoder = static_cast<EncoderH263DR*>(self);
    if (encoder->writer_ != nullptr) encoder->writer_->writeBytes(bytes, length);
}

bool EncoderH263DR::grab(dr::H263KitFrame& frame, int skip) {
    // Set by onPacket() when the last picture has gone out, so no further one is started.
    if (lastFrameDone_) return false;
    lastSkip_ = skip;
    int width = 0;
    int height = 0;
    {
        // From here on setSize() defers its changes. The lock sits in its own block because
        // getSize() takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(settingsLock_);
        grabbed_ = true;
    }
    getSize(&width, &height);
    uint8_t* buffer = frame_.data();
    double timestamp = 0.0;
    const double now = dr::KitClockMs();
    int answer = 1;
    if (settings_.clockPaced != 0) {
        // A pause of 2001 ms or more restarts the clock instead of making up the lost time.
        if (framesGrabbed_ > 0 && now - lastTimestamp_ < 2001.0) {
            timestamp = lastTimestamp_ + skip * kDrEncMsPerTick;
            // With a skip of 3 the picture is due 100.1 ms after the last. The wait also ends if
            // the clock steps back behind the last picture, which could otherwise prolong it
            // without limit.
            for (double t = dr::KitClockMs(); !stopping_ && t >= lastTimestamp_ && t < timestamp;
                 t = dr::KitClockMs())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            inSource_ = true;
            answer = source_ != nullptr ? source_->getFrame(buffer, 16) : -1;
            inSource_ = false;
        } else {
            // The first picture, or one after a pause, starts the clock
            // without waiting, but is still the source's frame: coding the
            // buffer as it stood sent a picture of nothing first.
            timestamp = now;
            inSource_ = true;
            answer = source_ != nullptr ? source_->getFrame(buffer, 16) : -1;
            inSource_ = false;
        }
    } else {
        timestamp = lastTimestamp_ + skip * kDrEncMsPerTick;
        inSource_ = true;
        // Without clock pacing, skipped pictures are pulled and thrown away: a skip of 3 makes two
        // calls with a null buffer, then one with the real buffer. An end of stream leaves the
        // loop early.
        for (int i = 0; i + 1 < skip && answer != -1; ++i)
            answer = source_ != nullptr ? source_->getFrame(nullptr, 16) : -1;
        if (answer != -1) answer = source_ != nullptr ? source_->getFrame(buffer, 16) : -1;
        inSource_ = false;
    }
    if (answer == -1) {
        endOfStream_ = true;
        // Raw output can end here. In the packet modes the buffer is coded once more, because
        // onPacket() looks for the end of that picture to set lastFrameDone_.
        if (settings_.packetizationMode == 2) {
            stop();
            return false;
        }
    }
    int sw = source_ != nullptr ? source_->getWidth() : kDrEncUnknownSize;
    int sh = source_ != nullptr ? source_->getHeight() : kDrEncUnknownSize;
    if (sw <= 0 || sh <= 0) {
        sw = 704;
        sh = 576;
    }
    if (sw != width || sh != height) {
        // The scale reads a separate source: the picture goes through a copy.
        const size_t bytes = std::min(static_cast<size_t>(sw) * sh * 3 / 2, frame_.size());
        scratch_.assign(frame_.begin(), frame_.begin() + static_cast<long>(bytes));
        if (static_cast<size_t>(sw) * sh * 3 / 2 <= frame_.size())
            FrameRescaler::scale(scratch_.data(), 16, sw, sh, buffer, width, height, 1);
    }
    const int cw = std::min(width, frame.width);
    const int ch = std::min(height, frame.height);
    // At 352 x 288 the second plane begins at byte 101376 and the third at 126720.
    const uint8_t* planes[3] = {buffer, buffer + static_cast<size_t>(width) * height,
                                buffer + static_cast<size_t>(width) * height * 5 / 4};
    const int pitches[3] = {width, width / 2, width / 2};
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? ch : ch / 2;
        const int cols = p == 0 ? cw : cw / 2;
        for (int y = 0; y < rows; ++y)
            std::memcpy(frame.planes[p] + static_cast<long>(y) * frame.pitches[p],
                        planes[p] + static_cast<long>(y) * pitches[p], static_cast<size_t>(cols));
    }
    ++framesGrabbed_;
    if (forcedIntra_ > 0) {
        kit_->ForceIntraUpdate(-1);
        --forcedIntra_;
    }
    lastTimestamp_ = timestamp;
    frame.timeMs = timestamp;
    return true;
}

void EncoderH263DR::onPacket(uint8_t* packet, int length) {
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        // The change is made before the listener sees the packet. requestIntra() takes no lock and
        // may be called here, whereas getSize() or setSize() would deadlock. The intra picture
        // gives the new size a start that does not depend on pictures of the old one.
        if (pending_) {
            pending_ = false;
            settings_.width = pendingWidth_;
            settings_.height = pendingHeight_;
            requestIntra();
            kit_->ChangeStreamRes(0, settings_.width, settings_.height);
        }
    }
    if (listener_ == nullptr) return;
    if (endOfStream_) {
        if (lastFrameDone_) {
            stop();
        } else if (length > 1) {
            // The top bit of the second RTP byte is the marker, set on a picture's last packet:
            // with payload type 34 that byte is 0xA2 instead of 0x22. The packet is still passed
            // on, and a later packet would stop the loop.
            lastFrameDone_ = (packet[1] & 0x80) != 0;
        }
    }
    listener_->onEncodedPacket(packet, length);
}
