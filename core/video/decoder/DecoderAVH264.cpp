/*
 * Turns a stream of H.264 units into I420 pictures by feeding libavcodec one unit per packet until
 * a picture comes out. decode drives it all: it reads a unit from the parser, filters it by type,
 * sends it with sendPacket and, once a frame is pending, copies it out with deliverPicture. The
 * library state lives between start and stop, while the parser is made once and outlives restarts,
 * so its parameter sets stay at hand. Trouble is mostly handled by setting restartNeeded_, which
 * makes the next decode rebuild the library before it reads anything. decode and the destructor
 * hold lock_ around start, stop and the other private methods, which do not take it themselves.
 */
#include "video/decoder/DecoderAVH264.h"

#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "base/logging/UniLogger.h"
#include "base/object/UniErrorCode.h"
#include "base/stream/Reader.h"
#include "base/thread/UniMutex.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h264/ParserByteStreamH264.h"

namespace {

// Limits the unit as read. The packet is larger by the padding, which leaves room for the start
// code and the zero bytes that decode adds.
constexpr int kAvUnitBufferSize = 1048576;
constexpr int kAvMaxUnitsWithoutPicture = 100;
constexpr int kAvMaxBytesWithoutPicture = 1048577;
// The consumer's buffer holds one I420 frame of 3840 x 2176.
constexpr int kAvMaxPictureBytes = 3840 * 2176 * 3 / 2;
constexpr int kAvSliceThreads = 2;
constexpr int kAvNalIdr = 5;
constexpr int kAvNalSei = 6;
constexpr int kAvNalSps = 7;
constexpr int kAvNalPps = 8;

// Set when the library reports a broken stream inside one decode call;
// per thread, so that decoders on other threads do not see it.
thread_local int tlsAvAbortError = 0;

// Swallows the library's own log lines; what goes wrong is reported through logger_ instead.
void avDiscardLog(void*, int, const char*, va_list) {}

int avLevelFor(int loggerLevel) {
    switch (loggerLevel) {
        case UniLogger::LEVEL_FATAL:
            return AV_LOG_FATAL;
        case UniLogger::LEVEL_ERROR:
            return AV_LOG_ERROR;
        case UniLogger::LEVEL_WARN:
            return AV_LOG_WARNING;
        case UniLogger::LEVEL_INFO:
            return AV_LOG_INFO;
        case UniLogger::LEVEL_DEBUG:
            return AV_LOG_DEBUG;
        default:
            return AV_LOG_QUIET;
    }
}

}  // namespace

// Owns the library state, the parser and the lock of one DecoderAVH264.
class DecoderAVH264_Logic {
public:
    // The reader is held from construction: the parser that reads it is made
    // only at the first frame request.
    DecoderAVH264_Logic(UniLogger* logger, Reader* reader) : logger_(logger), reader_(reader) {
        logger_->debug("Entering DecoderAVH264_Logic");
        logger_->info("%p: Created decoder logic.", static_cast<void*>(this));
        logger_->debug("Leaving  DecoderAVH264_Logic");
    }

    // The parser was given the bare reader pointer, so it has to go before the reference to the
    // reader is dropped.
    ~DecoderAVH264_Logic() {
        logger_->debug("Entering ~DecoderAVH264_Logic");
        std::lock_guard<UniMutex> guard(lock_);
        stop();
        parser_.reset();
        reader_.reset();
        pixelAspectRatio_ = -1.0;
        logger_->debug("Leaving  ~DecoderAVH264_Logic");
    }

    int decode(uint8_t* buffer, int pixelFormat);

