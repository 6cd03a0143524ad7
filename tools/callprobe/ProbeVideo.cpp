#include "ProbeVideo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ProbeSide.h"
#include "ProbeVideoEngine.h"
#include "base/stream/Reader.h"
#include "capability/CapSet.h"
#include "capability/CapabilityVideoH264.h"
#include "media/engine/PictureSnapshot.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "rtp/packet/PacketRtp.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/encoder/VideoEncoderH264.h"
#include "video/frame/FrameMemory.h"
#include "video/frame/FrameResult.h"
#include "video/frame/UniImgBuffer.h"

namespace callprobe {

namespace {

constexpr int kVideoWidth = kSendVideoWidth;
constexpr int kVideoHeight = kSendVideoHeight;
constexpr double kVideoFps = kSendVideoFps;
constexpr int kVideoI420 = 16;
// The frame number: 16 bits and a 4-bit check, one 32-pixel block each
// along the top 16 rows.
constexpr int kCodeBits = 16;
constexpr int kCheckBits = 4;
constexpr int kCodeBlock = 32;
constexpr int kCodeRows = 16;
// The decoder's consumer buffer holds one 3840 x 2176 I420 picture.
constexpr size_t kDecodeBuffer = static_cast<size_t>(3840) * 2176 * 3 / 2;
constexpr auto kAskInterval = std::chrono::seconds(1);
constexpr auto kSnapshotInterval = std::chrono::seconds(5);
// Received bytes waiting for the decoder beyond this are a stuck decoder:
// the oldest are dropped rather than grow without end.
constexpr size_t kMaxQueuedBytes = 8u << 20;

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

}  // namespace

// The moving test pattern: a gradient scrolling right, a bright box moving
// down, a scrolling checkerboard band, a noise-textured band panning left,
// and the frame number in the top rows. Frame n is reproducible with draw().
class ProbeVideoPattern : public FrameProducer {
public:
    ProbeVideoPattern(int width, int height) : width_(width), height_(height) {}

    static void draw(unsigned n, int w, int h, uint8_t* out) {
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

    // The frame number of a decoded picture, -1 when it cannot be read.
    static int readNumber(const uint8_t* luma, int w, int h) {
        if (w < (kCodeBits + kCheckBits) * kCodeBlock || h < kCodeRows) return -1;
        unsigned code = 0;
        for (int b = 0; b < kCodeBits + kCheckBits; ++b) {
            int sum = 0;
            for (int y = 4; y < 12; ++y) {
                for (int x = 8; x < 24; ++x)
                    sum += luma[static_cast<size_t>(y) * w + b * kCodeBlock + x];
            }
            if (sum > 128 * 8 * 16) code |= 1u << b;
        }
        const unsigned n = code & 0xFFFFu;
        return (code >> kCodeBits) == codeCheck(n) ? static_cast<int>(n) : -1;
    }

    int getSupportedPixelFormats() override { return kVideoI420; }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        (void)pixelFormat;
        const unsigned n = next_.fetch_add(1);
        if (buffer != nullptr) draw(n, width_, height_, buffer);
        return NF_SUCCESS;
    }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }

private:
    const int width_;
    const int height_;
    std::atomic<unsigned> next_{0};
};

void drawPatternFrame(unsigned n, int width, int height, uint8_t* i420) {
    ProbeVideoPattern::draw(n, width, height, i420);
}

