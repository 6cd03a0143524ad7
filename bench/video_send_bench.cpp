// The H.264 sending path (encoder loop, the layer over openh264, RTP output)
// against openh264's own API coding the same frames with the same
// parameters, at 720p and 1080p and 1, 2 and 4 threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <wels/codec_api.h>

#include "OpenH264Picture.h"
#include "codec/video/EncoderVideo.h"
#include "codec/video/FrameProducer.h"
#include "video/encoder/EncoderH264IPP.h"
#include "video/encoder/VideoEncoderH264.h"

namespace {

// A moving pattern, prepared once; the source copies frames like a camera.
struct Frames {
    int w, h;
    std::vector<std::vector<uint8_t>> data;
    Frames(int width, int height, int count) : w(width), h(height) {
        for (int n = 0; n < count; ++n) {
            std::vector<uint8_t> f(static_cast<size_t>(w * h * 3 / 2), 128);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    f[static_cast<size_t>(y * w + x)] =
                        static_cast<uint8_t>(((x + 3 * n) * 255 / (w + 1) + y * 128 / h) & 0xFF);
            const int bx = (w / 4 + 2 * n) % w;
            for (int y = h / 3; y < h / 3 + h / 8; ++y)
                for (int x = bx; x < bx + w / 8 && x < w; ++x)
                    f[static_cast<size_t>(y * w + x)] = 235;
            data.push_back(std::move(f));
        }
    }
};

class BenchSource : public FrameProducer {
public:
    BenchSource(const Frames& f, int count) : frames_(f), count_(count) {}
    int getSupportedPixelFormats() override { return 16; }
    int getFrame(uint8_t* buffer, int) override {
        if (n_ >= count_) return -1;
        if (buffer) {
            const auto& f = frames_.data[static_cast<size_t>(n_) % frames_.data.size()];
            std::memcpy(buffer, f.data(), f.size());
        }
        ++n_;
        return 1;
    }
    int getWidth() override { return frames_.w; }
    int getHeight() override { return frames_.h; }

private:
    const Frames& frames_;
    int count_;
    int n_ = 0;
};

struct CountingSink : EncoderListener {
    int onEncodedPacket(uint8_t*, int length) override {
        bytes += length;
        return 0;
    }
    long bytes = 0;
};

const int kFramesPerRun = 30;

void wholePath(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = w == 1280 ? 720 : 1080;
    const int threads = static_cast<int>(state.range(1));
    const int bps = w == 1280 ? 1200000 : 2500000;
    static Frames f720(1280, 720, 30);
    static Frames f1080(1920, 1080, 30);
    const Frames& frames = w == 1280 ? f720 : f1080;
    long coded = 0;
    for (auto _ : state) {
        EncoderVideoParamsH264 p;
        VideoEncoderH264::fillParams(p, bps, w, h, 30.0, false, 0);
        p.flag0 = false;
        p.value2 = threads;
        auto* source = new BenchSource(frames, kFramesPerRun);
        CountingSink sink;
        auto* encoder = new EncoderH264IPP(p, source, nullptr, &sink);
        encoder->setFrameSkipEnabled(false);  // every frame coded, as in the direct run
        coded += encoder->encode(-1);
        encoder->release();
        source->release();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(coded), benchmark::Counter::kIsRate);
}

void openh264Direct(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = w == 1280 ? 720 : 1080;
    const int threads = static_cast<int>(state.range(1));
    const int bps = w == 1280 ? 1200000 : 2500000;
    static Frames f720(1280, 720, 30);
    static Frames f1080(1920, 1080, 30);
    const Frames& frames = w == 1280 ? f720 : f1080;
    long coded = 0;
    std::vector<uint8_t> copy(static_cast<size_t>(w * h * 3 / 2));
    for (auto _ : state) {
        ISVCEncoder* e = nullptr;
        WelsCreateSVCEncoder(&e);
        int quiet = WELS_LOG_QUIET;
        e->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamExt ext;
        e->GetDefaultParams(&ext);
        ext.iUsageType = CAMERA_VIDEO_REAL_TIME;
        ext.iPicWidth = w;
        ext.iPicHeight = h;
        ext.iTargetBitrate = bps;
        ext.iRCMode = RC_BITRATE_MODE;
        ext.fMaxFrameRate = 30.0f;
        ext.iSpatialLayerNum = 1;
        ext.bEnableFrameSkip = false;
        ext.iNumRefFrame = 1;
        ext.uiIntraPeriod = 0;
        ext.iMultipleThreadIdc = static_cast<unsigned short>(threads);
        // The layer's own choices, so that both runs do the same work.
        ext.iMinQp = 1;
        ext.iMaxQp = 51;
        ext.eSpsPpsIdStrategy = CONSTANT_ID;
        ext.bPrefixNalAddingCtrl = false;
        ext.bEnableSSEI = false;
        ext.iEntropyCodingModeFlag = 0;
        ext.iTemporalLayerNum = 1;
        ext.iMaxBitrate = UNSPECIFIED_BIT_RATE;
        ext.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        ext.sSpatialLayers[0].iVideoWidth = w;
        ext.sSpatialLayers[0].iVideoHeight = h;
        ext.sSpatialLayers[0].fFrameRate = 30.0f;
        ext.sSpatialLayers[0].iSpatialBitrate = bps;
        ext.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
        ext.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
        ext.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = 1250;
        ext.uiMaxNalSize = 1250;
        e->InitializeExt(&ext);
        for (int n = 0; n < kFramesPerRun; ++n) {
            const auto& src = frames.data[static_cast<size_t>(n) % frames.data.size()];
            std::memcpy(copy.data(), src.data(),
                        src.size());  // the camera copy, as in the whole path
            SSourcePicture pic = openh264Picture(copy.data(), w, h, n * 33);
            SFrameBSInfo info{};
            e->EncodeFrame(&pic, &info);
            benchmark::DoNotOptimize(info.iFrameSizeInBytes);
            ++coded;
        }
        e->Uninitialize();
        WelsDestroySVCEncoder(e);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(coded), benchmark::Counter::kIsRate);
}

void sizesAndThreads(benchmark::internal::Benchmark* b) {
    for (int w : {1280, 1920})
        for (int t : {1, 2, 4}) b->Args({w, t});
}

BENCHMARK(wholePath)->Apply(sizesAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(openh264Direct)->Apply(sizesAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
