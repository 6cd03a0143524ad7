#include "ProbeVideo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ProbeFrameTimes.h"
#include "ProbeReport.h"
#include "base/sysinfo/CPULoadMon.h"
#include "composer/layout/VideoSourceLayoutEntry.h"
#include "composer/software/SoftwarePlacement.h"
#include "media/engine/PictureSnapshot.h"
#include "media/handler/MediumHandlerH239.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaCallLine.h"
#include "media/video/VideoDecoder.h"
#include "rtp/packet/PacketRtp.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/image/FrameRescaler.h"

namespace callprobe {

namespace {

// The frame number: 16 bits and a 4-bit check, one 32-pixel block each
// along the top 16 rows.
constexpr int kCodeBits = 16;
constexpr int kCheckBits = 4;
constexpr int kCodeBlock = 32;
constexpr int kCodeRows = 16;
constexpr auto kSnapshotInterval = std::chrono::seconds(5);

unsigned codeCheck(unsigned n) {
    return (n ^ (n >> 4) ^ (n >> 8) ^ (n >> 12)) & 0xFu;
}

// A fixed 64 x 64 noise tile (-24..23) that gives the pattern texture to
// code, as a camera picture has.
const int8_t* noiseTile() {
    static const std::vector<int8_t> tile = [] {
        std::vector<int8_t> t(64 * 64);
        uint32_t state = 0x2545F491u;
        for (int8_t& v : t) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<int8_t>(static_cast<int>((state >> 24) % 48u) - 24);
        }
        return t;
    }();
    return tile.data();
}

// Whole frames that arrived and were never published (lost in the decoder)
// are forgotten beyond this many.
constexpr size_t kMaxArrivals = 64;
// The mean luma of the pattern's middle row stays above this (its gradient
// runs from 16 + 48 to 176 + 48); a black picture's lies near 16.
constexpr long kDarkestPatternRow = 48;
// A picture measuring below this against the place taken for its size is
// measured the other way too: the probe's bar for a call's video. The two
// places of a camera picture in a picture of nearly its shape (640 x 360 in
// 432 x 240) differ by a few columns, so a picture measured the wrong way
// still reads its number and comes out near 22 dB; when the first picture of
// a size chose the wrong place, every later one kept it.
constexpr double kRecheckPlaceDb = 30.0;
// The software composers' default interpolation (linear).
constexpr int kComposerScaling = 1;

void drawPattern(unsigned n, int w, int h, uint8_t* out) {
    n &= 0xFFFFu;
    const int bx =
        static_cast<int>((static_cast<unsigned>(w / 4) + 4 * n) % static_cast<unsigned>(w));
    const int by =
        static_cast<int>((static_cast<unsigned>(h / 3) + 2 * n) % static_cast<unsigned>(h));
    const int8_t* noise = noiseTile();
    for (int y = 0; y < h; ++y) {
        uint8_t* line = out + static_cast<size_t>(y) * w;
        const int row = y * 96 / h;
        const bool textured = y >= h * 3 / 4;
        for (int x = 0; x < w; ++x) {
            int v = 16 + ((x + 3 * static_cast<int>(n)) % w) * 160 / w + row;
            if (y >= h / 2 && y < h / 2 + 48 &&
                (((x + 2 * static_cast<int>(n)) / 8 + y / 8) & 1) != 0)
                v -= 60;
            if (textured) v += noise[(y & 63) * 64 + ((x + static_cast<int>(n)) & 63)];
            line[x] = static_cast<uint8_t>(std::clamp(v, 16, 235));
        }
        if (y >= by && y < by + h / 8) {
            for (int x = bx; x < bx + w / 8 && x < w; ++x) line[x] = 235;
        }
    }
    const unsigned code = n | (codeCheck(n) << kCodeBits);
    for (int y = 0; y < kCodeRows && y < h; ++y) {
        uint8_t* line = out + static_cast<size_t>(y) * w;
        for (int b = 0; b < kCodeBits + kCheckBits && (b + 1) * kCodeBlock <= w; ++b) {
            std::memset(line + b * kCodeBlock, ((code >> b) & 1u) != 0 ? 235 : 16, kCodeBlock);
        }
    }
    uint8_t* u = out + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            u[static_cast<size_t>(y) * (w / 2) + x] =
                static_cast<uint8_t>(96 + (x + static_cast<int>(n)) % 64);
            v[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(160 - y % 64);
        }
    }
}

}  // namespace