// Received bytes for the decoder: an Annex B stream that grows while the
// call runs. readBytes answers 0 ("nothing yet") when it has caught up and
// END_OF_FILE once closed and drained.
class ProbeVideoStreamReader : public Reader {
public:
    void append(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (bytes_.size() - position_ + size > kMaxQueuedBytes) {
            bytes_.clear();
            position_ = 0;
        }
        bytes_.insert(bytes_.end(), data, data + size);
    }
    void close() {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
    }
    int readBytes(void* buffer, int size) override {
        if (size <= 0) return 0;
        std::lock_guard<std::mutex> guard(mutex_);
        if (position_ >= bytes_.size()) return closed_ ? END_OF_FILE : 0;
        const size_t n = std::min(static_cast<size_t>(size), bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        if (position_ == bytes_.size()) {
            bytes_.clear();
            position_ = 0;
        }
        return static_cast<int>(n);
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    bool closed_ = false;
};

// The receiving half: RTP to Annex B (single NAL units, STAP-A, FU-A), a
// decoder thread, the measurement and the fast-update requests.
class ProbeVideoReceiver {
public:
    ProbeVideoReceiver(std::function<void()> askIntra, bool measure, ProbeVideoPath* engine,
                       std::string side, std::string snapshotDir)
        : askIntra_(std::move(askIntra)),
          measure_(measure),
          engine_(engine),
          side_(std::move(side)),
          snapshotDir_(std::move(snapshotDir)),
          reader_(new ProbeVideoStreamReader()) {}
    ~ProbeVideoReceiver() {
        stop();
        reader_->release();
    }

    void start() {
        if (running_.exchange(true)) return;
        thread_ = std::thread([this] { decode(); });
    }
    void stop() {
        if (!running_.exchange(false)) return;
        reader_->close();
        if (thread_.joinable()) thread_.join();
    }

    // RTP threads.
    void onPacket(PacketRtp& packet) {
        const int length = packet.getPayloadLength();
        const uint8_t* payload = packet.getPayload();
        if (length < 1 || payload == nullptr) return;
        std::lock_guard<std::mutex> guard(packetMutex_);
        const uint16_t sequence = packet.getSequenceNumber();
        if (packetsReceived_ > 0 && sequence != static_cast<uint16_t>(lastSequence_ + 1)) {
            ++sequenceGaps_;
            lossSeen_.store(true);
        }
        lastSequence_ = sequence;
        ++packetsReceived_;
        const int type = payload[0] & 0x1F;
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (type >= 1 && type <= 23) {
            unit_.assign(kStart, kStart + 4);
            unit_.insert(unit_.end(), payload, payload + length);
            reader_->append(unit_.data(), unit_.size());
        } else if (type == H264RtpDepacketizer::kNalTypeStapA) {
            unit_.resize(H264RtpDepacketizer::kOutputBufferSize);
            for (int i = 0;; ++i) {
                const int n = H264RtpDepacketizer::stapNal(length, payload, i, unit_.data(),
                                                           static_cast<int>(unit_.size()), true);
                if (n <= 0) break;
                reader_->append(unit_.data(), static_cast<size_t>(n));
            }
        } else if (type == H264RtpDepacketizer::kNalTypeFuA) {
            // The depacketiser takes a 12-byte header followed by the payload.
            whole_.assign(H264RtpDepacketizer::kRtpHeaderSize, 0);
            whole_[0] = 0x80;
            whole_[1] = static_cast<uint8_t>((packet.getMarker() ? 0x80 : 0) |
                                             (packet.getPayloadType() & 0x7F));
            whole_[2] = static_cast<uint8_t>(sequence >> 8);
            whole_[3] = static_cast<uint8_t>(sequence);
            const uint32_t ts = packet.getTimestamp();
            for (int i = 0; i < 4; ++i) whole_[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
            whole_.insert(whole_.end(), payload, payload + length);
            unit_.resize(H264RtpDepacketizer::kOutputBufferSize);
            // Made at the first fragment: its megabyte of output is not
            // needed by a call whose video never came.
            if (!fua_) fua_ = std::make_unique<H264RtpDepacketizer>();
            const int n = fua_->reassembleFuA(unit_.data(), static_cast<int>(unit_.size()),
                                              whole_.data(), static_cast<int>(whole_.size()));
            if (n > H264RtpDepacketizer::kRtpHeaderSize) {
                static_assert(H264RtpDepacketizer::kRtpHeaderSize >= 4, "room for a start code");
                uint8_t* at = unit_.data() + H264RtpDepacketizer::kRtpHeaderSize - 4;
                std::memcpy(at, kStart, 4);
                reader_->append(at,
                                static_cast<size_t>(n - H264RtpDepacketizer::kRtpHeaderSize + 4));
            }
        }
    }

    void fill(VideoReport& report) {
        {
            std::lock_guard<std::mutex> guard(packetMutex_);
            report.packetsReceived = packetsReceived_;
            report.sequenceGaps = sequenceGaps_;
        }
        std::lock_guard<std::mutex> guard(resultMutex_);
        report.framesReceived = framesReceived_;
        report.measured = measure_;
        report.framesMatched = framesMatched_;
        report.meanPsnrDb = framesMatched_ > 0 ? psnrSum_ / framesMatched_ : 0.0;
        const double seconds = std::chrono::duration<double>(lastDecoded_ - firstDecoded_).count();
        report.receivedFps =
            framesReceived_ > 1 && seconds > 0.0 ? (framesReceived_ - 1) / seconds : 0.0;
        report.fastUpdatesAsked = fastUpdatesAsked_;
        report.snapshots = snapshots_;
    }

private:
    bool anyPacket() {
        std::lock_guard<std::mutex> guard(packetMutex_);
        return packetsReceived_ > 0;
    }

    // At the first packet, then at most once a second while no intra
    // picture has been decoded or packets were lost since the last ask.
    void maybeAskIntra(bool intraDecoded, std::chrono::steady_clock::time_point& lastAsk,
                       bool& asked) {
        const auto now = std::chrono::steady_clock::now();
        if (asked && now - lastAsk < kAskInterval) return;
        if (asked && intraDecoded && !lossSeen_.exchange(false)) return;
        if (!anyPacket()) return;
        askIntra_();
        asked = true;
        lastAsk = now;
        std::lock_guard<std::mutex> guard(resultMutex_);
        ++fastUpdatesAsked_;
    }

    // The decoded picture enters the engine as line 0's remote video; what
    // the main composer's "VIDEO_SRC_LINE_0_REMOTE" then holds is measured.
    void measure(const uint8_t* decoded, int w, int h) {
        const auto now = std::chrono::steady_clock::now();
        engine_->deliverRemote(decoded, w, h);
        UniImgBuffer* shown = engine_->remotePicture();
        std::lock_guard<std::mutex> guard(resultMutex_);
        if (framesReceived_ == 0) firstDecoded_ = now;
        lastDecoded_ = now;
        ++framesReceived_;
        if (shown == nullptr) return;
        shown->lock();
        const bool whole = shown->width == w && shown->height == h && shown->frameBytes >= w * h;
        const uint8_t* picture = shown->getData();
        const int n = measure_ && whole ? ProbeVideoPattern::readNumber(picture, w, h) : -1;
        if (n >= 0) {
            reference_.resize(static_cast<size_t>(w) * h * 3 / 2);
            ProbeVideoPattern::draw(static_cast<unsigned>(n), w, h, reference_.data());
            const size_t luma = static_cast<size_t>(w) * h;
            double error = 0.0;
            for (size_t i = 0; i < luma; ++i) {
                const double d = static_cast<double>(picture[i]) - reference_[i];
                error += d * d;
            }
            psnrSum_ += error <= 0.0
                            ? 99.0
                            : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(luma) / error);
            ++framesMatched_;
        }
        shown->unlock();
        snapshot(shown, now);
        shown->release();
    }

    // The first picture, then one every 5 seconds of decoding.
    void snapshot(UniImgBuffer* shown, std::chrono::steady_clock::time_point now) {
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

    void decode() {
        auto* decoder = new DecoderAVH264(reader_, 0);
        // Room for the decoder's largest picture, of which only the pages
        // our pictures cover become memory; given back whole when the call
        // ends (a heap block of this size stayed in the allocator's pool).
        FrameMemory room(kDecodeBuffer);
        uint8_t* const picture = room.data();
        if (picture == nullptr) {
            decoder->release();
            return;
        }
        bool intraDecoded = false;
        bool asked = false;
        auto lastAsk = std::chrono::steady_clock::now();
        for (;;) {
            if (running_.load()) maybeAskIntra(intraDecoded, lastAsk, asked);
            const int r = decoder->getFrame(picture, kVideoI420);
            if (r == NF_SUCCESS) {
                intraDecoded = intraDecoded || (decoder->getLastFrameType() & 1) != 0;
                measure(picture, decoder->getWidth(), decoder->getHeight());
            } else if (r == NF_END_OF_STREAM || r == NF_CODEC_NOT_AVAILABLE) {
                break;
            } else if (r != NF_SUCCESS_SEI) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(r == NF_NOT_YET_AVAILABLE ? 2 : 3));
            }
        }
        decoder->release();
    }

    std::function<void()> askIntra_;
    const bool measure_;
    ProbeVideoPath* const engine_;
    const std::string side_;
    const std::string snapshotDir_;
    ProbeVideoStreamReader* reader_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> lossSeen_{false};
    // The RTP threads' side.
    std::mutex packetMutex_;
    std::unique_ptr<H264RtpDepacketizer> fua_;
    std::vector<uint8_t> unit_;
    std::vector<uint8_t> whole_;
    int packetsReceived_ = 0;
    int sequenceGaps_ = 0;
    uint16_t lastSequence_ = 0;
    // The decoder thread's results.
    std::mutex resultMutex_;
    std::vector<uint8_t> reference_;
    int framesReceived_ = 0;
    std::chrono::steady_clock::time_point firstDecoded_{};
    std::chrono::steady_clock::time_point lastDecoded_{};
    int framesMatched_ = 0;
    double psnrSum_ = 0.0;
    int fastUpdatesAsked_ = 0;
    int snapshots_ = 0;
};

// ---- ProbeVideo ------------------------------------------------------------------------------

ProbeVideo::ProbeVideo(std::string side, int bitRate, FrameProducer* source, bool measure,
                       std::string snapshotDir, ProbeVideoPath* line, std::string sourceText)
    : side_(std::move(side)),
      bitRate_(bitRate),
      timestampOffset_(std::random_device{}()),
      device_(source),
      sourceText_(std::move(sourceText)),
      ownEngine_(line == nullptr ? std::make_unique<ProbeVideoEngine>(kVideoWidth, kVideoHeight)
                                 : nullptr),
      engine_(line != nullptr ? line : ownEngine_.get()) {
    receiver_ = std::make_unique<ProbeVideoReceiver>(
        [this] {
            UniRef<TlcMedium> medium;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                medium = medium_;
            }
            if (medium) medium->requestFastUpdate();
        },
        measure, engine_, side_, std::move(snapshotDir));
}

