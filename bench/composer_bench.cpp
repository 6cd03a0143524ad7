// The software composer and the video engine against their standard
// counterparts, in one program:
// - one 1280 x 720 frame of a call (the remote picture full screen, the
//   camera as picture-in-picture, a 352 x 288 slide with alpha over both;
//   the camera at 1280 x 720, argument 0, or at 640 x 360, argument 1, whose
//   2:1 reduction has an exact kernel of its own)
//   through VideoComposerSW, through libyuv (I420Copy, I420Scale, ScalePlane
//   and I420Blend) and through libavfilter's scale/overlay graph; each
//   iteration hands the composer new pictures, so it scales them again as
//   the others do;
// - the engine's camera path at 720p (onCaptured, the line output, the
//   encoder's getFrame) against a bare copy of the captured frame and an
//   I420Scale into the encoder's buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <libyuv.h>

#include "codec/video/FrameProducer.h"
#include "composer/software/VideoComposerSW.h"
#include "composer/tests/support/ComposerScenes.h"
#include "media/tests/support/EngineFakes.h"
#include "testsupport/FilterGraph.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

using composer_scenes::Bytes;
using composer_scenes::entry;
using composer_scenes::imageOf;

constexpr int kOutW = 1280;
constexpr int kOutH = 720;
constexpr int kSlideW = 352;
constexpr int kSlideH = 288;
// The slide keeps its shape: 880 x 720, centred at column 200.
constexpr int kSlideDrawnW = 880;
constexpr int kSlideX = 200;
// The picture-in-picture box: 320 x 180 at (896, 504).
constexpr int kPipW = 320;
constexpr int kPipH = 180;
constexpr int kPipX = 896;
constexpr int kPipY = 504;

// A picture with gradients and a moving bar (I420, or I420A with a soft alpha).
Bytes picture(int w, int h, int phase, bool alpha) {
    const int n = w * h;
    Bytes f(static_cast<size_t>(alpha ? n * 11 / 4 : n * 3 / 2));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x + 2 * y + phase) & 0xFF);
    }
    for (int i = n; i < n * 3 / 2; ++i)
        f[static_cast<size_t>(i)] = static_cast<uint8_t>(64 + (i + phase) % 128);
    if (alpha) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                f[static_cast<size_t>(n * 3 / 2 + y * w + x)] = static_cast<uint8_t>(x * 255 / w);
        }
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x)
                f[static_cast<size_t>(n * 5 / 2 + y * (w / 2) + x)] =
                    static_cast<uint8_t>(x * 510 / w);
        }
    }
    return f;
}

constexpr uint32_t kFit = VideoSourceLayoutEntry::KEEP_ASPECT_RATIO |
                          VideoSourceLayoutEntry::HALIGN_CENTER |
                          VideoSourceLayoutEntry::VALIGN_CENTER;

int cameraWidth(const benchmark::State& state) {
    return state.range(0) == 0 ? kOutW : kOutW / 2;
}
int cameraHeight(const benchmark::State& state) {
    return state.range(0) == 0 ? kOutH : kOutH / 2;
}

void BM_Compose720p_VideoComposerSW(benchmark::State& state) {
    auto* composer = new VideoComposerSW("VCOMP_BENCH");
    composer->setOutputSize(kOutW, kOutH);
    UniImgBuffer* remote =
        imageOf(picture(kOutW, kOutH, 1, false), kOutW, kOutH, PIXEL_FORMAT_I420);
    const int camW = cameraWidth(state), camH = cameraHeight(state);
    UniImgBuffer* camera = imageOf(picture(camW, camH, 2, false), camW, camH, PIXEL_FORMAT_I420);
    UniImgBuffer* slide =
        imageOf(picture(kSlideW, kSlideH, 3, true), kSlideW, kSlideH, PIXEL_FORMAT_I420A);
    const struct {
        const char* name;
        VideoSourceLayoutEntry layout;
        UniImgBuffer* image;
    } sources[] = {
        {"REMOTE", entry(0, 0, 1, 10, kFit), remote},
        {"CAM", entry(0.7, 0.7, 0.25, 20, VideoSourceLayoutEntry::KEEP_ASPECT_RATIO), camera},
        {"SLIDE", entry(0, 0, 1, 90, kFit), slide}};
    std::vector<UniRef<RendererVideoVComp>> renderers;
    for (const auto& s : sources) {
        UniRef<RendererVideoVComp> r = composer->addSource(s.name);
        r->setLayout(s.layout);
        renderers.push_back(std::move(r));
    }
    composer->sortSources();
    for (auto _ : state) {
        // New pictures in every source, as every frame of a call brings.
        for (size_t i = 0; i < renderers.size(); ++i) renderers[i]->renderImage(sources[i].image);
        benchmark::DoNotOptimize(composer->composeFrame().data());
    }
    renderers.clear();
    composer->release();
    remote->release();
    camera->release();
    slide->release();
}