void drawPatternFrame(unsigned n, int width, int height, uint8_t* i420) {
    drawPattern(n, width, height, i420);
}

PatternPlace placePattern(int patternWidth, int patternHeight, int width, int height,
                          bool keepShape) {
    SoftwarePlacementInput in;
    in.outputWidth = width;
    in.outputHeight = height;
    in.pictureWidth = patternWidth;
    in.pictureHeight = patternHeight;
    if (keepShape) {
        in.flags = VideoSourceLayoutEntry::KEEP_ASPECT_RATIO |
                   VideoSourceLayoutEntry::HALIGN_CENTER | VideoSourceLayoutEntry::VALIGN_CENTER;
    }
    const SoftwarePlacement placed = placeSoftwareSource(in);
    return placed.empty ? PatternPlace{} : placed;
}

int readPatternNumber(const uint8_t* luma, int stride, const PatternPlace& p, int patternWidth,
                      int patternHeight) {
    if (patternWidth < (kCodeBits + kCheckBits) * kCodeBlock || patternHeight < kCodeRows ||
        p.drawWidth <= 0 || p.drawHeight <= 0)
        return -1;
    // The middle of each block, from the pattern into the scaled copy and
    // from there into the output; a block outside what is drawn does not read.
    const auto row = [&](int y) { return y * p.scaledHeight / patternHeight - p.srcY; };
    const auto column = [&](int x) { return x * p.scaledWidth / patternWidth - p.srcX; };
    const int y0 = row(4);
    const int y1 = std::max(y0 + 1, row(12));
    if (y0 < 0 || y1 > p.drawHeight) return -1;
    unsigned code = 0;
    for (int b = 0; b < kCodeBits + kCheckBits; ++b) {
        const int x0 = column(b * kCodeBlock + 8);
        const int x1 = std::max(x0 + 1, column(b * kCodeBlock + 24));
        if (x0 < 0 || x1 > p.drawWidth) return -1;
        long sum = 0;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* line = luma + static_cast<size_t>(p.dstY + y) * stride + p.dstX;
            for (int x = x0; x < x1; ++x) sum += line[x];
        }
        if (sum > 128L * (y1 - y0) * (x1 - x0)) code |= 1u << b;
    }
    const unsigned n = code & 0xFFFFu;
    if ((code >> kCodeBits) != codeCheck(n)) return -1;
    // Frame 0's blocks are all dark, as is a black picture: the pattern's
    // bright box and gradient tell them apart.
    if (n == 0) {
        long sum = 0;
        const uint8_t* middle = luma + static_cast<size_t>(p.dstY + p.drawHeight / 2) * stride;
        for (int x = 0; x < p.drawWidth; ++x) sum += middle[p.dstX + x];
        if (sum < kDarkestPatternRow * p.drawWidth) return -1;
    }
    return static_cast<int>(n);
}

void scaledPatternLuma(unsigned n, int patternWidth, int patternHeight, const PatternPlace& place,
                       std::vector<uint8_t>* luma) {
    const int width = place.scaledWidth;
    const int height = place.scaledHeight;
    std::vector<uint8_t> frame(static_cast<size_t>(patternWidth) * patternHeight * 3 / 2);
    drawPattern(n, patternWidth, patternHeight, frame.data());
    luma->resize(static_cast<size_t>(width) * height);
    if (width == patternWidth && height == patternHeight) {
        std::memcpy(luma->data(), frame.data(), luma->size());
        return;
    }
    // With the composers' own scaler and mode (linear): what the line
    // output made of the camera frame before it was coded.
    std::vector<uint8_t> scaled(static_cast<size_t>(width) * height * 3 / 2 + 64);
    if (!FrameRescaler::scale(frame.data(), PIXEL_FORMAT_I420, patternWidth, patternHeight,
                              scaled.data(), width, height, kComposerScaling)) {
        luma->clear();
        return;
    }
    std::memcpy(luma->data(), scaled.data(), luma->size());
}

