#include "media/engine/PictureSnapshot.h"

#include <cstdint>
#include <vector>

#include "base/file/AtomicFileSave.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/image/FrameConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// The PNG bytes of an RGB24 picture; empty when the encoder fails.
std::vector<uint8_t> encodePng(const uint8_t* rgb, int w, int h) {
    std::vector<uint8_t> png;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) return png;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (context != nullptr && frame != nullptr && packet != nullptr) {
        context->width = w;
        context->height = h;
        context->pix_fmt = AV_PIX_FMT_RGB24;
        context->time_base = AVRational{1, 1};
        frame->width = w;
        frame->height = h;
        frame->format = AV_PIX_FMT_RGB24;
        if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
            for (int y = 0; y < h; ++y) {
                std::copy(rgb + static_cast<size_t>(y) * w * 3,
                          rgb + static_cast<size_t>(y + 1) * w * 3,
                          frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0]);
            }
            if (avcodec_send_frame(context, frame) == 0 &&
                avcodec_receive_packet(context, packet) == 0) {
                png.assign(packet->data, packet->data + packet->size);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return png;
}

}  // namespace

bool writePictureSnapshotPNG(UniImgBuffer* picture, const std::string& path) {
    if (picture == nullptr || path.empty()) return false;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    picture->lock();
    w = picture->width;
    h = picture->height;
    const bool usable =
        (picture->pixelFormat == PIXEL_FORMAT_I420 || picture->pixelFormat == PIXEL_FORMAT_I420A) &&
        w >= 2 && h >= 2 && (w & 1) == 0 && (h & 1) == 0 &&
        picture->getCapacity() >= computeFrameSize(PIXEL_FORMAT_I420, w, h);
    if (usable) {
        rgb.resize(static_cast<size_t>(w) * h * 3);
        if (!FrameConverter::i420ToBGR24(picture->getData(), rgb.data(), w, h, false,
                                         static_cast<size_t>(picture->getCapacity()), rgb.size())) {
            rgb.clear();
        }
    }
    picture->unlock();
    if (rgb.empty()) return false;
    // The conversion writes blue first; PNG wants red first.
    FrameConverter::swapRedBlue(rgb.data(), w, h, 3);
    const std::vector<uint8_t> png = encodePng(rgb.data(), w, h);
    if (png.empty()) return false;
    // A snapshot is an ordinary file of the user's: the umask decides its
    // mode, and it is not synced.
    AtomicSaveOptions options;
    options.mode = 0666;
    options.exactMode = false;
    options.temporarySuffix = ".part";
    options.syncData = false;
    return saveFileAtomically(path, png.data(), png.size(), options);
}
