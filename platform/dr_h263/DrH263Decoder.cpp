/*
 * Turns an H.263 byte stream, pulled through a callback, into pictures lent from a fixed pool.
 * DecodeFrame gathers bytes up to the next picture start code, and decodeUnit reads the header
 * itself, passes the same bytes to libavcodec and moves the result into a pool frame. The caller
 * has to give frames back with Release, since an empty pool makes decoding answer kDecNoMemory.
 * The last valid header is kept and handed to the next header parse.
 */
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "platform/dr_h263/DrH263Codec.h"

namespace dr {

// A count below 1 still gives one frame. The vector is not resized afterwards, so pointers handed
// out by Acquire stay valid as long as the pool lives.
H263FramePool::H263FramePool(int count) : frames_(static_cast<size_t>(count > 0 ? count : 1)) {
    for (H263DecodedFrame& f : frames_) f.libraryFrame = av_frame_alloc();
}

H263FramePool::~H263FramePool() {
    for (H263DecodedFrame& f : frames_) {
        AVFrame* frame = static_cast<AVFrame*>(f.libraryFrame);
        av_frame_free(&frame);
    }
}

H263DecodedFrame* H263FramePool::Acquire() {
    for (H263DecodedFrame& f : frames_) {
        if (!f.inUse && f.libraryFrame != nullptr) {
            f.inUse = true;
            return &f;
        }
    }
    return nullptr;
}

void H263FramePool::Release(H263DecodedFrame* frame) {
    if (frame == nullptr) return;
    // Drops the picture buffers, so the plane pointers the caller held are dead from here on.
    av_frame_unref(static_cast<AVFrame*>(frame->libraryFrame));
    // The reset below would lose the AVFrame shell; it is carried over because the slot uses it
    // again for its next picture.
    void* library = frame->libraryFrame;
    *frame = H263DecodedFrame();
    frame->libraryFrame = library;
}

int H263FramePool::Free() const {
    int n = 0;
    for (const H263DecodedFrame& f : frames_) n += f.inUse ? 0 : 1;
    return n;
}

struct H263Decoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool failed = false;
    std::vector<uint8_t> pendingBytes;  // read, not yet decoded
    std::vector<uint8_t> unit;

    // Opens the decoder on first use. A failure is remembered, so later calls answer false without
    // trying again.
    bool start() {
        if (context != nullptr) return true;
        if (failed) return false;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
        context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (context == nullptr || packet == nullptr || frame == nullptr ||
            avcodec_open2(context, codec, nullptr) < 0) {
            failed = true;
            return false;
        }
        return true;
    }

