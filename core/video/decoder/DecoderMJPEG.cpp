/*
 * Turns JPEG pictures from a camera into tightly packed I420. DecoderMJPEG puts the compressed
 * bytes into a memory reader; DecoderMJPEGIPP reads them back, has MjpegKitDecoder decode them
 * with libavcodec, and repacks the planes into a scratch buffer that is then copied to image_. One
 * lock covers decode and reset, and the image has its own for the final copy. The decoder is kept
 * from picture to picture and dropped when the resolution changes or reset is called.
 */
#include "video/decoder/DecoderMJPEG.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "base/logging/UniLogger.h"
#include "base/stream/ReaderMem.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

constexpr int kJpegMaxWidth = 3840;
constexpr int kJpegMaxHeight = 2176;
// 3840 * 2176 * 3 / 2 = 12533760 bytes: a full luma plane and two chroma planes of a quarter each.
const int kJpegMaxFrameBytes = kJpegMaxWidth * kJpegMaxHeight * 3 / 2;

// The library's own messages about broken camera frames are not ours to
// print; decode failures are logged by the camera front.
void jpegDiscardLog(void*, int, const char*, va_list) {}

}  // namespace

// libavcodec's mjpeg decoder, one picture per call.
class MjpegKitDecoder {
public:
    // Each early return leaves ok_ false, and the pointers are then either null or owned, so the
    // destructor can free them in any state.
    MjpegKitDecoder() {
        // The callback belongs to the whole process, so this also silences libav messages from
        // other users of the library.
        av_log_set_callback(jpegDiscardLog);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (codec == nullptr) return;
        context_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return;
        // One thread avoids the delay of frame threading: the picture can be fetched right after
        // its packet was sent.
        context_->thread_count = 1;
        ok_ = avcodec_open2(context_, codec, nullptr) >= 0;
    }
    ~MjpegKitDecoder() {
        // These calls accept a pointer to null, which covers a constructor that stopped early.
        avcodec_free_context(&context_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }
    bool ok() const { return ok_; }

    // 0 with the picture in frame(); a negative library code otherwise.
    int decode(uint8_t* data, int size) {
        // Releases the previous picture, so what frame() shows is valid until the next decode.
        av_frame_unref(frame_);
        packet_->data = data;
        packet_->size = size;
        int r = avcodec_send_packet(context_, packet_);
        // The packet merely borrows the caller's bytes; clearing it leaves no pointer to them
        // behind, whether or not sending worked.
        packet_->data = nullptr;
        packet_->size = 0;
        if (r < 0) return r;
        r = avcodec_receive_frame(context_, frame_);
        if (r < 0) return r;
        // libavcodec can return a damaged picture as a success. It is turned into an error here so
        // that broken frames are not shown.
        if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0)
            return AVERROR_INVALIDDATA;
        return 0;
    }
    const AVFrame* frame() const { return frame_; }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool ok_ = false;
};

namespace {

// Chroma subsampling of the decoder's planar outputs: horizontal and vertical
// shift; false for formats that are not planar 8-bit YUV or gray.
bool jpegChromaShift(int format, int* sx, int* sy, bool* gray) {
    *gray = false;
    // The J formats differ from the plain ones in value range, not in layout, so they share a
    // case. A shift of 1 means the chroma plane is already halved in that direction.
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV420P:
            *sx = 1;
            *sy = 1;
            return true;
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV422P:
            *sx = 1;
            *sy = 0;
            return true;
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUV444P:
            *sx = 0;
            *sy = 0;
            return true;
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUV440P:
            *sx = 0;
            *sy = 1;
            return true;
        // Gray has no chroma planes; the flag tells the caller to fill them instead of reading
        // data[1] and data[2].
        case AV_PIX_FMT_GRAY8:
            *sx = 1;
            *sy = 1;
            *gray = true;
            return true;
        default:
            return false;
    }
}

