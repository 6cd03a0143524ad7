// The H.264 encoder library comparison: the layer of platform/umc_h264 over
// openh264 and (built with -DUNI_H264_X264=ON) over x264, each in its
// real-time setting, Baseline, one reference picture, 1250-byte slices,
// coding the same sequences at the same rates.
//
// Sequences: raw I420 files <name>-<w>x<h>.yuv (30 frames a second) in the
// folder $H264_BENCH_SEQUENCES, made by scripts/h264-library-compare.sh with
// FFmpeg's generated sources; without it a moving textured pattern made
// here stands in. Per run (one iteration codes the whole sequence; only the
// encoding is timed):
//   psnr_y        mean luma PSNR of what a receiver shows (our pictures
//                 decoded by libavcodec; a skipped frame shows the last one)
//   kbps          the real bit rate
//   fps           frames coded per second of wall time
//   max_nal, nal_over_1250  the largest NAL unit and how many passed 1250 bytes
//   skipped       frames dropped on the layer's advice
//   cpu_cv, cpu_max_med    per-frame CPU time: coefficient of variation and
//                 the largest over the median
// The text sequence is coded in content mode 3, as presentations are
// (openh264's screen-content usage). The "calls" runs (testsrc2 or the pattern, one thread) report
// the suitability figures: rate error per second against the target before and after a drop to a
// third (seconds 2-4 and 6-8, worst of each), pictures coded between an intra request and the IDR
// (0: the next one is it), the first picture after a size change, and frames skipped at a low rate.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/umc_h264/UmcH264Encoder.h"

namespace {

using umc::EncLibrary;

constexpr int kFps = 30;
constexpr int kSliceLimit = 1250;

struct Sequence {
    std::string name;
    int w = 0;
    int h = 0;
    std::vector<std::vector<uint8_t>> frames;
};

// The stand-in: a scrolling gradient with a noise-textured band and a box.
Sequence patternSequence(int w, int h, int count) {
    Sequence s{"pattern", w, h, {}};
    std::vector<int8_t> noise(64 * 64);
    uint32_t state = 12345u;
    for (int8_t& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int8_t>(static_cast<int>((state >> 24) % 48u) - 24);
    }
    for (int n = 0; n < count; ++n) {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, 128);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int v = 16 + ((x + 3 * n) % w) * 160 / w + y * 60 / h;
                if (y > h / 2) v += noise[static_cast<size_t>((y & 63) * 64 + ((x + 2 * n) & 63))];
                f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 16, 235));
            }
        }
        s.frames.push_back(std::move(f));
    }
    return s;
}

std::vector<Sequence>& sequences() {
    static std::vector<Sequence> list = [] {
        std::vector<Sequence> out;
        const char* dir = std::getenv("H264_BENCH_SEQUENCES");
        if (dir != nullptr) {
            std::vector<std::string> names;
            if (DIR* d = opendir(dir)) {
                while (dirent* e = readdir(d)) {
                    const std::string n = e->d_name;
                    if (n.size() > 4 && n.substr(n.size() - 4) == ".yuv") names.push_back(n);
                }
                closedir(d);
            }
            std::sort(names.begin(), names.end());
            for (const std::string& n : names) {
                Sequence s;
                const size_t dash = n.rfind('-');
                if (dash == std::string::npos ||
                    std::sscanf(n.c_str() + dash + 1, "%dx%d", &s.w, &s.h) != 2)
                    continue;
                s.name = n.substr(0, dash);
                std::ifstream in(std::string(dir) + "/" + n, std::ios::binary);
                const size_t size = static_cast<size_t>(s.w) * s.h * 3 / 2;
                std::vector<uint8_t> f(size);
                while (
                    in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(size)))
                    s.frames.push_back(f);
                if (!s.frames.empty()) out.push_back(std::move(s));
            }
        }
        if (out.empty()) {
            out.push_back(patternSequence(1280, 720, 60));
            out.push_back(patternSequence(640, 360, 60));
        }
        return out;
    }();
    return list;
}