    int width() {
        std::lock_guard<UniMutex> guard(lock_);
        // Rounded up to a multiple of 8 because deliverPicture writes rows of that length: a
        // picture 854 wide reports 856. The height is not rounded. Before the first picture, and
        // after a stop, the answer is -1.
        return pictureWidth_ > 0 ? (pictureWidth_ + 7) & ~7 : -1;
    }
    int height() {
        std::lock_guard<UniMutex> guard(lock_);
        return pictureHeight_ > 0 ? pictureHeight_ : -1;
    }
    int lastFrameType() const {
        // Goes by the last unit read, not the last picture delivered: any unit after an IDR slice,
        // even a skipped one, turns the answer back to P or none.
        if (lastUnitWasIdr_) return CodecVideo::FRAME_TYPE_I;
        return pictureAvailable_ ? CodecVideo::FRAME_TYPE_P : CodecVideo::FRAME_TYPE_NONE;
    }
    double aspectRatio() {
        std::lock_guard<UniMutex> guard(lock_);
        return pixelAspectRatio_;
    }
    // Hands out the live buffer, which the next SEI unit clears and refills, so the caller has to
    // use the bytes before asking for another frame.
    TUniVector<unsigned char>& sei() { return seiData_; }

private:
    bool start();
    void stop();
    // stop, start: -7 when the library is ready again, -9 when not.
    int restart() {
        stop();
        return start() ? NF_CODEC_ERROR : NF_CODEC_NOT_AVAILABLE;
    }
    void writeBlackFrame(uint8_t* buffer, int w, int h);
    int deliverPicture(uint8_t* buffer, int pixelFormat);
    // Sends one packet; the abort flag tells whether the library found the stream broken.
    void sendPacket(int size, bool key);

    UniLogger* logger_;
    UniRef<Reader> reader_;
    std::unique_ptr<ParserByteStreamH264> parser_;
    UniMutex lock_;
    AVCodecContext* context_ = nullptr;
    const AVCodec* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVDictionary* options_ = nullptr;
    // Belongs to the library state: stop frees it and start allocates a new one, so pointers into
    // it do not survive a restart.
    uint8_t* unitBuffer_ = nullptr;
    double pixelAspectRatio_ = 1.0;
    // Both counters restart at zero with each picture, even a refused one, and with each start.
    int unitsSincePicture_ = 0;
    int bytesSincePicture_ = 0;
    int picturesDecoded_ = 0;
    bool lastUnitWasIdr_ = false;
    // True from the beginning, so the first decode call starts the library and answers
    // NF_CODEC_ERROR without reading a unit.
    bool restartNeeded_ = true;
    bool pictureAvailable_ = false;
    // True while frame_ holds a picture nobody has taken yet; whoever clears it also releases the
    // frame.
    bool framePending_ = false;
    // Size of the last accepted picture, for width, height and the black frame. The stored values
    // below come from the last SPS instead and serve only to notice a change.
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    int storedWidth_ = 0;
    int storedHeight_ = 0;
    int storedProfileLevel_ = 0;
    TUniVector<unsigned char> seiData_{32};
};