void BM_Compose720p_Libyuv(benchmark::State& state) {
    const Bytes remote = picture(kOutW, kOutH, 1, false);
    const int camW = cameraWidth(state), camH = cameraHeight(state);
    const Bytes camera = picture(camW, camH, 2, false);
    const Bytes slide = picture(kSlideW, kSlideH, 3, true);
    Bytes out(static_cast<size_t>(kOutW) * kOutH * 3 / 2);
    Bytes scaledSlide(static_cast<size_t>(kSlideDrawnW) * kOutH * 3 / 2);
    Bytes scaledAlpha(static_cast<size_t>(kSlideDrawnW) * kOutH);
    const int n = kOutW * kOutH;
    uint8_t* oy = out.data();
    uint8_t* ou = oy + n;
    uint8_t* ov = ou + n / 4;
    const int cw = kOutW / 2;
    const int sn = kSlideW * kSlideH;
    const int dn = kSlideDrawnW * kOutH;
    for (auto _ : state) {
        const uint8_t* r = remote.data();
        libyuv::I420Copy(r, kOutW, r + n, cw, r + n + n / 4, cw, oy, kOutW, ou, cw, ov, cw, kOutW,
                         kOutH);
        const uint8_t* c = camera.data();
        const int cn = camW * camH;
        libyuv::I420Scale(c, camW, c + cn, camW / 2, c + cn + cn / 4, camW / 2, camW, camH,
                          oy + kPipY * kOutW + kPipX, kOutW, ou + (kPipY / 2) * cw + kPipX / 2, cw,
                          ov + (kPipY / 2) * cw + kPipX / 2, cw, kPipW, kPipH,
                          libyuv::kFilterBilinear);
        const uint8_t* s = slide.data();
        uint8_t* sy = scaledSlide.data();
        libyuv::I420Scale(s, kSlideW, s + sn, kSlideW / 2, s + sn + sn / 4, kSlideW / 2, kSlideW,
                          kSlideH, sy, kSlideDrawnW, sy + dn, kSlideDrawnW / 2, sy + dn + dn / 4,
                          kSlideDrawnW / 2, kSlideDrawnW, kOutH, libyuv::kFilterBilinear);
        libyuv::ScalePlane(s + sn * 3 / 2, kSlideW, kSlideW, kSlideH, scaledAlpha.data(),
                           kSlideDrawnW, kSlideDrawnW, kOutH, libyuv::kFilterBilinear);
        libyuv::I420Blend(sy, kSlideDrawnW, sy + dn, kSlideDrawnW / 2, sy + dn + dn / 4,
                          kSlideDrawnW / 2, oy + kSlideX, kOutW, ou + kSlideX / 2, cw,
                          ov + kSlideX / 2, cw, scaledAlpha.data(), kSlideDrawnW, oy + kSlideX,
                          kOutW, ou + kSlideX / 2, cw, ov + kSlideX / 2, cw, kSlideDrawnW, kOutH);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Compose720p_Libavfilter(benchmark::State& state) {
    const Bytes remote = picture(kOutW, kOutH, 1, false);
    const int camW = cameraWidth(state), camH = cameraHeight(state);
    const Bytes camera = picture(camW, camH, 2, false);
    const Bytes slide = picture(kSlideW, kSlideH, 3, true);
    const std::string flags = ":flags=bilinear";
    FilterGraph graph("[in1]scale=320:180" + flags +
                          "[pip];[in0][pip]overlay=896:504[a];[in2]scale=880:720" + flags +
                          "[slide];[a][slide]overlay=200:0:format=yuv420[out]",
                      {{kOutW, kOutH, AV_PIX_FMT_YUV420P},
                       {camW, camH, AV_PIX_FMT_YUV420P},
                       {kSlideW, kSlideH, AV_PIX_FMT_YUVA420P}});
    if (!graph.ready()) {
        state.SkipWithError("filter graph not ready");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(graph.runInPlace({remote.data(), camera.data(), slide.data()}));
}

// ---- the engine's camera path ----

void BM_EngineCameraToEncoder720p(benchmark::State& state) {
    engine_fakes::TestOwner owner(engine_fakes::MainKind::PassThrough);
    auto* engine = new EngineVideo(&owner, 1);
    auto* camera = new engine_fakes::FakeCapturer(kOutW, kOutH, PIXEL_FORMAT_I420);
    engine->setCapturer(camera, VIDEO_SRC_CAM);
    engine->setComposerOutputSize(VCOMP_LINE_0_OUT, kOutW, kOutH);
    // An encoder runs on line 0: it pulls the line output itself.
    engine->setLineEncoding(0, true);
    FrameProducer* producer = engine->createFrameProducer(VCOMP_LINE_0_OUT);
    const Bytes frame = picture(kOutW, kOutH, 4, false);
    Bytes encoderBuffer(frame.size());
    for (auto _ : state) {
        camera->deliver(frame);
        benchmark::DoNotOptimize(producer->getFrame(encoderBuffer.data(), PIXEL_FORMAT_I420));
    }
    producer->release();
    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    camera->release();
    engine->release();
}

void BM_BareCopyAndScale720p(benchmark::State& state) {
    const Bytes frame = picture(kOutW, kOutH, 4, false);
    Bytes stored(frame.size());
    Bytes encoderBuffer(frame.size());
    const int n = kOutW * kOutH;
    const int cw = kOutW / 2;
    for (auto _ : state) {
        std::memcpy(stored.data(), frame.data(), frame.size());
        const uint8_t* s = stored.data();
        uint8_t* d = encoderBuffer.data();
        libyuv::I420Scale(s, kOutW, s + n, cw, s + n + n / 4, cw, kOutW, kOutH, d, kOutW, d + n, cw,
                          d + n + n / 4, cw, kOutW, kOutH, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(encoderBuffer.data());
    }
}

}  // namespace

BENCHMARK(BM_Compose720p_VideoComposerSW)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compose720p_Libyuv)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compose720p_Libavfilter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCameraToEncoder720p)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCopyAndScale720p)->Unit(benchmark::kMicrosecond);