// libavcodec's H.264 decoder for the PSNR: one access unit in, one picture out.
class BenchDecoder {
public:
    BenchDecoder() {
        codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec_);
        context_->thread_count = 1;
        avcodec_open2(context_, codec_, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~BenchDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    // The luma plane of the picture, packed, or empty.
    bool decode(const uint8_t* data, int size, std::vector<uint8_t>& luma) {
        std::vector<uint8_t> padded(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(data, data + size, padded.begin());
        packet_->data = padded.data();
        packet_->size = size;
        if (avcodec_send_packet(context_, packet_) < 0) return false;
        if (avcodec_receive_frame(context_, frame_) < 0) return false;
        luma.resize(static_cast<size_t>(frame_->width) * frame_->height);
        for (int y = 0; y < frame_->height; ++y)
            std::copy(
                frame_->data[0] + static_cast<size_t>(y) * frame_->linesize[0],
                frame_->data[0] + static_cast<size_t>(y) * frame_->linesize[0] + frame_->width,
                luma.begin() + static_cast<long>(y) * frame_->width);
        av_frame_unref(frame_);
        return true;
    }

private:
    const AVCodec* codec_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

double psnrOf(const uint8_t* a, const uint8_t* b, size_t n) {
    double e = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        e += d * d;
    }
    return e <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / e);
}

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double wallNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// One encoder over a sequence's frames, coded in order (the skip advice of
// the layer honoured as the encoder loop honours it).
struct BenchEncoder {
    BenchEncoder(EncLibrary library, int w, int h, int bps, int threads, int contentMode = 1)
        : encoder(library), out(1 << 21) {
        umc::H264EncParams p;
        p.contentMode = contentMode;
        p.width = w;
        p.height = h;
        p.bitrate = bps;
        p.frameRate = kFps;
        p.threads = threads;
        p.maxSliceSize = kSliceLimit;
        ok = encoder.Init(p) == umc::kEncOk;
    }
    // Codes frame `data`; the status; the output in o.
    int code(const std::vector<uint8_t>& data, int w, int h, double ms) {
        umc::EncPicture in;
        in.width = w;
        in.height = h;
        in.planes[0] = data.data();
        in.planes[1] = data.data() + static_cast<size_t>(w) * h;
        in.planes[2] = in.planes[1] + static_cast<size_t>(w) * h / 4;
        in.pitches[0] = w;
        in.pitches[1] = in.pitches[2] = w / 2;
        in.timeMs = ms;
        o.buffer = out.data();
        o.capacity = static_cast<int>(out.size());
        return encoder.GetFrame(&in, o);
    }
    // NAL unit sizes of the last output.
    std::vector<int> nalSizes() const {
        std::vector<int> sizes;
        int start = -1;
        for (int i = 0; i + 3 <= o.size; ++i) {
            if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 1) {
                if (start >= 0) sizes.push_back(i - start - (out[i - 1] == 0 ? 1 : 0));
                start = i + 3;
                i += 2;
            }
        }
        if (start >= 0) sizes.push_back(o.size - start);
        return sizes;
    }
    umc::H264VideoEncoder encoder;
    std::vector<uint8_t> out;
    umc::EncOutput o;
    bool ok = false;
};

const char* libraryName(EncLibrary l) {
    return l == EncLibrary::X264 ? "x264" : "openh264";
}