// Expects stop to have run, since the pointers are overwritten without being freed. On failure it
// returns at once and leaves what it already got for stop to release.
bool DecoderAVH264_Logic::start() {
    restartNeeded_ = false;
    logger_->info("%p: Starting decoder.", static_cast<void*>(this));
    // The callback and the level are settings of the whole process, so each decoder that starts
    // replaces them for every other user of the library.
    av_log_set_callback(avDiscardLog);
    av_log_set_level(avLevelFor(logger_->getLevel()));
    unitBuffer_ = static_cast<uint8_t*>(av_malloc(kAvUnitBufferSize));
    unitsSincePicture_ = 0;
    bytesSincePicture_ = 0;
    if (unitBuffer_ == nullptr) return false;
    codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec_ == nullptr) {
        logger_->error("%p: Cannot find H.264 decoder.", static_cast<void*>(this));
        return false;
    }
    context_ = avcodec_alloc_context3(codec_);
    if (context_ == nullptr) {
        logger_->error("%p: Cannot allocate decoder context.", static_cast<void*>(this));
        return false;
    }
    context_->codec_type = AVMEDIA_TYPE_VIDEO;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->time_base = AVRational{1, 30};
    context_->bit_rate = 2048000;
    context_->bit_rate_tolerance = 2048000;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Units come one at a time. No "fast" flag: with slice threads it
    // deblocks every slice on its own, which leaves seams at slice borders.
    context_->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    context_->workaround_bugs = FF_BUG_AUTODETECT;
    context_->strict_std_compliance = FF_COMPLIANCE_NORMAL;
    context_->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    // Two slice threads (the caller's and one worker), not one per
    // processor: the units come one at a time, so each call has a single
    // slice to work on and more threads never work side by side; left to
    // the library (0) every decoder starts a thread per processor, each with
    // its own slice context and allocator pool, which a call pays for in
    // memory and in wake-ups competing with its audio. Not one either: fed
    // unit by unit, the library finishes a picture at its last slice only on
    // its slice-threaded path; single-threaded it hands back few pictures,
    // each flagged as concealed.
    context_->thread_count = kAvSliceThreads;
    context_->skip_top = 0;
    context_->skip_bottom = 0;
    context_->skip_loop_filter = AVDISCARD_NONE;
    context_->skip_idct = AVDISCARD_NONE;
    context_->skip_frame = AVDISCARD_NONE;
    frame_ = av_frame_alloc();
    if (frame_ == nullptr) {
        logger_->error("%p: Cannot allocate frame.", static_cast<void*>(this));
        return false;
    }
    // From here no frame of the previous library instance counts, and the last frame type is none
    // until a picture is delivered.
    pictureAvailable_ = false;
    framePending_ = false;
    av_dict_set(&options_, "b", "2.0M", 0);
    // avcodec_open2 takes out the options it knows and leaves the rest in options_, so the
    // dictionary still has to be freed in stop.
    const int r = avcodec_open2(context_, codec_, &options_);
    if (r < 0) {
        logger_->error("%p: Cannot open decoder context (%d).", static_cast<void*>(this), r);
        return false;
    }
    packet_ = av_packet_alloc();
    // One packet serves every unit: decode writes into its data and sendPacket sets the size, so
    // it is allocated once for the largest unit.
    if (packet_ == nullptr ||
        av_new_packet(packet_, kAvUnitBufferSize + AV_INPUT_BUFFER_PADDING_SIZE) < 0) {
        return false;
    }
    lastUnitWasIdr_ = false;
    picturesDecoded_ = 0;
    // Zero means no SPS seen since this start, which keeps the first one from being taken for a
    // change of size.
    storedWidth_ = storedHeight_ = storedProfileLevel_ = 0;
    pictureWidth_ = pictureHeight_ = 0;
    pixelAspectRatio_ = -1.0;
    return true;
}

void DecoderAVH264_Logic::stop() {
    pixelAspectRatio_ = 1.0;
    restartNeeded_ = true;
    logger_->info("%p: Stopping decoder.", static_cast<void*>(this));
    // Flushing and draining need an open codec; after a start that failed earlier, control goes
    // straight to the frees.
    if (context_ != nullptr && frame_ != nullptr && packet_ != nullptr &&
        avcodec_is_open(context_)) {
        avcodec_flush_buffers(context_);
        // Drain: an empty packet, then the pictures still held are dropped.
        if (avcodec_send_packet(context_, nullptr) >= 0) {
            while (avcodec_receive_frame(context_, frame_) >= 0) av_frame_unref(frame_);
        }
    }
    // The frees accept null and, except for av_free, reset the pointer themselves. That lets stop
    // run after a partial start or twice in a row.
    av_dict_free(&options_);
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    av_free(unitBuffer_);
    unitBuffer_ = nullptr;
    framePending_ = false;
    pictureWidth_ = pictureHeight_ = 0;
}

// Luma 0 with chroma 128 gives black. Rows use the same rounded width as a real picture, so 854 x
// 480 fills 856 * 480 = 410880 bytes of luma and 205440 of chroma. A size that would not fit the
// consumer's buffer leaves it untouched.
void DecoderAVH264_Logic::writeBlackFrame(uint8_t* buffer, int w, int h) {
    if (buffer == nullptr || w < 1 || h < 1) return;
    const int64_t n = static_cast<int64_t>((w + 7) & ~7) * h;
    if (n + n / 2 > kAvMaxPictureBytes) return;
    std::memset(buffer, 0, static_cast<size_t>(n));
    std::memset(buffer + n, 128, static_cast<size_t>(n / 2));
}