ProbeVideo::~ProbeVideo() {
    stop();
}

void ProbeVideo::offerCapabilities(TlcMedium* medium) {
    auto set = UniRef<CapSet>::adopt(new CapSet());
    auto* h264 = new CapabilityVideoH264();
    h264->setPacketizationMode(1);
    h264->setLevel(30);  // 640 x 360 at 15 frames a second needs level 2.2 or above
    set->add(h264);
    h264->release();
    medium->setInputCapSet(set.get());
}

void ProbeVideo::attach(TlcMedium* medium) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        medium_ = UniRef<TlcMedium>(medium);
    }
    medium->setListener(this);
}

// The decoder's thread and the encoder start once the call is connected and
// H.264 negotiated; a call whose video medium was never negotiated (an
// audio-only offer answered) costs neither. The encoder is made on a thread
// of the probe's own: setting it up takes tens of milliseconds, which the
// call thread that reports the connection and the negotiated capability
// must not wait for. Threads are never started from the RTP threads: a
// thread inherits its creator's scheduling, and theirs is real-time.
void ProbeVideo::start() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_ || !medium_) return;
    running_ = true;
    if (output_) startStarterLocked();
}

void ProbeVideo::startStarterLocked() {
    if (starter_.joinable()) return;
    receiver_->start();
    starter_ = std::thread([this] { startEncoderIfReady(); });
}

