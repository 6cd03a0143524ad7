// The camera path to the outgoing picture at 1280 x 720, 30 frames a second:
// a scripted MJPG or YUY2 camera brought up by the media manager from a
// settings record, its frames decoded (MJPG) and converted by the video
// engine, denoised or not, and line 0's output composer pulled as the encoder
// would; against bare libavcodec "mjpeg" decoding plus libswscale converting
// to I420 at the same size (YUY2: libswscale alone), followed, for the runs
// with the denoiser on, by libavfilter's hqdn3d at the thresholds of our
// level 50 (spatial 12 luma and 6 chroma, temporal 10), so that both sides do
// the same work. CPU time of the whole process per frame. Goal: at most 1.3x
// the bare reference with the denoiser on, 1.1x with it off.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "codec/video/FrameProducer.h"
#include "media/tests/support/ManagerFakes.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// One JPEG of the test pattern, made by libavcodec's MJPEG encoder as a
// camera would send it (4:2:0, full range).
std::vector<uint8_t> makeJpeg() {
    std::vector<uint8_t> i420(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    // Diagonal ramps with a fine checker: detail in every block, as a
    // camera's picture has.
    uint8_t* y = i420.data();
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c)
            y[r * kWidth + c] = static_cast<uint8_t>((r + c) / 8 + (((r / 4) ^ (c / 4)) & 1) * 40);
    }
    uint8_t* chroma = y + kWidth * kHeight;
    for (int p = 0; p < 2; ++p) {
        for (int r = 0; r < kHeight / 2; ++r) {
            for (int c = 0; c < kWidth / 2; ++c)
                chroma[(p * kHeight / 2 + r) * (kWidth / 2) + c] =
                    static_cast<uint8_t>(p == 0 ? 64 + c / 5 : 192 - r / 3);
        }
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) throw std::runtime_error("no MJPEG encoder");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = {1, 30};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 3;
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("MJPEG encoder");
    AVFrame* frame = av_frame_alloc();
    frame->width = kWidth;
    frame->height = kHeight;
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->quality = ctx->global_quality;
    av_image_fill_arrays(frame->data, frame->linesize, i420.data(), AV_PIX_FMT_YUVJ420P, kWidth,
                         kHeight, 1);
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> jpeg;
    if (avcodec_send_frame(ctx, frame) >= 0 && avcodec_receive_packet(ctx, packet) >= 0)
        jpeg.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (jpeg.empty()) throw std::runtime_error("MJPEG encoding");
    return jpeg;
}

// The frame a camera of that kind hands over.
avfoundation::FakeFrame cameraFrame(bool mjpg) {
    if (!mjpg)
        return avfoundation::FakeFrame::packed(avfoundation::kPixelTypeYUY2, kWidth, kHeight,
                                               kWidth * 2, 2);
    avfoundation::FakeFrame f;
    f.bytes = makeJpeg();
    f.frame.pixelType = avfoundation::kPixelTypeMJPG;
    f.frame.base = f.bytes.data();
    f.frame.dataSize = f.bytes.size();
    f.frame.width = kWidth;
    f.frame.height = kHeight;
    return f;
}

void managerCameraPath(benchmark::State& state) {
    const bool mjpg = state.range(0) == 1;
    const bool denoise = state.range(1) == 1;
    const avfoundation::FakeFrame frame = cameraFrame(mjpg);
    auto* rig = new manager_fakes::ManagerRig(1);
    const uint32_t type = mjpg ? avfoundation::kPixelTypeMJPG : avfoundation::kPixelTypeYUY2;
    rig->cameras.devices = {
        manager_fakes::camera("bench", type, {{kWidth, kHeight, {manager_fakes::rates(30, 30)}}})};
    CfgParams cfg = rig->settings("-", "-", "Cam bench");
    cfg.cameraCaptureWidth = kWidth;
    cfg.cameraCaptureHeight = kHeight;
    cfg.cameraCaptureFormat = mjpg ? PIXEL_FORMAT_MJPG : PIXEL_FORMAT_YUY2;
    cfg.cameraCaptureNsPerFrame = 33333333;
    cfg.denoiseValue = denoise ? 50 : -1;
    MediaManager* manager = rig->manager;
    if (manager->applySettings(cfg, false) != 0 || !manager->startCapturerVideo() ||
        !manager->startLineVideoOutput(0, false) ||
        !manager->setLineOutputSize(0, kWidth, kHeight, false)) {
        state.SkipWithError("the manager did not bring the camera up");
        delete rig;
        return;
    }
    FrameProducer* producer = manager->getLineFrameProducer(0, false);
    avfoundation::FakeCaptureDevice* device = rig->cameras.opened("bench");
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    int good = 0;
    for (auto _ : state) {
        device->deliver(frame.frame);
        good += producer->getFrame(out.data(), PIXEL_FORMAT_I420) == 1;
        benchmark::DoNotOptimize(out.data());
    }
    if (good != static_cast<int>(state.iterations()) || producer->getWidth() != kWidth ||
        producer->getHeight() != kHeight)
        state.SkipWithError("the line's output was not the camera's picture");
    producer->release();
    manager->stopLineVideoOutput(0, false);
    manager->stopCapturerVideo();
    delete rig;
}
BENCHMARK(managerCameraPath)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->ArgNames({"mjpg", "denoise"})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The same picture by bare library calls: decode the JPEG with libavcodec,
// convert it to limited-range I420 of the same size with libswscale (YUY2:
// the conversion alone).
// The camera's frame as the reference's converter takes it: the JPEG
// decoded by libavcodec, or the YUY2 bytes as they are.
struct BarePicture {
    const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    AVPixelFormat format = AV_PIX_FMT_YUYV422;
};