// ---- ProbeLoadGate ----------------------------------------------------------------------------

ProbeLoadGate::ProbeLoadGate(EvEventProducer* source) : source_(source) {
    if (source_ != nullptr) source_->addListener(this);
}

ProbeLoadGate::~ProbeLoadGate() {
    if (source_ != nullptr) source_->removeListener(this);
}

void ProbeLoadGate::onEvent(EvEvent* event) {
    if (open_.load(std::memory_order_acquire)) notifyListeners(event);
}

// ---- ProbeScaledClock ----------------------------------------------------------------------

ProbeScaledClock::ProbeScaledClock(double rate)
    : rate_(rate > 0.0 ? rate : 1.0), startMs_(MillisecondClock::monotonicNowMs()) {}

uint32_t ProbeScaledClock::nowMs() const {
    const uint32_t passed = MillisecondClock::monotonicNowMs() - startMs_;
    return startMs_ + static_cast<uint32_t>(passed * rate_);
}

// ---- the handlers --------------------------------------------------------------------------

namespace {

// The core's handler with its reports counted on their way (each on the
// thread the handler gets it on) and, for the people video, the picture the
// decoder thread has just published read back from the main composer.
// The parts go after the handler: a base before Base, they are made before
// it and kept until its destructor has stopped its threads. So does the
// people video's gate to the load monitor (null for the presentation, which
// follows no load).
struct ProbeHeldParts {
    ProbeHeldParts(ProbeVideoHandlerParts held, std::unique_ptr<ProbeLoadGate> gate)
        : parts(std::move(held)), loadGate(std::move(gate)) {}
    const ProbeVideoHandlerParts parts;
    const std::unique_ptr<ProbeLoadGate> loadGate;
};

template <class Base>
class ProbeCountedHandler : private ProbeHeldParts, public Base {
public:
    // gate: the one args hand the handler as its load's producer, or null.
    template <class... Args>
    ProbeCountedHandler(ProbeVideoHandlerParts parts, std::unique_ptr<ProbeLoadGate> gate,
                        MediaCallLine* line, std::weak_ptr<ProbeVideoRate> rate, Args&&... args)
        : ProbeHeldParts(std::move(parts), std::move(gate)),
          Base(std::forward<Args>(args)...),
          figures_(this->parts.figures.get()),
          line_(line),
          rate_(std::move(rate)) {}
    // The handler is whole: the load's events may reach it.
    void followLoad() {
        if (loadGate) loadGate->open();
    }