void ProbeVideo::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        running_ = false;
    }
    // No thread is started once running_ is false: starter_ stays as it is.
    if (starter_.joinable()) starter_.join();
    stopEncoder();
    receiver_->stop();
}

void ProbeVideo::detach() {
    stop();
    UniRef<TlcMedium> medium;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        medium = medium_;
        medium_ = UniRef<TlcMedium>();
    }
    if (medium) medium->setListener(nullptr);
}

void ProbeVideo::startEncoderIfReady() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_ || !output_ || encoder_ != nullptr || bitRate_ <= 0) return;
    // The encoder pulls line 0's output: the manager's camera or screen, or
    // the pattern (or the device) entering the call's own engine as its camera.
    if (engine_->hasOwnSource()) {
        source_ = engine_->createSendSource(nullptr);
    } else {
        FrameProducer* camera =
            device_ != nullptr ? device_ : new ProbeVideoPattern(kVideoWidth, kVideoHeight);
        if (device_ != nullptr) device_->addRef();
        source_ = engine_->createSendSource(camera);
        camera->release();
    }
    if (source_ == nullptr) {
        say(side_, "video: the engine gave no line output to send");
        return;
    }
    encoder_ = new VideoEncoderH264(this, source_, bitRate_, kVideoWidth, kVideoHeight, kVideoFps,
                                    output_.get(), -1);
    encoder_->setFrameSize(kVideoWidth, kVideoHeight);
    encoder_->startThread();
    if (!isQuiet()) {
        say(side_, "video H264/90000 pt " + std::to_string(output_->getPayloadType()) + ", " +
                       std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight) +
                       ", frames taken at " + std::to_string(static_cast<int>(kVideoFps)) +
                       " per second, " + std::to_string(bitRate_ / 1000) + " kbit/s, " +
                       (!sourceText_.empty() ? sourceText_
                        : device_ != nullptr ? std::string("from the device")
                                             : std::string("the test pattern")));
    }
}