// The rate-quality-speed run.
void codeSequence(benchmark::State& state, EncLibrary library, const Sequence* seq, int kbps,
                  int threads) {
    double psnrSum = 0.0;
    long bytes = 0;
    int maxNal = 0;
    int over = 0;
    int skipped = 0;
    double wall = 0.0;
    std::vector<double> cpu;
    for (auto _ : state) {
        // Screen content is coded as the product codes presentations.
        BenchEncoder enc(library, seq->w, seq->h, kbps * 1000, threads,
                         seq->name == "text" ? 3 : 1);
        if (!enc.ok) {
            state.SkipWithError("encoder did not start");
            return;
        }
        BenchDecoder dec;
        std::vector<uint8_t> shown;
        int skip = 0;
        for (size_t n = 0; n < seq->frames.size(); ++n) {
            const std::vector<uint8_t>& f = seq->frames[n];
            if (skip > 0) {
                --skip;
                ++skipped;
            } else {
                const double c0 = cpuNow();
                const double w0 = wallNow();
                const int status =
                    enc.code(f, seq->w, seq->h, static_cast<double>(n) * 1000.0 / kFps);
                wall += wallNow() - w0;
                cpu.push_back(cpuNow() - c0);
                if (status != umc::kEncOk) {
                    state.SkipWithError("encoding failed");
                    return;
                }
                skip = enc.encoder.GetFramesToSkip();
                enc.encoder.ResetFramesToSkip();
                state.PauseTiming();
                if (enc.o.size > 0) {
                    bytes += enc.o.size;
                    for (int s : enc.nalSizes()) {
                        maxNal = std::max(maxNal, s);
                        over += s > kSliceLimit ? 1 : 0;
                    }
                    dec.decode(enc.out.data(), enc.o.size, shown);
                }
                state.ResumeTiming();
            }
            state.PauseTiming();
            if (shown.size() == static_cast<size_t>(seq->w) * seq->h) {
                psnrSum += psnrOf(shown.data(), f.data(), shown.size());
            }
            state.ResumeTiming();
        }
    }
    const double frames =
        static_cast<double>(seq->frames.size()) * static_cast<double>(state.iterations());
    state.counters["psnr_y"] = psnrSum / frames;
    state.counters["kbps"] = bytes * 8.0 / (frames / kFps) / 1000.0;
    state.counters["fps"] = wall > 0.0 ? (frames - skipped) / wall : 0.0;
    state.counters["max_nal"] = maxNal;
    state.counters["nal_over_1250"] = over;
    state.counters["skipped"] = skipped;
    std::vector<double> sorted = cpu;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0.0;
    for (double c : cpu) mean += c;
    mean /= std::max<size_t>(1, cpu.size());
    double var = 0.0;
    for (double c : cpu) var += (c - mean) * (c - mean);
    var /= std::max<size_t>(1, cpu.size());
    state.counters["cpu_cv"] = mean > 0.0 ? std::sqrt(var) / mean : 0.0;
    state.counters["cpu_max_med"] =
        sorted.empty() ? 0.0 : sorted.back() / std::max(1e-9, sorted[sorted.size() / 2]);
}