// One 4:2:0 chroma sample: the floor average of the samples it covers.
void jpegChromaTo420(const uint8_t* src, int lineSize, int sx, int sy, uint8_t* dst, int cw,
                     int ch) {
    // cw and ch are half the picture size rounded down, so the second column or row of a pair
    // stays inside the source plane even when a side is odd.
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            // A direction that is already halved is read one to one; a full one is read in steps
            // of two.
            const int xs = sx ? x : 2 * x;
            const int ys = sy ? y : 2 * y;
            const uint8_t* p = src + static_cast<int64_t>(ys) * lineSize + xs;
            int sum;
            // Full 4:4:4 chroma averages a 2 x 2 block: 10, 11, 12 and 14 add up to 47, and 47 >>
            // 2 = 11. 4:2:2 averages two rows, 4:4:0 two columns, and 4:2:0 is copied.
            if (!sx && !sy)
                sum = (p[0] + p[1] + p[lineSize] + p[lineSize + 1]) >> 2;
            else if (!sx)
                sum = (p[0] + p[1]) >> 1;
            else if (!sy)
                sum = (p[0] + p[lineSize]) >> 1;
            else
                sum = p[0];
            dst[static_cast<int64_t>(y) * cw + x] = static_cast<uint8_t>(sum);
        }
    }
}

}  // namespace

DecoderMJPEGIPP::DecoderMJPEGIPP(Reader* reader)
    : DecoderVideo(CLASS_JPEG),
      reader_(reader),
      kit_(new MjpegKitDecoder),
      capacity_(kJpegMaxFrameBytes) {
    logger_->debug("Entering DecoderMJPEGIPP");
    // A failed setup is just logged here; getFrame then answers NF_CODEC_ERROR.
    if (!kit_->ok()) logger_->error("Failed to initialize MJPEG decoder");
    logger_->debug("Leaving  DecoderMJPEGIPP");
}

DecoderMJPEGIPP::~DecoderMJPEGIPP() {
    logger_->debug("Entering ~DecoderMJPEGIPP");
    kit_.reset();
    logger_->debug("Leaving  ~DecoderMJPEGIPP");
}

int DecoderMJPEGIPP::getSupportedPixelFormats() {
    return PIXEL_FORMAT_I420;
}