    void onDirectionChanged(int direction) override {
        // The owner has shared the output rate among the sending streams.
        Base::onDirectionChanged(direction);
        if (const std::shared_ptr<ProbeVideoRate> rate = rate_.lock()) rate->apply();
    }
    void onMaxBitrateOutChanged(int bps) override {
        // The far end's receive rate control asked for another maximum: the
        // probe's rate holds, since the probe measures each codec at the
        // rate it was given, and the owner does not share the call's rate
        // anew (a share the probe then replaced flipped the encoding step
        // and size mid-call). The far side's requests follow its reading of
        // the delay, which on a loaded machine measures the machine, and
        // exceed the rate when the encoder overshoots it.
        const std::shared_ptr<ProbeVideoRate> rate = rate_.lock();
        if (!rate) {
            Base::onMaxBitrateOutChanged(bps);
            return;
        }
        MediumHandler::onMaxBitrateOutChanged(bps);
        rate->apply();
    }

    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override {
        // Before the handler: a frame's last packet may be decoded and
        // published before the handler returns.
        figures_->packetReceived(packet.getMarker());
        Base::onRtpPacket(session, packet, arrivalMs);
    }
    void requestFastUpdate() override {
        figures_->fastUpdateAsked();
        Base::requestFastUpdate();
    }
    void onFastUpdateRequest() override {
        figures_->fastUpdateServed();
        Base::onFastUpdateRequest();
    }
    void onEncoderFrame(int enabledAnnexes, bool dropped, int width, int height,
                        int frameType) override {
        figures_->encoderFrame(dropped);
        Base::onEncoderFrame(enabledAnnexes, dropped, width, height, frameType);
    }
    int sendRtpPacket(PacketRtp& packet) override {
        const int result = Base::sendRtpPacket(packet);
        figures_->packetSent(result, packet.getLength(), packet.getMarker());
        return result;
    }
    void onDecodedFrame(int codecClass, bool failed, int width, int height,
                        int frameType) override {
        Base::onDecodedFrame(codecClass, failed, width, height, frameType);
        UniRef<UniImgBuffer> shown;
        if (!failed && line_ != nullptr) shown = line_->remotePicture();
        figures_->decoded(failed, (frameType & VideoDecoder::kIntraFrameTypes) != 0, width, height,
                          shown.get());
    }

protected:
    ~ProbeCountedHandler() override = default;

private:
    ProbeVideoFigures* const figures_;
    MediaCallLine* const line_;
    const std::weak_ptr<ProbeVideoRate> rate_;
};

}  // namespace

ProbeVideoRate::ProbeVideoRate(int bitRate) : bitRate_(bitRate) {}

ProbeVideoRate::~ProbeVideoRate() = default;

void ProbeVideoRate::add(const UniRef<MediumHandlerV>& handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    handlers_.push_back(handler);
}

void ProbeVideoRate::apply() {
    std::vector<UniRef<MediumHandlerV>> handlers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        handlers = handlers_;
    }
    for (const UniRef<MediumHandlerV>& handler : handlers) handler->setEncoderBitrate(bitRate_);
}

void ProbeVideoRate::clear() {
    std::vector<UniRef<MediumHandlerV>> handlers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        handlers.swap(handlers_);
    }
}

UniRef<MediumHandlerV> makeProbeVideoHandler(TlcMedium* medium, MediumHandlerOwner* owner,
                                             ProbeVideoHandlerParts parts, MediaCallLine* line,
                                             bool presentation,
                                             std::weak_ptr<ProbeVideoRate> rate) {
    MediumVideoLines* const lines = parts.lines.get();
    MillisecondClock* const clock = parts.clock.get();
    if (presentation) {
        // The presentation's pictures take the line's presentation source,
        // which the main composer does not show: they are counted only.
        return UniRef<MediumHandlerV>::adopt(new ProbeCountedHandler<MediumHandlerH239>(
            std::move(parts), nullptr, nullptr, std::move(rate), medium, owner, lines, clock));
    }
    auto gate = std::make_unique<ProbeLoadGate>(CPULoadMon::getInstance());
    ProbeLoadGate* const load = gate.get();
    auto* handler = new ProbeCountedHandler<MediumHandlerV>(
        std::move(parts), std::move(gate), line, std::move(rate), medium, owner, lines,
        "callprobe.MediumHandlerV", clock, load);
    handler->followLoad();
    return UniRef<MediumHandlerV>::adopt(handler);
}

// ---- ProbeVideoFigures ---------------------------------------------------------------------

ProbeVideoFigures::ProbeVideoFigures(std::string side, const VideoChoices& choices,
                                     bool presentation)
    : side_(std::move(side)),
      measure_(choices.measure && !presentation),
      snapshotDir_(presentation ? std::string() : choices.snapshotDir),
      patternWidth_(choices.patternWidth),
      patternHeight_(choices.patternHeight) {}