void DecoderAVH264_Logic::sendPacket(int size, bool key) {
    packet_->size = size;
    packet_->flags = key ? AV_PKT_FLAG_KEY : 0;
    packet_->pts = AV_NOPTS_VALUE;
    packet_->dts = AV_NOPTS_VALUE;
    packet_->pos = -1;
    const int r = avcodec_send_packet(context_, packet_);
    if (r == AVERROR_INVALIDDATA)
        tlsAvAbortError = r;
    else if (r < 0 && r != AVERROR(EAGAIN))
        logger_->warn("%p: Could not decompress frame.", static_cast<void*>(this));
    // Asked once per unit. EAGAIN is the usual answer while a picture still lacks slices, so it is
    // no error.
    const int got = avcodec_receive_frame(context_, frame_);
    if (got >= 0) {
        // A picture the library had to patch up counts as a broken stream. It is still marked
        // pending, so that decode knows there is a frame to release.
        if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0) {
            tlsAvAbortError = AVERROR_INVALIDDATA;
        }
        framePending_ = true;
    } else if (got != AVERROR(EAGAIN) && got != AVERROR_EOF) {
        tlsAvAbortError = got;
    }
}

int DecoderAVH264_Logic::deliverPicture(uint8_t* buffer, int pixelFormat) {
    framePending_ = false;
    pictureAvailable_ = true;
    unitsSincePicture_ = 0;
    bytesSincePicture_ = 0;
    const int w = frame_->width;
    const int h = frame_->height;
    const int w8 = (w + 7) & ~7;
    // A picture larger than the consumer's buffer is refused, never written.
    if (w < 1 || h < 1 || static_cast<int64_t>(w8) * h * 3 / 2 > kAvMaxPictureBytes ||
        frame_->format != AV_PIX_FMT_YUV420P) {
        logger_->error(
            "%p: Refusing a %dx%d picture (format %d): larger than the frame buffer or not 4:2:0.",
            static_cast<void*>(this), w, h, frame_->format);
        // The library is rebuilt at the next call, and pictureWidth_ and pictureHeight_ keep the
        // values of the last accepted picture until then.
        av_frame_unref(frame_);
        restartNeeded_ = true;
        return NF_CODEC_ERROR;
    }
    // Set before the format check, so that width and height are right even for the black frame
    // left when the format is refused.
    pictureWidth_ = w;
    pictureHeight_ = h;
    if (pixelFormat != PIXEL_FORMAT_I420) {
        writeBlackFrame(buffer, w, h);
        av_frame_unref(frame_);
        return NF_UNSUPPORTED_FORMAT;
    }
    struct PlaneCopy {
        uint8_t* dst;
        int width;
        int rows;
        int plane;
    };
    const int64_t n = static_cast<int64_t>(w8) * h;
    // For 854 x 480 the rows are 856 long: Y takes 410880 bytes, U starts at 410880, V at 513600,
    // and the frame ends at 616320.
    const PlaneCopy planes[3] = {
        {buffer, w8, h, 0}, {buffer + n, w8 / 2, h / 2, 1}, {buffer + n + n / 4, w8 / 2, h / 2, 2}};
    for (const PlaneCopy& p : planes) {
        const int lineSize = frame_->linesize[p.plane];
        // A plane without data or with no positive row length is filled with 128 rather than read.
        if (lineSize <= 0 || frame_->data[p.plane] == nullptr) {
            std::memset(p.dst, 128, static_cast<size_t>(p.width) * p.rows);
            continue;
        }
        // The library's rows may be longer or shorter than the output's. Longer ones are cut,
        // shorter ones are filled up with 128.
        const int copy = p.width < lineSize ? p.width : lineSize;
        for (int row = 0; row < p.rows; ++row) {
            uint8_t* out = p.dst + static_cast<int64_t>(row) * p.width;
            std::memcpy(out, frame_->data[p.plane] + static_cast<int64_t>(row) * lineSize,
                        static_cast<size_t>(copy));
            if (copy < p.width) std::memset(out + copy, 128, static_cast<size_t>(p.width - copy));
        }
    }
    // Columns between the picture's width and the rounded row width hold 128.
    if (w8 > w) {
        // Has to follow the copy, which may have carried the library's row padding into these luma
        // columns; at width 854 they are columns 854 and 855.
        for (int row = 0; row < h; ++row)
            std::memset(buffer + static_cast<int64_t>(row) * w8 + w, 128,
                        static_cast<size_t>(w8 - w));
    }
    av_frame_unref(frame_);
    ++picturesDecoded_;
    return NF_SUCCESS;
}