// The suitability run: eight seconds (the sequence played back and forth)
// at `kbps`, a third of it from second 4; an intra request at second 3; a
// size change to half at the end; then a low-rate run for the skips.
void callSuitability(benchmark::State& state, EncLibrary library, const Sequence* seq, int kbps) {
    double errBefore = 0.0;
    double errAfter = 0.0;
    int idrDelay = -1;
    int firstTypeAfterResize = 0;
    double firstKbitsAfterResize = 0.0;
    int lowRateSkips = 0;
    const int total = 8 * kFps;
    const int period = static_cast<int>(seq->frames.size());
    auto frameAt = [&](int n) -> const std::vector<uint8_t>& {
        const int k = n % (2 * period);
        return seq->frames[static_cast<size_t>(k < period ? k : 2 * period - 1 - k)];
    };
    for (auto _ : state) {
        BenchEncoder enc(library, seq->w, seq->h, kbps * 1000, 1);
        if (!enc.ok) {
            state.SkipWithError("encoder did not start");
            return;
        }
        std::vector<long> perSecond(8, 0);
        int skip = 0;
        int requestedAt = -1;
        int coded = 0;
        for (int n = 0; n < total; ++n) {
            if (n == 4 * kFps) enc.encoder.SetBitrate(kbps * 1000 / 3);
            if (n == 3 * kFps) {
                enc.encoder.RequestKeyFrame(-1);
                requestedAt = n;
            }
            if (skip > 0) {
                --skip;
                continue;
            }
            if (enc.code(frameAt(n), seq->w, seq->h, n * 1000.0 / kFps) != umc::kEncOk) {
                state.SkipWithError("encoding failed");
                return;
            }
            skip = enc.encoder.GetFramesToSkip();
            enc.encoder.ResetFramesToSkip();
            perSecond[static_cast<size_t>(n / kFps)] += enc.o.size;
            if (requestedAt >= 0 && idrDelay < 0 && enc.o.size > 0) {
                if (enc.encoder.GetLastFrameType() == umc::ENC_I) idrDelay = coded;
                ++coded;  // pictures coded since the request before the IDR
            }
        }
        for (int s = 2; s < 8; ++s) {
            if (s == 4 || s == 5) continue;  // the drop and the second after it
            const double target = (s < 4 ? kbps : kbps / 3.0) * 1000.0;
            const double err =
                std::fabs(perSecond[static_cast<size_t>(s)] * 8.0 - target) / target * 100.0;
            (s < 4 ? errBefore : errAfter) = std::max(s < 4 ? errBefore : errAfter, err);
        }
        // The first picture at half the size.
        const int hw = seq->w / 2;
        const int hh = seq->h / 2;
        enc.encoder.SetFrameSize(hw, hh);
        std::vector<uint8_t> half(static_cast<size_t>(hw) * hh * 3 / 2);
        const std::vector<uint8_t>& f = frameAt(total);
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < hw; ++x)
                half[static_cast<size_t>(y) * hw + x] =
                    f[static_cast<size_t>(2 * y) * seq->w + 2 * x];
        std::fill(half.begin() + static_cast<long>(hw) * hh, half.end(), 128);
        if (enc.code(half, hw, hh, total * 1000.0 / kFps) == umc::kEncOk) {
            firstTypeAfterResize = enc.encoder.GetLastFrameType();
            firstKbitsAfterResize = enc.o.size * 8.0 / 1000.0;
        }
        // Four seconds at a tenth of the rate.
        BenchEncoder low(library, seq->w, seq->h, kbps * 100, 1);
        int lowSkip = 0;
        for (int n = 0; n < 4 * kFps; ++n) {
            if (lowSkip > 0) {
                --lowSkip;
                ++lowRateSkips;
                continue;
            }
            low.code(frameAt(n), seq->w, seq->h, n * 1000.0 / kFps);
            lowSkip = low.encoder.GetFramesToSkip();
            low.encoder.ResetFramesToSkip();
        }
    }
    state.counters["rate_err_pct"] = errBefore;
    state.counters["rate_err_after_drop_pct"] = errAfter;
    state.counters["idr_delay_pictures"] = idrDelay;
    state.counters["resize_first_type"] = firstTypeAfterResize;
    state.counters["resize_first_kbit"] = firstKbitsAfterResize;
    state.counters["low_rate_skips_of_120"] = lowRateSkips;
}

std::vector<int> ratesFor(int w) {
    return w >= 1280 ? std::vector<int>{300, 600, 1200, 2500}
                     : std::vector<int>{150, 300, 600, 1200};
}

const int registered = [] {
    for (EncLibrary library : {EncLibrary::OpenH264, EncLibrary::X264}) {
        if (!umc::encLibraryAvailable(library)) continue;
        for (const Sequence& s : sequences()) {
            for (int threads : {1, 4}) {
                for (int kbps : ratesFor(s.w)) {
                    const std::string name = std::string("code/") + libraryName(library) + "/" +
                                             s.name + "/" + std::to_string(s.w) + "x" +
                                             std::to_string(s.h) + "/" + std::to_string(kbps) +
                                             "k/t" + std::to_string(threads);
                    benchmark::RegisterBenchmark(name.c_str(), codeSequence, library, &s, kbps,
                                                 threads)
                        ->Iterations(1)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
            }
            if (s.name == "testsrc2" || s.name == "pattern") {
                const int kbps = s.w >= 1280 ? 1200 : 600;
                const std::string name = std::string("calls/") + libraryName(library) + "/" +
                                         s.name + "/" + std::to_string(s.w) + "x" +
                                         std::to_string(s.h) + "/" + std::to_string(kbps) + "k";
                benchmark::RegisterBenchmark(name.c_str(), callSuitability, library, &s, kbps)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    return 0;
}();

}  // namespace