    ~Impl() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

H263Decoder::H263Decoder(H263FramePool* pool, H263ByteReadFn read, void* user)
    : impl_(new Impl), pool_(pool), read_(read), user_(user) {}

H263Decoder::~H263Decoder() = default;

void H263Decoder::SetErrorRecoveryMode(int mode) {
    // The context has to exist before it can take the flags, so this may be the call that opens
    // the decoder.
    if (!impl_->start()) return;
    impl_->context->error_concealment = mode != 0 ? (FF_EC_GUESS_MVS | FF_EC_DEBLOCK) : 0;
}

int H263Decoder::DecodeFrame(H263DecodedFrame** out) {
    if (out != nullptr) *out = nullptr;
    if (!impl_->start() || pool_ == nullptr) return kDecNoMemory;
    std::vector<uint8_t>& bytes = impl_->pendingBytes;
    for (;;) {
        // A missing reader counts as one that has run dry.
        const int byte = read_ != nullptr ? read_(user_) : -1;
        if (byte < 0) {
            if (bytes.empty()) return kDecEndOfInput;
            // The reader ran dry: what is held is the whole picture.
            impl_->unit.swap(bytes);
            // After the swap this vector holds the previous picture's bytes; left in place, they
            // would be decoded again in front of the next picture.
            bytes.clear();
        } else {
            bytes.push_back(static_cast<uint8_t>(byte));
            // Asking for more than three bytes keeps the start code that opens this picture from
            // being taken for the next one's.
            const size_t n = bytes.size();
            // A picture ends where the next one's start code begins.
            const bool next = n > 3 && isH263PictureStart(bytes.data() + n - 3, 3);
            if (!next && n < kMaxUnitBytes) continue;
            // The three bytes just matched belong to the next picture: with 1003 bytes held, 1000
            // are decoded and 3 stay. A cut made for size keeps nothing back.
            const size_t keep = next ? 3 : 0;
            impl_->unit.assign(bytes.begin(), bytes.end() - static_cast<long>(keep));
            bytes.erase(bytes.begin(), bytes.end() - static_cast<long>(keep));
        }
        return decodeUnit(impl_->unit.data(), static_cast<int>(impl_->unit.size()), out);
    }
}

int H263Decoder::decodeUnit(const uint8_t* data, int size, H263DecodedFrame** out) {
    H263PictureInfo info = parseH263PictureHeader(data, static_cast<size_t>(size), &lastInfo_);
    int errors = 0;
    if (!isH263PictureStart(data, static_cast<size_t>(size))) errors |= kErrNoPsc;
    if (!info.valid) errors |= kErrHdr;
    if (info.valid) lastInfo_ = info;
    AVPacket* packet = impl_->packet;
    // av_new_packet adds the zeroed padding that libavcodec's bit readers may run into past the
    // end of the data, hence the copy.
    if (av_new_packet(packet, size) < 0) return kDecNoMemory;
    std::memcpy(packet->data, data, static_cast<size_t>(size));
    const int sent = avcodec_send_packet(impl_->context, packet);
    av_packet_unref(packet);
    if (sent < 0) errors |= kErrStream;
    // A rejected packet does not return early; its error bit is reported if a frame comes out all
    // the same. Without a frame the bytes are already used up.
    if (avcodec_receive_frame(impl_->context, impl_->frame) != 0) return kDecNoPicture;
    AVFrame* decoded = impl_->frame;
    if (decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT) != 0)
        errors |= kErrStream;
    // libavcodec takes custom sizes beyond what H.263 allows (2048 x 1152);
    // such a picture is not passed on.
    if (decoded->width < 4 || decoded->height < 4 || decoded->width > kMaxWidth ||
        decoded->height > kMaxHeight) {
        av_frame_unref(decoded);
        return kDecNoPicture;
    }
    // Taken from the pool after the checks above, so that a picture that is turned down does not
    // use up a slot.
    H263DecodedFrame* frame = pool_->Acquire();
    if (frame == nullptr) {
        av_frame_unref(decoded);
        return kDecNoMemory;
    }
    AVFrame* held = static_cast<AVFrame*>(frame->libraryFrame);
    // Hands the buffers over without copying pixels and leaves the decoder's own frame blank for
    // the next picture.
    av_frame_move_ref(held, decoded);
    for (int p = 0; p < 3; ++p) {
        frame->planes[p] = held->data[p];
        frame->pitches[p] = held->linesize[p];
    }
    frame->width = held->width;
    frame->height = held->height;
    if (!info.valid) {
        // The library decoded what our reading of the header could not: keep
        // the size it found and the picture kind it reports.
        info.width = held->width;
        info.height = held->height;
        info.codingType = held->pict_type == AV_PICTURE_TYPE_I ? 0 : 1;
    }
    frame->info = info;
    frame->errorBits = errors;
    if (out != nullptr) *out = frame;
    return kDecOk;
}

// Touches just the luma plane, the first width * height bytes, and expects rows without padding
// between them.
void H263Decoder::DrawOverlay(uint8_t* i420, int width, int height, int style, bool option) {
    if (i420 == nullptr || width <= 0 || height <= 0) return;
    // Darkening comes before the grid, so the lines keep their full brightness.
    if (style == 2 && option) {
        for (long i = 0; i < static_cast<long>(width) * height; ++i)
            i420[i] = static_cast<uint8_t>(i420[i] / 2);
    }
    const uint8_t edge = style == 2 ? 255 : 235;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = i420 + static_cast<long>(y) * width;
        // Rows 0, 16, 32 and so on are filled whole, the others at each sixteenth pixel: 176x144
        // gets 9 horizontal and 11 vertical lines.
        if (y % 16 == 0) {
            std::memset(row, edge, static_cast<size_t>(width));
            continue;
        }
        for (int x = 0; x < width; x += 16) row[x] = edge;
    }
}

}  // namespace dr