bool takeBarePicture(const avfoundation::FakeFrame& frame, bool mjpg, AVCodecContext* ctx,
                     AVPacket* packet, AVFrame* decoded, BarePicture& picture) {
    if (!mjpg) {
        picture.planes[0] = frame.bytes.data();
        picture.strides[0] = kWidth * 2;
        return true;
    }
    packet->data = const_cast<uint8_t*>(frame.bytes.data());
    packet->size = static_cast<int>(frame.bytes.size());
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, decoded) < 0)
        return false;
    for (int p = 0; p < 3; ++p) {
        picture.planes[p] = decoded->data[p];
        picture.strides[p] = decoded->linesize[p];
    }
    picture.format = static_cast<AVPixelFormat>(decoded->format);
    return true;
}

// The reference's conversion of the camera's picture to I420, bilinear.
void convertToI420(SwsContext*& sws, const BarePicture& source, uint8_t* const dst[],
                   const int dstStride[]) {
    sws = sws_getCachedContext(sws, kWidth, kHeight, source.format, kWidth, kHeight,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_scale(sws, source.planes, source.strides, 0, kHeight, dst, dstStride);
}

void bareDecodeAndConvert(benchmark::State& state) {
    const bool mjpg = state.range(0) == 1;
    const avfoundation::FakeFrame frame = cameraFrame(mjpg);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    uint8_t* dst[4];
    int dstStride[4];
    av_image_fill_arrays(dst, dstStride, out.data(), AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
    for (auto _ : state) {
        BarePicture source;
        if (!takeBarePicture(frame, mjpg, ctx, packet, decoded, source)) {
            state.SkipWithError("libavcodec did not decode the JPEG");
            break;
        }
        convertToI420(sws, source, dst, dstStride);
        if (mjpg) av_frame_unref(decoded);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
BENCHMARK(bareDecodeAndConvert)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("mjpg")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The I420 pictures of the bare reference through libavfilter's hqdn3d on one
// thread, with the thresholds of the engine's denoiser at level 50.
class Hqdn3d {
public:
    Hqdn3d() : graph_(avfilter_graph_alloc()) {
        graph_->nb_threads = 1;
        char source[128];
        std::snprintf(source, sizeof source,
                      "video_size=%dx%d:pix_fmt=%d:time_base=1/30:pixel_aspect=1/1", kWidth,
                      kHeight, static_cast<int>(AV_PIX_FMT_YUV420P));
        AVFilterContext* denoise = nullptr;
        ok_ = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", source,
                                           nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&denoise, avfilter_get_by_name("hqdn3d"), "denoise",
                                           "12:6:10:10", nullptr, graph_) >= 0 &&
              avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, graph_) >= 0 &&
              avfilter_link(source_, 0, denoise, 0) >= 0 &&
              avfilter_link(denoise, 0, sink_, 0) >= 0 &&
              avfilter_graph_config(graph_, nullptr) >= 0;
        filtered_ = av_frame_alloc();
    }
    ~Hqdn3d() {
        av_frame_free(&filtered_);
        avfilter_graph_free(&graph_);
    }
    Hqdn3d(const Hqdn3d&) = delete;
    Hqdn3d& operator=(const Hqdn3d&) = delete;
    bool ready() const { return ok_; }
    // Filters the picture (its reference is kept) into out (I420, packed).
    bool run(AVFrame* picture, uint8_t* out, int outSize) {
        if (av_buffersrc_add_frame_flags(source_, picture, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
            av_buffersink_get_frame(sink_, filtered_) < 0)
            return false;
        const int copied =
            av_image_copy_to_buffer(out, outSize, filtered_->data, filtered_->linesize,
                                    AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
        av_frame_unref(filtered_);
        return copied == outSize;
    }

private:
    AVFilterGraph* graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* filtered_;
    bool ok_ = false;
};

// The bare reference with the denoiser: the JPEG decoded (MJPG) or the YUY2
// frame taken as it is, converted to I420 by libswscale, then hqdn3d.
void bareDecodeConvertAndDenoise(benchmark::State& state) {
    const bool mjpg = state.range(0) == 1;
    const avfoundation::FakeFrame frame = cameraFrame(mjpg);
    Hqdn3d denoiser;
    if (!denoiser.ready()) {
        state.SkipWithError("no hqdn3d graph");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    AVFrame* picture = av_frame_alloc();
    picture->width = kWidth;
    picture->height = kHeight;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->sample_aspect_ratio = {1, 1};
    av_frame_get_buffer(picture, 0);
    SwsContext* sws = nullptr;
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    int64_t pts = 0;
    for (auto _ : state) {
        BarePicture source;
        if (!takeBarePicture(frame, mjpg, ctx, packet, decoded, source)) {
            state.SkipWithError("libavcodec did not decode the JPEG");
            break;
        }
        // The graph let go of the previous picture once it was filtered.
        av_frame_make_writable(picture);
        convertToI420(sws, source, picture->data, picture->linesize);
        if (mjpg) av_frame_unref(decoded);
        picture->pts = pts++;
        if (!denoiser.run(picture, out.data(), static_cast<int>(out.size()))) {
            state.SkipWithError("hqdn3d did not filter the picture");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The filter did filter: its picture is not the converted one.
    std::vector<uint8_t> converted(out.size());
    av_image_copy_to_buffer(converted.data(), static_cast<int>(converted.size()), picture->data,
                            picture->linesize, AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
    if (converted == out) state.SkipWithError("hqdn3d left the picture as it was");
    sws_freeContext(sws);
    av_frame_free(&picture);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
BENCHMARK(bareDecodeConvertAndDenoise)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("mjpg")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