void ProbeVideo::stopEncoder() {
    VideoEncoderH264* encoder = nullptr;
    FrameProducer* source = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::swap(encoder, encoder_);
        std::swap(source, source_);
    }
    // Outside the lock: the encoder's thread reports through it until it ends.
    if (encoder != nullptr) {
        encoder->stop();
        encoder->release();
    }
    if (source != nullptr) source->release();
}

VideoReport ProbeVideo::report() {
    VideoReport report;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        report.negotiated = static_cast<bool>(output_);
        report.payloadType = output_ ? output_->getPayloadType() : -1;
        report.width = kVideoWidth;
        report.height = kVideoHeight;
        report.framesTaken = framesTaken_;
        report.framesSkipped = framesSkipped_;
        report.pacedFps = kVideoFps;
        report.picturesSent = picturesSent_;
        report.idrSent = idrSent_;
        report.packetsSent = packetsSent_;
        report.sendErrors = sendErrors_;
        // Each picture stands for one frame interval of time.
        const double seconds = std::chrono::duration<double>(lastSend_ - firstSend_).count() +
                               (picturesSent_ > 0 ? 1.0 / kVideoFps : 0.0);
        report.sentKbps = seconds > 0.0 ? bytesSent_ * 8.0 / seconds / 1000.0 : 0.0;
        report.sentFps = seconds > 0.0 ? picturesSent_ / seconds : 0.0;
    }
    report.fastUpdatesServed = fastUpdatesServed_.load();
    receiver_->fill(report);
    return report;
}

void ProbeVideo::onOutputCapSetChanged(const CapSet* set) {
    if (set == nullptr) return;
    for (int i = 0; i < set->getCount(); ++i) {
        const Capability* cap = set->peekAt(i);
        if (cap->getType() != Capability::TYPE_H264) continue;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (output_) return;  // the stream keeps its first capability
            output_ = UniRef<Capability>::adopt(cap->clone());
            if (running_) startStarterLocked();
        }
        return;
    }
}

void ProbeVideo::onRtpPacket(RtpSession*, PacketRtp& packet, uint32_t) {
    receiver_->onPacket(packet);
}

void ProbeVideo::onFastUpdateRequest() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (encoder_ == nullptr) return;
    encoder_->requestIntraFrame();
    fastUpdatesServed_.fetch_add(1);
}

// Called for every source frame the front-end takes, with dropped set for
// those the codec takes only to skip them; the pictures themselves are
// counted from the packets.
void ProbeVideo::onEncoderFrame(int, bool dropped, int, int, int) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++framesTaken_;
    framesSkipped_ += dropped ? 1 : 0;
}

int ProbeVideo::sendRtpPacket(PacketRtp& packet) {
    UniRef<TlcMedium> medium;
    uint16_t sequence;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        medium = medium_;
        sequence = sequence_++;
    }
    packet.setSequenceNumber(sequence);
    if (packet.encode() <= 0) return -7;
    const int result = medium ? medium->sendRtp(packet) : -4;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    const uint8_t* payload = packet.getPayload();
    if (packet.getPayloadLength() >= 2 && payload != nullptr) {
        const int type = payload[0] & 0x1F;
        idrInUnit_ = idrInUnit_ || type == 5 ||
                     (type == H264RtpDepacketizer::kNalTypeFuA && (payload[1] & 0x1F) == 5);
    }
    if (packet.getMarker()) {
        ++picturesSent_;
        idrSent_ += idrInUnit_ ? 1 : 0;
        idrInUnit_ = false;
    }
    if (result == 0) {
        if (packetsSent_ == 0) firstSend_ = now;
        lastSend_ = now;
        ++packetsSent_;
        bytesSent_ += packet.getLength();
    } else {
        ++sendErrors_;
    }
    return result;
}

}  // namespace callprobe