int DecoderMJPEGIPP::getFrame(uint8_t* buffer, int pixelFormat) {
    errorFlags = 0;
    if ((pixelFormat & getSupportedPixelFormats()) == 0 || pixelFormat != PIXEL_FORMAT_I420) {
        return NF_UNSUPPORTED_FORMAT;
    }
    if (buffer == nullptr) return NF_SUCCESS;
    if (reader_ == nullptr || !kit_->ok()) return NF_CODEC_ERROR;
    if (!input_) {
        // Allocated on first use and kept. libavcodec may read past the end of its input, so the
        // padding it demands is added to the size.
        input_.reset(new (std::nothrow) uint8_t[kInputBufferSize + AV_INPUT_BUFFER_PADDING_SIZE]);
        if (!input_) return NF_OUT_OF_MEM_ERROR;
    }
    // One read is taken as one whole picture, so the reader must deliver a complete JPEG per call.
    const int r = reader_->readBytes(input_.get(), kInputBufferSize);
    if (r < 0) return NF_END_OF_STREAM;
    if (r == 0) return NF_NOT_YET_AVAILABLE;
    // The padding is cleared right behind the r bytes received, not at the end of the buffer;
    // otherwise remains of a longer earlier picture would follow the data.
    std::memset(input_.get() + r, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (kit_->decode(input_.get(), r) != 0) return NF_CODEC_ERROR;
    const AVFrame* f = kit_->frame();
    int sx = 0, sy = 0;
    bool gray = false;
    if (!jpegChromaShift(f->format, &sx, &sy, &gray)) return NF_UNSUPPORTED_FORMAT;
    const int w = f->width;
    const int h = f->height;
    // Stored before the size check, so a picture refused below has already updated the size.
    width_ = w;
    height_ = h;
    const int size = computeFrameSize(PIXEL_FORMAT_I420, w, h);
    // A side below 2 would leave no chroma sample, and the upper limits keep the picture within
    // the caller's buffer, which must hold kJpegMaxFrameBytes.
    if (w < 2 || h < 2 || w > kJpegMaxWidth || h > kJpegMaxHeight || size > capacity_)
        return NF_CODEC_ERROR;
    const int64_t n = static_cast<int64_t>(w) * h;
    // linesize can be larger than the width, so rows are copied one at a time to close the gaps.
    for (int y = 0; y < h; ++y)
        std::memcpy(buffer + static_cast<int64_t>(y) * w,
                    f->data[0] + static_cast<int64_t>(y) * f->linesize[0], static_cast<size_t>(w));
    const int cw = w / 2;
    const int ch = h / 2;
    if (gray) {
        // 128 is neutral chroma, so a gray picture stays gray; n / 2 covers both planes.
        std::memset(buffer + n, 128, static_cast<size_t>(n / 2));
    } else {
        // U follows the luma and V lies n / 4 bytes further: for 4 x 4 pixels n is 16, U starts at
        // 16 and V at 20.
        jpegChromaTo420(f->data[1], f->linesize[1], sx, sy, buffer + n, cw, ch);
        jpegChromaTo420(f->data[2], f->linesize[2], sx, sy, buffer + n + n / 4, cw, ch);
    }
    return NF_SUCCESS;
}

DecoderMJPEG::DecoderMJPEG()
    : logger_(UniLogger::getLogger("Decoder.JPEG")),
      memoryReader_(UniRef<ReaderMem>::adopt(new ReaderMem())),
      image_(UniRef<UniImgBuffer>::adopt(new UniImgBuffer(1280, 720, PIXEL_FORMAT_I420))) {
    logger_->debug("Entering DecoderMJPEG");
    logger_->debug("Leaving  DecoderMJPEG");
}

DecoderMJPEG::~DecoderMJPEG() {
    logger_->debug("Entering ~DecoderMJPEG");
    // The decoder goes first, as it reads from the memory reader.
    decoder_.reset();
    logger_->debug("Leaving  ~DecoderMJPEG");
}

// Drops the decoder and empties the reader; the next decode call builds a new decoder. The lock
// keeps this from happening in the middle of a picture.
void DecoderMJPEG::reset() {
    std::lock_guard<UniMutex> guard(lock_);
    decoder_.reset();
    memoryReader_->setData(nullptr, 0);
}

bool DecoderMJPEG::decode(const uint8_t* data, int size, int width, int height, int pixelFormat) {
    std::lock_guard<UniMutex> guard(lock_);
    if (pixelFormat != PIXEL_FORMAT_MJPG) logger_->info("Unsupported format, %d", pixelFormat);
    // The sizes are positive once a picture has been decoded, so a new decoder is not mistaken for
    // a change of resolution.
    if (decoder_ != nullptr && decoder_->getWidth() > 0 && decoder_->getHeight() > 0 &&
        (decoder_->getWidth() != width || decoder_->getHeight() != height)) {
        logger_->info("Changed resolution from %d x %d to %d x %d", decoder_->getWidth(),
                      decoder_->getHeight(), width, height);
        decoder_.reset();
        memoryReader_->setData(nullptr, 0);
    }
    if (data == nullptr || size <= 0) return false;
    // The decoder holds this same reader, so new data reaches it without rebuilding. It must be
    // set before getFrame reads.
    memoryReader_->setData(data, size);
    if (decoder_ == nullptr)
        decoder_ = UniRef<DecoderMJPEGIPP>::adopt(new DecoderMJPEGIPP(memoryReader_.get()));
    // The picture goes to a scratch frame first: its real size is known only
    // after decoding, and may differ from what the camera reported.
    if (!scratch_) {
        scratch_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kJpegMaxFrameBytes)]);
        if (!scratch_) return false;
    }
    const int r = decoder_->getFrame(scratch_.get(), PIXEL_FORMAT_I420);
    // The failed picture stayed in the scratch buffer, so image_ keeps the last good one.
    if (r != NF_SUCCESS) {
        logger_->warn("Error decoding camera stream, format: %s, error: %s",
                      pixelFormatName(image_->pixelFormat), nfResultName(r));
        return false;
    }
    const int realWidth = decoder_->getWidth();
    const int realHeight = decoder_->getHeight();
    if (realWidth != width || realHeight != height) {
        logger_->info("Camera reported %d x %d, the picture is %d x %d", width, height, realWidth,
                      realHeight);
    }
    // Must come before the copy, which takes its length from frameBytes. getFrame has refused
    // anything over 3840 x 2176, so the scratch buffer covers that length.
    if (!image_->resize(realWidth, realHeight)) return false;
    // Held just for the copy, so others that lock the image do not see half a picture and are not
    // kept waiting during decoding. It is taken while lock_ is held; taking the two in the
    // opposite order elsewhere could deadlock.
    std::lock_guard<UniImgBuffer> imageGuard(*image_);
    std::memcpy(image_->getData(), scratch_.get(), static_cast<size_t>(image_->frameBytes));
    return true;
}
