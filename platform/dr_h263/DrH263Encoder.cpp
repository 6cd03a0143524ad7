/*
 * Runs a pull-driven encoding loop on libavcodec and hands out RTP packets or plain bytes. Setters
 * store values, and those that libavcodec takes when it is opened also raise a flag that makes
 * Loop rebuild the coder before its next picture. For each picture Loop derives a skip count from
 * a leaky bucket, lets the grabber fill the frame, encodes it and gives the packets to emit, which
 * writes the temporal reference and packetizes. Presentation times, temporal references and RTP
 * timestamps all derive from one count of picture-clock ticks. A grabber must be set before Loop
 * can code anything.
 */
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "platform/dr_h263/DrH263Codec.h"
#include "platform/dr_h263/DrH263Rtp.h"

namespace dr {

namespace {

std::atomic<int> gDrGlobalSetup{0};
std::atomic<char> gDrMotionVariant{'S'};
std::atomic<double (*)()> gDrTestClock{nullptr};

constexpr char kDrKitAnnexes[] = "ACDEFIJKNOST";
// One picture-clock tick is 1001/30000 s: 3003 ticks of the 90 kHz RTP clock.
constexpr int kDrRtpTicksPerPicture = 3003;
constexpr double kDrMsPerTick = 1001.0 / 30.0;

// Expects an upper-case letter: 'A' gives 1, 'D' gives 8.
uint32_t drLetterBit(char c) {
    return 1u << (c - 'A');
}

}  // namespace

void GlobalSetup(int value) {
    gDrGlobalSetup = value;
}
int GlobalSetupValue() {
    return gDrGlobalSetup.load();
}
void SetMotionSearchVariant(char variant) {
    gDrMotionVariant = variant;
}
char MotionSearchVariant() {
    return gDrMotionVariant.load();
}

double KitClockMs() {
    // Read once into a local, so that restoring null from another thread cannot fall between the
    // test and the call.
    double (*clock)() = gDrTestClock.load();
    if (clock != nullptr) return clock();
    using namespace std::chrono;
    // The steady clock's origin is arbitrary: differences between two readings mean something, a
    // single reading does not.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
void SetKitClockForTest(double (*clock)()) {
    gDrTestClock = clock;
}

// The libavcodec objects belong together and are replaced together by open(). plus and inUse
// describe the coder opened last, not settings still waiting for a reopen.
struct H263Encoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool plus = false;
    uint32_t inUse = 0;
    std::vector<uint8_t> rtp;

    ~Impl() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

H263Encoder::H263Encoder() : impl_(new Impl) {}
H263Encoder::~H263Encoder() {
    close();
}

// A setter that reopens the coder starts the stream anew with an intra
// picture and an empty rate-control budget: the handlers repeat their
// settings every second, and reopening for a value already in force sent
// about five intra pictures a second at two to three times the rate asked.
void H263Encoder::SetQuantInterval(int qmin, int qmax) {
    // Clamped before the comparison, so out-of-range requests that end in the same interval do not
    // reopen. 0 and 40 become 1 and 31; 10 and 5 become 10 and 10.
    const int low = qmin < 1 ? 1 : (qmin > 31 ? 31 : qmin);
    const int high = qmax < low ? low : (qmax > 31 ? 31 : qmax);
    if (low == qmin_.load() && high == qmax_.load()) return;
    qmin_ = low;
    qmax_ = high;
    // Raised after the values are stored. Loop clears the flag before open() reads them, so a
    // change that lands in between causes another reopen instead of being lost.
    reopen_ = true;
}

// Needs no reopen: Loop reads both values for each picture, and they matter just while the bit
// rate is 0.
void H263Encoder::SetDefaultQuant(int intra, int inter) {
    intraQuant_ = intra;
    interQuant_ = inter;
}

void H263Encoder::SetBitrate(int bps) {
    // Zero stands for rate control off, and negative rates are folded into it.
    if (bps < 0) bps = 0;
    if (bps != bitrate_.load()) {
        bitrate_ = bps;
        reopen_ = true;
    }
}

void H263Encoder::SetTargetSkipRate(int skip) {
    // Loop picks this up before its next picture, so the running coder is kept.
    targetSkip_ = skip < 1 ? 1 : skip;
}

void H263Encoder::SetIntraInterval(int pictures) {
    if (pictures == intraInterval_) return;
    intraInterval_ = pictures;
    reopen_ = true;
}

void H263Encoder::SetMaxAge(int pictures) {
    if (pictures == maxAge_) return;
    maxAge_ = pictures;
    reopen_ = true;
}

void H263Encoder::SetMotionVectorSearchRange(int halfPixels) {
    if (halfPixels == mvRange_.load()) return;
    mvRange_ = halfPixels;
    reopen_ = true;
}

// Collects the letters in a local string, so a refused letter leaves the earlier set in force.
// Null or an empty string clears the annexes.
int H263Encoder::ParseAnnex(const char* letters, std::string* message) {
    std::string accepted;
    for (const char* c = letters; c != nullptr && *c != '\0'; ++c) {
        const char upper = static_cast<char>(*c & 0xDF);
        // The mask folds lower case to upper case but also turns a space into 0, which strchr
        // finds as the string's terminator. The test against 'A' is what refuses the space.
        if (std::strchr(kDrKitAnnexes, upper) == nullptr || *c < 'A') {
            if (message != nullptr) *message = std::string("annex '") + *c + "' is not supported";
            return -1;
        }
        if (accepted.find(upper) == std::string::npos) accepted.push_back(upper);
    }
    // Letters are kept in the order given, without repeats: "ffd" becomes "FD". "DF" therefore
    // counts as a change and reopens the coder.
    if (accepted == annexes_) return 0;
    annexes_ = accepted;
    reopen_ = true;
    return 0;
}

void H263Encoder::SetGrabber(H263GrabberFn grabber, void* user) {
    grabber_ = grabber;
    grabberUser_ = user;
}

int H263Encoder::ConfigureOptions(int width, int height, std::string* message) {
    // H.263 custom sizes go in steps of four pixels: 180x144 passes, 178x144 does not. A refusal
    // leaves the size in force untouched.
    if (width < 16 || height < 16 || width > 2048 || height > 1152 || (width % 4) != 0 ||
        (height % 4) != 0) {
        if (message != nullptr)
            *message =
                "size " + std::to_string(width) + "x" + std::to_string(height) + " cannot be coded";
        return -1;
    }
    width_ = width;
    height_ = height;
    reopen_ = true;
    return 0;
}

int H263Encoder::EnableRtpLayer(int payloadType, uint32_t mode, int maxPayload, H263PacketFn packet,
                                void* user) {
    // Checked before anything is stored. emit() relies on a packet callback being there whenever a
    // mode is set, and open() subtracts up to 8 header bytes from the payload size.
    if ((mode != static_cast<uint32_t>(kRtpModeRfc2190) && mode != kRtpModeRfc2429) ||
        maxPayload < 64 || packet == nullptr)
        return -1;
    payloadType_ = payloadType;
    rtpMode_ = mode;
    maxPayload_ = maxPayload;
    packetFn_ = packet;
    packetUser_ = user;
    // The mode decides between the two coders and the payload size is a coder option, so both need
    // a fresh coder.
    reopen_ = true;
    return 0;
}

void H263Encoder::InitStream(int width, int height, H263ByteWriterFn writer, void* user) {
    (void)width;
    (void)height;
    // The writer is used while no RTP mode is set. The picture size comes from ConfigureOptions or
    // ChangeStreamRes, not from here.
    writerFn_ = writer;
    writerUser_ = user;
}

void H263Encoder::SetStatic(int width, int height) {
    (void)width;
    (void)height;
}

void H263Encoder::ForceIntraUpdate(int mb) {
    (void)mb;
    // Whatever macroblock is named, the whole next picture becomes intra. Several requests before
    // that picture count as one.
    forceIntra_ = true;
}

int H263Encoder::ChangeStreamRes(int stream, int width, int height) {
    if (stream != 0 || width < 16 || height < 16 || width > 2048 || height > 1152) return -1;
    // Stored for Loop, which takes the size over between two pictures, so a picture being coded is
    // not disturbed.
    pendingWidth_ = width;
    pendingHeight_ = height;
    return 0;
}

int H263Encoder::GopSize() const {
    // With the default age of 132, an interval of 0 gives 132 and one of 30 gives 30. With both
    // switched off the result is 600.
    int gop = maxAge_ > 0 ? maxAge_ : 600;
    if (intraInterval_ > 0 && intraInterval_ < gop) gop = intraInterval_;
    return gop;
}

uint32_t H263Encoder::AnnexesInUse() const {
    return impl_->inUse;
}

const char* H263Encoder::CoderName() const {
    if (impl_->context == nullptr) return "";
    return impl_->plus ? "h263p" : "h263";
}

void H263Encoder::close() {
    // The free functions set the pointers to null. CoderName then answers an empty string, Loop
    // knows it must open, and closing again does nothing.
    avcodec_free_context(&impl_->context);
    av_frame_free(&impl_->frame);
    av_packet_free(&impl_->packet);
}

// Builds a new coder from the stored settings. The context stays in a local until libavcodec has
// accepted it, so a refused set-up leaves impl_->context null and the next Loop tries again.
bool H263Encoder::open() {
    close();
    const bool standard = h263FormatForSize(width_, height_) != 0;
    const bool plus = rtpMode_ == kRtpModeRfc2429 || !standard;
    const AVCodec* codec = avcodec_find_encoder_by_name(plus ? "h263p" : "h263");
    if (codec == nullptr) return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr) return false;
    c->width = width_;
    c->height = height_;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One time-base unit is one picture-clock tick, so the pts that Loop assigns counts ticks
    // directly.
    c->time_base = AVRational{1001, 30000};
    c->framerate = AVRational{30000, 1001};
    c->ticks_per_frame = targetSkip_.load();
    c->gop_size = GopSize();
    c->max_b_frames = 0;
    c->qmin = qmin_.load();
    c->qmax = qmax_.load();
    // Half pixels to whole pixels: the default of 32 becomes 16.
    c->me_range = mvRange_.load() / 2;
    const int bps = bitrate_.load();
    if (bps > 0) {
        c->bit_rate = bps;
        c->rc_max_rate = bps;
        // Half a second of bits, three quarters full at the start: 64000 bit/s gives a buffer of
        // 32000 and a start of 24000.
        c->rc_buffer_size = bps / 2;
        c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    } else {
        // Makes libavcodec take the quantiser from each frame's quality field, which Loop fills in
        // when no bit rate is set.
        c->flags |= AV_CODEC_FLAG_QSCALE;
    }
    uint32_t inUse = 0;
    auto want = [this](char letter) { return annexes_.find(letter) != std::string::npos; };
    if (want('F')) {
        av_opt_set_int(c->priv_data, "obmc", 1, 0);
        c->flags |= AV_CODEC_FLAG_4MV;
        inUse |= drLetterBit('F');
    }
    if (plus) {
        if (want('D')) {
            av_opt_set_int(c->priv_data, "umv", 1, 0);
            inUse |= drLetterBit('D');
        }
        if (want('I')) {
            c->flags |= AV_CODEC_FLAG_AC_PRED;
            inUse |= drLetterBit('I') | drLetterBit('T');
        }
        if (want('J')) {
            c->flags |= AV_CODEC_FLAG_LOOP_FILTER;
            inUse |= drLetterBit('J');
        }
        if (want('K')) {
            av_opt_set_int(c->priv_data, "structured_slices", 1, 0);
            inUse |= drLetterBit('K');
        }
        if (want('S')) {
            av_opt_set_int(c->priv_data, "aiv", 1, 0);
            inUse |= drLetterBit('S');
        }
    }
    if (rtpMode_ != 0) {
        // The payload header takes 2 bytes in RFC 4629 and 4 in RFC 2190's mode A. With a payload
        // limit of 1300 the coder aims at 1298 or 1296 bytes.
        const int header = rtpMode_ == kRtpModeRfc2429 ? 2 : 4;
        av_opt_set_int(c->priv_data, "ps", maxPayload_ - header, 0);
        // Asks for the macroblock data that lets RFC 2190 packets begin inside a group of blocks.
        // Those carry an 8-byte header, hence the larger allowance.
        if (!plus) av_opt_set_int(c->priv_data, "mb_info", maxPayload_ - 8, 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return false;
    }
    impl_->context = c;
    impl_->plus = plus;
    impl_->inUse = inUse;
    impl_->frame = av_frame_alloc();
    impl_->packet = av_packet_alloc();
    if (impl_->frame == nullptr || impl_->packet == nullptr) return false;
    impl_->frame->format = AV_PIX_FMT_YUV420P;
    impl_->frame->width = width_;
    impl_->frame->height = height_;
    if (av_frame_get_buffer(impl_->frame, 0) < 0) return false;
    // The old coder's debt is dropped. lastPts_ and firstTimeMs_ are left alone, so timestamps go
    // on rising across a reopen.
    bucketBits_ = 0.0;
    return true;
}

int H263Encoder::Loop(int frames) {
    // Cleared on entry, so EndLoop affects a loop that is already running.
    endLoop_ = false;
    int coded = 0;
    while ((frames < 0 || coded < frames) && !endLoop_) {
        if (pendingWidth_.load() > 0) {
            width_ = pendingWidth_.exchange(0);
            height_ = pendingHeight_.exchange(0);
            reopen_ = true;
        }
        // The exchange stands first so that the flag is cleared even when there is no context; the
        // other way round, the coder would be opened again one picture later.
        if (reopen_.exchange(false) || impl_->context == nullptr) {
            if (!open()) return coded;
        }
        AVCodecContext* c = impl_->context;
        // The rate control budgets each picture at 29.97 / k per second.
        const int target = targetSkip_.load();
        c->ticks_per_frame = target;
        int skip = target;
        const int bps = bitrate_.load();
        // Nothing has been sent before the first picture, so there is nothing to drain yet.
        if (bps > 0 && lastPts_ >= 0) {
            const double perTick = bps * kDrMsPerTick / 1000.0;
            const double limit = bps * 0.5;
            // Drains what the line carries during the target interval. At 64000 bit/s a tick is
            // worth about 2135 bits, so a target of 3 drains about 6406.
            bucketBits_ -= perTick * target;
            if (bucketBits_ < 0) bucketBits_ = 0;
            if (bucketBits_ > limit) {
                // Enough extra ticks to bring the bucket back under half a second of bits. At
                // 64000 bit/s, 40000 bits are 8000 over the limit, so 4 ticks are added and a
                // target of 3 becomes 7.
                const int extra = static_cast<int>(std::ceil((bucketBits_ - limit) / perTick));
                // The maximum frame skip caps the extra ticks but cannot pull the skip below the
                // target.
                skip = std::min(maxFrameSkip_ > target ? maxFrameSkip_ : target, target + extra);
                bucketBits_ -= perTick * (skip - target);
                if (bucketBits_ < 0) bucketBits_ = 0;
            }
        }
        lastSkip_ = skip;
        // libavcodec may still hold a reference to the last picture's buffer. Making the frame
        // writable can swap that buffer, so it has to come before the plane pointers are taken.
        if (grabber_ == nullptr || av_frame_make_writable(impl_->frame) < 0) break;
        H263KitFrame kf;
        for (int p = 0; p < 3; ++p) {
            kf.planes[p] = impl_->frame->data[p];
            kf.pitches[p] = impl_->frame->linesize[p];
        }
        kf.width = width_;
        kf.height = height_;
        if (!grabber_(grabberUser_, kf, skip)) break;
        if (firstTimeMs_ < 0) firstTimeMs_ = kf.timeMs;
        // Times are measured from the first grabbed frame and rounded to ticks: 100.1 ms later is
        // tick 3.
        int64_t pts = std::llround((kf.timeMs - firstTimeMs_) / kDrMsPerTick);
        // libavcodec wants rising timestamps, so a second frame that also lands on tick 3 gets 4.
        if (pts <= lastPts_) pts = lastPts_ + 1;
        lastPts_ = pts;
        AVFrame* f = impl_->frame;
        f->pts = pts;
        const bool intra = forceIntra_.exchange(false);
        f->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (bps <= 0) {
            // A picture that gop_size alone turns intra goes through with the inter value, since
            // just forced ones are known here. An unset inter value falls back to the intra one,
            // then to 11.
            int q = intra ? intraQuant_.load() : interQuant_.load();
            if (q <= 0) q = intraQuant_.load() > 0 ? intraQuant_.load() : 11;
            f->quality = (q > 31 ? 31 : q) * FF_QP2LAMBDA;
        }
        if (avcodec_send_frame(c, f) < 0) break;
        // With B-frames switched off no picture is held back for reordering, so the packets belong
        // to the frame just sent and can carry its pts.
        while (avcodec_receive_packet(c, impl_->packet) == 0) {
            size_t infoSize = 0;
            const uint8_t* info =
                av_packet_get_side_data(impl_->packet, AV_PKT_DATA_H263_MB_INFO, &infoSize);
            lastIntra_ = (impl_->packet->flags & AV_PKT_FLAG_KEY) != 0;
            // The real coded size goes in here; the next pass drains it and decides whether to
            // skip longer.
            bucketBits_ += impl_->packet->size * 8.0;
            emit(impl_->packet->data, impl_->packet->size, info, static_cast<int>(infoSize), pts);
            av_packet_unref(impl_->packet);
        }
        ++coded;
    }
    return coded;
}

void H263Encoder::emit(const uint8_t* data, int size, const uint8_t* mbInfo, int mbInfoSize,
                       int64_t pts) {
    if (size <= 0) return;
    // A copy, because the temporal reference is patched into it and the packet's data belongs to
    // libavcodec.
    std::vector<uint8_t> picture(data, data + size);
    // TR counts picture-clock ticks (bits 22-29, after the 22-bit start code).
    if (isH263PictureStart(picture.data(), picture.size()) && picture.size() > 4) {
        // The field holds the tick count modulo 256. For 200, the low two bits of byte 2 become 3
        // and the top six of byte 3 become 8; the masks keep the start code and the bits after the
        // field.
        const unsigned tr = static_cast<unsigned>(pts) & 0xFF;
        picture[2] = static_cast<uint8_t>((picture[2] & 0xFC) | (tr >> 6));
        picture[3] = static_cast<uint8_t>((picture[3] & 0x03) | ((tr & 0x3F) << 2));
    }
    if (rtpMode_ == 0) {
        if (writerFn_ != nullptr)
            writerFn_(writerUser_, picture.data(), static_cast<int>(picture.size()));
        return;
    }
    std::vector<std::vector<uint8_t>> payloads;
    if (rtpMode_ == kRtpModeRfc2429) {
        payloads =
            packetizeRfc4629(picture.data(), picture.size(), static_cast<size_t>(maxPayload_));
    } else {
        payloads = packetizeRfc2190(
            picture.data(), picture.size(),
            parseH263MbInfo(mbInfo, static_cast<size_t>(mbInfoSize > 0 ? mbInfoSize : 0)),
            static_cast<size_t>(maxPayload_));
    }
    // Multiplied in 64 bits and then cut to 32, so the timestamp wraps as RTP expects. Tick 30
    // gives 90090, and all packets of a picture share the value.
    const uint32_t timestamp = static_cast<uint32_t>(pts * kDrRtpTicksPerPicture);
    for (size_t i = 0; i < payloads.size(); ++i) {
        // One buffer serves all packets, so a receiver that keeps the bytes after its callback
        // returns must copy them.
        std::vector<uint8_t>& out = impl_->rtp;
        out.resize(kRtpHeaderBytes + payloads[i].size());
        // The marker bit goes on the picture's last packet. The 16-bit sequence number runs on
        // across pictures and reopens, and wraps from 65535 to 0.
        writeRtpHeader(out.data(), payloadType_, i + 1 == payloads.size(), sequence_++, timestamp,
                       0);
        std::memcpy(out.data() + kRtpHeaderBytes, payloads[i].data(), payloads[i].size());
        packetFn_(packetUser_, out.data(), static_cast<int>(out.size()));
    }
}

}  // namespace dr