void ProbeVideoFigures::encoderFrame(bool dropped) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++framesTaken_;
    framesSkipped_ += dropped ? 1 : 0;
}

void ProbeVideoFigures::packetSent(int result, int bytes, bool marker) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    if (result != 0) {
        ++sendErrors_;
        return;
    }
    if (packetsSent_ == 0) firstSend_ = now;
    lastSend_ = now;
    ++packetsSent_;
    bytesSent_ += bytes;
    picturesSent_ += marker ? 1 : 0;
}

void ProbeVideoFigures::packetReceived(bool marker) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    if (packetsReceived_ == 0) firstReceived_ = now;
    lastReceived_ = now;
    ++packetsReceived_;
    if (!marker) return;
    ++framesArrived_;
    if (arrivals_.size() >= kMaxArrivals) arrivals_.pop_front();
    arrivals_.push_back(now);
}

void ProbeVideoFigures::decoded(bool failed, bool intra, int width, int height,
                                UniImgBuffer* shown) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    // Frames are published in the order they arrived: the oldest waiting
    // arrival is this picture's.
    if (!arrivals_.empty()) {
        if (!failed) {
            const double ms =
                std::chrono::duration<double, std::milli>(now - arrivals_.front()).count();
            publishSumMs_ += ms;
            publishMaxMs_ = std::max(publishMaxMs_, ms);
            ++published_;
        }
        arrivals_.pop_front();
    }
    if (failed) {
        ++framesFailed_;
        return;
    }
    if (framesReceived_ == 0) firstDecoded_ = now;
    lastDecoded_ = now;
    ++framesReceived_;
    // A stream whose first intra picture was lost (sent before this side
    // listened, or dropped) decodes changes to nothing until the fast
    // update it asks for arrives: such pictures cannot show the far frame.
    intraSeen_ = intraSeen_ || intra;
    if (!intraSeen_) ++beforeFirstIntra_;
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        // Bounded: a size that changes for ever keeps its first hundred.
        if (sizes_.size() < 100)
            sizes_.push_back(std::to_string(width) + "x" + std::to_string(height));
    }
    if (shown == nullptr) return;
    shown->lock();
    const int w = shown->width;
    const int h = shown->height;
    const bool whole = w == width && h == height && shown->frameBytes >= w * h;
    const uint8_t* picture = shown->getData();
    if (measure_ && whole && picture != nullptr) {
        // The camera reaches this size stretched or fitted with bars, as
        // the line output and the encoder's front-end scaled it: the first
        // picture of a size tells which, and a picture that measures poorly
        // is tried the other way too (the bars of a fitted picture read as
        // frame 0 when taken for a stretched one).
        double psnr = -1.0;
        int number = -1;
        const bool known = placeWidth_ == w && placeHeight_ == h;
        if (known) psnr = patternPsnr(picture, w, place_, &number);
        if (!known || psnr < kRecheckPlaceDb) {
            for (bool keepShape : {false, true}) {
                const PatternPlace place =
                    placePattern(patternWidth_, patternHeight_, w, h, keepShape);
                if (known && place.dstX == place_.dstX && place.dstY == place_.dstY &&
                    place.scaledWidth == place_.scaledWidth &&
                    place.scaledHeight == place_.scaledHeight)
                    continue;
                int triedNumber = -1;
                const double tried = patternPsnr(picture, w, place, &triedNumber);
                if (tried > psnr) {
                    psnr = tried;
                    number = triedNumber;
                    place_ = place;
                    placeWidth_ = w;
                    placeHeight_ = h;
                }
            }
        }
        if (psnr >= 0.0) {
            psnrSum_ += psnr;
            ++framesMatched_;
            ProbeFrameTimes::shown(side_, number, now);
        }
    }
    shown->unlock();
    snapshot(shown, now);
}