int DecoderAVH264_Logic::decode(uint8_t* buffer, int pixelFormat) {
    std::lock_guard<UniMutex> guard(lock_);
    if (restartNeeded_) {
        if (!parser_) parser_.reset(new ParserByteStreamH264(reader_.get()));
        return restart();
    }
    // Checked after the restart, so a call without a buffer can still start the library, but it
    // never consumes a unit.
    if (buffer == nullptr) return NF_SUCCESS;
    // A picture the last call left in the library comes first.
    if (framePending_) return deliverPicture(buffer, pixelFormat);
    for (;;) {
        const int r = parser_->readNalUnit(unitBuffer_, kAvUnitBufferSize, false);
        if (r == 0) return NF_NOT_YET_AVAILABLE;
        if (r < 0) {
            // Must come before restart, because stop sets the picture size to zero.
            if (pictureWidth_ > 0) writeBlackFrame(buffer, pictureWidth_, pictureHeight_);
            // The NF_CODEC_ERROR of a successful restart is replaced by the reason the read
            // failed; only a library that will not start takes precedence.
            const int started = restart();
            if (started == NF_CODEC_NOT_AVAILABLE) return NF_CODEC_NOT_AVAILABLE;
            if (r == END_OF_FILE) return NF_END_OF_STREAM;
            if (r == OUT_OF_MEMORY) return NF_OUT_OF_MEM_ERROR;
            return NF_GENERIC_ERROR;
        }
        // Accepts units with or without the four-byte start code, so nal points at the header byte
        // in both cases.
        int skip = 0;
        if (r >= 4 && unitBuffer_[0] == 0 && unitBuffer_[1] == 0 && unitBuffer_[2] == 0 &&
            unitBuffer_[3] == 1)
            skip = 4;
        const uint8_t* nal = unitBuffer_ + skip;  // moves with a restart below
        const int nalLength = r - skip;
        if (nalLength < 1) continue;
        // The low five bits of the header hold the unit type: 0x67 gives 7, an SPS, and 0x65 gives
        // 5, an IDR slice.
        const int type = nal[0] & 0x1F;
        lastUnitWasIdr_ = type == kAvNalIdr;
        // An SEI unit ends the call without a picture and is not sent to the library. Its bytes
        // are kept from behind the header on.
        if (type == kAvNalSei) {
            seiData_.clear();
            for (int i = 1; i < nalLength; ++i) seiData_.add(nal[i]);
            return NF_SUCCESS_SEI;
        }
        const bool slice = type == 1 || type == kAvNalIdr;
        // Type 1 is a slice of a non-IDR picture. Parameter sets pass only when the parser holds
        // one of that kind; skipped units do not count towards the limits below.
        if (!slice && !(type == kAvNalSps && parser_->hasSps()) &&
            !(type == kAvNalPps && parser_->hasPps())) {
            logger_->debug("%p: Skipping NALU type=%d.", static_cast<void*>(this), type);
            continue;
        }
        // The longest unit let through is 1048568 bytes. With the start code that makes 1048572,
        // which fits the packet together with its padding.
        if (nalLength + 8 > kAvUnitBufferSize) {
            logger_->error("%p: NALU size too big.", static_cast<void*>(this));
            continue;
        }
        bool restartedOnSps = false;
        if (type == kAvNalSps) {
            const H264RBSP_SPS* sps = parser_->getSps();
            const int w = ParserByteStreamH264::getFrameWidth(sps, false);
            const int h = ParserByteStreamH264::getFrameHeight(sps, false);
            logger_->info("%p: Image size changed to %dx%d", static_cast<void*>(this), w, h);
            pixelAspectRatio_ = pixelAspectRatioForSps(sps);
            // Packs the three bytes after the header, profile, constraint flags and level, into
            // one number: 0x42, 0xC0, 0x1E become 0x42C01E. A change of level alone is therefore
            // enough for a restart.
            const int profileLevel = nalLength >= 4 ? (nal[1] << 16) | (nal[2] << 8) | nal[3] : 0;
            if (storedWidth_ > 0 && storedHeight_ > 0 &&
                (w != storedWidth_ || h != storedHeight_ || profileLevel != storedProfileLevel_)) {
                // The unit buffer goes with the library: keep the SPS.
                const std::vector<uint8_t> spsUnit(nal, nal + nalLength);
                stop();
                if (!start()) return NF_CODEC_NOT_AVAILABLE;
                // The saved copy has no start code, so nal now points at the very start of the new
                // buffer.
                std::memcpy(unitBuffer_, spsUnit.data(), spsUnit.size());
                nal = unitBuffer_;
                // start has reset the ratio to -1, so it is worked out again from the SPS the
                // parser still holds.
                pixelAspectRatio_ = pixelAspectRatioForSps(parser_->getSps());
                // This call answers -7, but the new library gets the SPS that
                // caused the restart: the pictures after it need it.
                restartedOnSps = true;
            }
            // Stored after the restart, because start sets these three to zero; stored earlier,
            // they would be lost and the next change would go unnoticed.
            storedWidth_ = w;
            storedHeight_ = h;
            storedProfileLevel_ = profileLevel;
        }
        uint8_t* data = packet_->data;
        data[0] = data[1] = data[2] = 0;
        data[3] = 1;
        std::memcpy(data + 4, nal, static_cast<size_t>(nalLength));
        const int size = nalLength + 4;
        // libavcodec may read past the end of its input and requires this many zero bytes there.
        // The packet is reused, so leftovers of a longer unit would otherwise follow.
        std::memset(data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        if (size < 4) continue;
        // The flag is shared by all decoders running on this thread, so an earlier result must not
        // be taken for this unit's.
        tlsAvAbortError = 0;
        // After 100 units without a picture the next one triggers the restart here and is not sent
        // itself.
        if (unitsSincePicture_ >= kAvMaxUnitsWithoutPicture) return restart();
        ++unitsSincePicture_;
        bytesSincePicture_ += size;
        sendPacket(size, type == kAvNalIdr);
        if (restartedOnSps && tlsAvAbortError == 0 && !framePending_) return NF_CODEC_ERROR;
        if (tlsAvAbortError != 0) {
            logger_->error("%p: Abort error %d decompressing frame.", static_cast<void*>(this),
                           tlsAvAbortError);
            // The damaged picture is dropped, not delivered, and the next call rebuilds the
            // library.
            if (framePending_) av_frame_unref(frame_);
            framePending_ = false;
            restartNeeded_ = true;
            return NF_CODEC_ERROR;
        }
        if (!framePending_) {
            // The count includes the four start code bytes of each unit and is looked at only when
            // the unit gave no picture, so a large unit that completes one is fine.
            if (bytesSincePicture_ >= kAvMaxBytesWithoutPicture) {
                logger_->error("%p: Too many bytes without frame. Heuristics resetting decoder.",
                               static_cast<void*>(this));
                restartNeeded_ = true;
                return NF_CODEC_ERROR;
            }
            continue;
        }
        return deliverPicture(buffer, pixelFormat);
    }
}

DecoderAVH264::DecoderAVH264(Reader* reader, int unused)
    : logic_(new DecoderAVH264_Logic(getLogger(), reader)) {
    (void)unused;
}

// Defined here and not in the header because unique_ptr needs the full DecoderAVH264_Logic type to
// delete it.
DecoderAVH264::~DecoderAVH264() = default;

int DecoderAVH264::getLastFrameType() {
    return logic_->lastFrameType();
}

TUniVector<unsigned char>& DecoderAVH264::getSEIData() {
    return logic_->sei();
}

double DecoderAVH264::getPixelAspectRatio() {
    return logic_->aspectRatio();
}

int DecoderAVH264::getFrame(uint8_t* buffer, int pixelFormat) {
    errorFlags = 0;
    return logic_->decode(buffer, pixelFormat);
}

int DecoderAVH264::getSupportedPixelFormats() {
    return PIXEL_FORMAT_I420;
}

int DecoderAVH264::getWidth() {
    return logic_->width();
}

int DecoderAVH264::getHeight() {
    return logic_->height();
}