double ProbeVideoFigures::patternPsnr(const uint8_t* picture, int stride, const PatternPlace& place,
                                      int* number) {
    const int n = readPatternNumber(picture, stride, place, patternWidth_, patternHeight_);
    *number = n;
    if (n < 0) return -1.0;
    scaledPatternLuma(static_cast<unsigned>(n), patternWidth_, patternHeight_, place, &reference_);
    if (reference_.size() != static_cast<size_t>(place.scaledWidth) * place.scaledHeight)
        return -1.0;
    // Over what was drawn of the camera: bars around it are no part of the
    // sent frame.
    double error = 0.0;
    for (int y = 0; y < place.drawHeight; ++y) {
        const uint8_t* got = picture + static_cast<size_t>(place.dstY + y) * stride + place.dstX;
        const uint8_t* want = reference_.data() +
                              static_cast<size_t>(place.srcY + y) * place.scaledWidth + place.srcX;
        for (int x = 0; x < place.drawWidth; ++x) {
            const double d = static_cast<double>(got[x]) - want[x];
            error += d * d;
        }
    }
    const double samples = static_cast<double>(place.drawWidth) * place.drawHeight;
    return error <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / error);
}

// The first picture, then one every 5 seconds of decoding.
void ProbeVideoFigures::snapshot(UniImgBuffer* shown, std::chrono::steady_clock::time_point now) {
    if (snapshotDir_.empty()) return;
    const auto due = firstDecoded_ + kSnapshotInterval * snapshots_;
    if (now < due) return;
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(due - firstDecoded_).count());
    char name[64];
    std::snprintf(name, sizeof name, "/%s-%03lds.png", side_.c_str(), seconds);
    if (writePictureSnapshotPNG(shown, snapshotDir_ + name)) {
        if (!isQuiet()) say(side_, "video snapshot " + snapshotDir_ + name);
    } else {
        say(side_, "video snapshot " + snapshotDir_ + name + " could not be written");
    }
    ++snapshots_;
}

VideoReport ProbeVideoFigures::report() {
    VideoReport r;
    r.fastUpdatesAsked = fastUpdatesAsked_.load();
    r.fastUpdatesServed = fastUpdatesServed_.load();
    std::lock_guard<std::mutex> guard(mutex_);
    r.framesTaken = framesTaken_;
    r.framesSkipped = framesSkipped_;
    r.picturesSent = picturesSent_;
    r.packetsSent = packetsSent_;
    r.sendErrors = sendErrors_;
    const double sending = std::chrono::duration<double>(lastSend_ - firstSend_).count();
    r.sentKbps = sending > 0.0 ? bytesSent_ * 8.0 / sending / 1000.0 : 0.0;
    r.sentFps = sending > 0.0 && picturesSent_ > 1 ? (picturesSent_ - 1) / sending : 0.0;
    r.packetsReceived = packetsReceived_;
    r.framesArrived = framesArrived_;
    r.framesReceived = framesReceived_;
    r.beforeFirstIntra = beforeFirstIntra_;
    r.framesFailed = framesFailed_;
    // Over the time the stream arrived, from its first packet to its last
    // packet or picture: a stream that decoded a few pictures close together
    // and none after did not decode at their pace.
    const auto end = std::max(lastDecoded_, lastReceived_);
    const double receiving = std::chrono::duration<double>(end - firstReceived_).count();
    r.receivedFps = framesReceived_ > 1 && receiving > 0.0 ? framesReceived_ / receiving : 0.0;
    r.width = width_;
    r.height = height_;
    r.sizesReceived = sizes_;
    r.measured = measure_;
    r.framesMatched = framesMatched_;
    r.meanPsnrDb = framesMatched_ > 0 ? psnrSum_ / framesMatched_ : 0.0;
    r.meanPublishMs = published_ > 0 ? publishSumMs_ / published_ : 0.0;
    r.maxPublishMs = publishMaxMs_;
    r.snapshots = snapshots_;
    return r;
}

}  // namespace callprobe
