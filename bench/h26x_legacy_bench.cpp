// The older video codecs against FFmpeg in the same program, on the same CIF
// frames (testsrc2 made by ffmpeg at start-up). Each speed pair does equal work:
// - H.261 encoding: BM_H261EncodeOursFresh against
//   BM_H261EncodeFfmpegSamePictures, FFmpeg's h261 encoder given exactly the
//   pictures ours coded, at the rate ours reached (each stream's PSNR measured
//   through libavcodec's h261 decoder, counter "psnr", with its rate "kbps").
// - H.261 decoding: BM_H261DecodeOurs against BM_H261DecodeFfmpeg on the same
//   FFmpeg-made stream, one decoder kept by each side, each picture copied
//   once into one buffer (see there).
// - BM_H261RateControlOurs and BM_H261RateControlFfmpeg are rate-control
//   figures, not a speed comparison: at 320 kbit/s our rate control skips
//   pictures to hold the rate and codes about 6 of the 60, FFmpeg's codes all
//   60 (counters: pictures coded, rate, PSNR of the coded pictures and of every
//   picture as a viewer sees it).
// - H.263: the wrappers (EncoderH263DR, DecoderH263DR) against bare
//   libavcodec calls doing the same work (384 kbit/s, RFC 2190 packets cut by
//   our packetiser in both).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "base/stream/ReaderMem.h"
#include "base/stream/Writer.h"
#include "platform/dr_h263/DrH263Rtp.h"
#include "video/decoder/DecoderH263DR.h"
#include "video/encoder/EncoderH263DR.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/DecoderH261QB.h"
#include "video/h261/EncoderH261QB.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kW = 352;
constexpr int kH = 288;
constexpr size_t kPicture = kW * kH * 3 / 2;
constexpr int kFrames = 60;

using Bytes = std::vector<uint8_t>;

const Bytes& sourceFrames() {
    static const Bytes frames = [] {
        Bytes out;
        FILE* p = ::popen(
            "ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=352x288:rate=30 "
            "-frames:v 60 "
            "-pix_fmt yuv420p -f rawvideo -",
            "r");
        if (p == nullptr) return out;
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        ::pclose(p);
        return out;
    }();
    return frames;
}

double psnrOf(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// ---- libavcodec helpers ----

struct AvEncoder {
    AVCodecContext* c = nullptr;
    AVFrame* f = nullptr;
    AVPacket* p = nullptr;
    AvEncoder(const char* name, int bps, AVRational timeBase, int payload) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        c = avcodec_alloc_context3(codec);
        c->width = kW;
        c->height = kH;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = timeBase;
        c->bit_rate = bps;
        c->rc_max_rate = bps;
        c->rc_buffer_size = bps / 2;
        c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
        c->gop_size = 132;
        c->qmin = 2;
        c->me_range = 16;
        c->max_b_frames = 0;
        if (payload > 0) {
            av_opt_set_int(c->priv_data, "ps", payload - 4, 0);
            av_opt_set_int(c->priv_data, "mb_info", payload - 8, 0);
        }
        avcodec_open2(c, codec, nullptr);
        f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = kW;
        f->height = kH;
        av_frame_get_buffer(f, 0);
        p = av_packet_alloc();
    }
    ~AvEncoder() {
        avcodec_free_context(&c);
        av_frame_free(&f);
        av_packet_free(&p);
    }
    // Codes one picture; the packet stays in p until the next call.
    bool encode(const uint8_t* picture, int64_t pts) {
        av_frame_make_writable(f);
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane == 0 ? kW : kW / 2;
            const int h = plane == 0 ? kH : kH / 2;
            const uint8_t* src =
                picture + (plane == 0 ? 0 : (plane == 1 ? kW * kH : kW * kH * 5 / 4));
            for (int y = 0; y < h; ++y)
                std::memcpy(f->data[plane] + y * f->linesize[plane], src + y * w,
                            static_cast<size_t>(w));
        }
        f->pts = pts;
        av_packet_unref(p);
        return avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, p) == 0;
    }
};

// The source frames coded by one of FFmpeg's encoders, as one stream.
Bytes encodeAll(const char* name, int bps, AVRational timeBase) {
    AvEncoder e(name, bps, timeBase, 0);
    Bytes out;
    for (int i = 0; i < kFrames; ++i) {
        if (e.encode(sourceFrames().data() + static_cast<size_t>(i) * kPicture, i))
            out.insert(out.end(), e.p->data, e.p->data + e.p->size);
    }
    return out;
}

struct AvDecoder {
    AVCodecContext* c = nullptr;
    AVFrame* f = nullptr;
    AVPacket* p = nullptr;
    explicit AvDecoder(AVCodecID id) {
        const AVCodec* codec = avcodec_find_decoder(id);
        c = avcodec_alloc_context3(codec);
        avcodec_open2(c, codec, nullptr);
        f = av_frame_alloc();
        p = av_packet_alloc();
    }
    ~AvDecoder() {
        avcodec_free_context(&c);
        av_frame_free(&f);
        av_packet_free(&p);
    }
    // Decodes whole pictures (split by the codec's parser) into I420 pictures.
    std::vector<Bytes> decodeStream(const Bytes& stream, bool keep) {
        std::vector<Bytes> out;
        AVCodecParserContext* parser = av_parser_init(c->codec_id);
        Bytes padded(stream);
        padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const uint8_t* at = padded.data();
        int left = static_cast<int>(stream.size());
        for (bool flushing = false;;) {
            uint8_t* data = nullptr;
            int size = 0;
            const int used =
                av_parser_parse2(parser, c, &data, &size, flushing ? nullptr : at,
                                 flushing ? 0 : left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (!flushing) {
                at += used;
                left -= used;
            }
            if (size > 0) {
                av_new_packet(p, size);
                std::memcpy(p->data, data, static_cast<size_t>(size));
                avcodec_send_packet(c, p);
                av_packet_unref(p);
                while (avcodec_receive_frame(c, f) == 0) {
                    if (!keep) {
                        out.emplace_back();
                        continue;
                    }
                    Bytes pic;
                    pic.reserve(kPicture);
                    for (int plane = 0; plane < 3; ++plane) {
                        const int w = plane == 0 ? f->width : f->width / 2;
                        const int h = plane == 0 ? f->height : f->height / 2;
                        for (int y = 0; y < h; ++y)
                            pic.insert(pic.end(), f->data[plane] + y * f->linesize[plane],
                                       f->data[plane] + y * f->linesize[plane] + w);
                    }
                    out.push_back(std::move(pic));
                }
            }
            if (flushing) break;
            if (left == 0 && size == 0) flushing = true;
        }
        av_parser_close(parser);
        return out;
    }
};

// Picture i of the decode against source picture coded[i] (all of them in
// order when coded is empty).
double meanPsnr(const std::vector<Bytes>& decoded, const Bytes& source,
                const std::vector<size_t>& coded = {}) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const size_t at = coded.empty() ? i : (i < coded.size() ? coded[i] : source.size());
        if (decoded[i].size() != kPicture || (at + 1) * kPicture > source.size()) continue;
        sum += psnrOf(decoded[i].data(), source.data() + at * kPicture, kPicture);
        ++n;
    }
    return n == 0 ? 0 : sum / static_cast<double>(n);
}

// ---- H.261 ----

class BenchFrames : public FrameProducer {
public:
    explicit BenchFrames(const Bytes& frames) : frames_(frames) {}
    int getSupportedPixelFormats() override { return PIXEL_FORMAT_I420; }
    int getFrame(uint8_t* buffer, int) override {
        if ((next_ + 1) * kPicture > frames_.size()) return NF_END_OF_STREAM;
        if (buffer != nullptr) {
            std::memcpy(buffer, frames_.data() + next_ * kPicture, kPicture);
            coded.push_back(next_);
        }
        ++next_;
        return NF_SUCCESS;
    }
    int getWidth() override { return kW; }
    int getHeight() override { return kH; }
    void rewind() {
        next_ = 0;
        coded.clear();
    }
    std::vector<size_t> coded;  // the source pictures taken, in order

private:
    const Bytes& frames_;
    size_t next_ = 0;
};

class BenchSink : public Writer {
public:
    int writeBytes(const void* data, int size) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data),
                     static_cast<const uint8_t*>(data) + size);
        return size;
    }
    bool flush() override { return true; }
    Bytes bytes;
};

void BM_H261RateControlOurs(benchmark::State& state) {
    state.SetLabel("rate control, not a speed comparison");
    const Bytes& frames = sourceFrames();
    auto* source = new BenchFrames(frames);
    auto* sink = new BenchSink;
    auto* encoder = new EncoderH261QB(source, sink, nullptr);
    encoder->setSize(kW, kH);
    encoder->setBitrate(320000);
    encoder->setFrameRate(30);
    for (auto _ : state) {
        source->rewind();
        sink->bytes.clear();
        encoder->runSequence();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    AvDecoder check(AV_CODEC_ID_H261);
    const std::vector<Bytes> decoded = check.decodeStream(sink->bytes, true);
    state.counters["psnr"] = meanPsnr(decoded, frames, source->coded);
    state.counters["coded"] = static_cast<double>(source->coded.size());
    // As a viewer sees it: each source picture against the last picture coded
    // at or before it (the encoder skips pictures to hold its rate).
    double shown = 0;
    int counted = 0;
    for (int i = 0; i < kFrames; ++i) {
        int last = -1;
        for (size_t k = 0; k < source->coded.size() && k < decoded.size(); ++k)
            if (source->coded[k] <= static_cast<size_t>(i)) last = static_cast<int>(k);
        if (last < 0) continue;
        shown += psnrOf(decoded[static_cast<size_t>(last)].data(),
                        frames.data() + static_cast<size_t>(i) * kPicture, kPicture);
        ++counted;
    }
    state.counters["psnr_shown"] = counted > 0 ? shown / counted : 0;
    state.counters["kbps"] = static_cast<double>(sink->bytes.size()) * 8 * 30 / kFrames / 1000;
    encoder->release();
    sink->release();
    source->release();
}

void BM_H261RateControlFfmpeg(benchmark::State& state) {
    state.SetLabel("rate control, not a speed comparison");
    const Bytes& frames = sourceFrames();
    Bytes stream;
    for (auto _ : state) stream = encodeAll("h261", 320000, AVRational{1, 30});
    state.SetItemsProcessed(state.iterations() * kFrames);
    AvDecoder check(AV_CODEC_ID_H261);
    state.counters["psnr"] = meanPsnr(check.decodeStream(stream, true), frames);
    state.counters["kbps"] = static_cast<double>(stream.size()) * 8 * 30 / kFrames / 1000;
}

// One sequence of a fresh encoder of ours at 320 kbit/s: the source pictures it
// took (its rate control skips some) and its stream.
struct OurH261Run {
    std::vector<size_t> coded;
    Bytes stream;
    int bitsPerSecond() const { return static_cast<int>(stream.size() * 8 * 30 / kFrames); }
};

OurH261Run encodeOursFresh() {
    OurH261Run r;
    auto* source = new BenchFrames(sourceFrames());
    auto* sink = new BenchSink;
    auto* encoder = new EncoderH261QB(source, sink, nullptr);
    encoder->setSize(kW, kH);
    encoder->setBitrate(320000);
    encoder->setFrameRate(30);
    encoder->runSequence();
    r.coded = source->coded;
    r.stream.swap(sink->bytes);
    encoder->release();
    sink->release();
    source->release();
    return r;
}

const OurH261Run& ourH261Run() {
    static const OurH261Run run = encodeOursFresh();
    return run;
}

// Our encoder as FFmpeg's is timed: a fresh encoder each iteration (a second
// sequence on the same encoder starts from the quantiser the first left and
// codes other pictures).
void BM_H261EncodeOursFresh(benchmark::State& state) {
    sourceFrames();  // made by ffmpeg once, before any timing
    OurH261Run run;
    for (auto _ : state) run = encodeOursFresh();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(run.coded.size()));
    state.counters["coded"] = static_cast<double>(run.coded.size());
    state.counters["kbps"] = run.bitsPerSecond() / 1000.0;
    AvDecoder check(AV_CODEC_ID_H261);
    state.counters["psnr"] =
        meanPsnr(check.decodeStream(run.stream, true), sourceFrames(), run.coded);
}

// FFmpeg's h261 on exactly the pictures our encoder coded, spread over the same
// two seconds and at the bit rate ours reached: equal picture count and rate,
// so the time per iteration compares with BM_H261EncodeOursFresh directly.
void BM_H261EncodeFfmpegSamePictures(benchmark::State& state) {
    const Bytes& frames = sourceFrames();
    const OurH261Run& ours = ourH261Run();
    const int n = static_cast<int>(ours.coded.size());
    const AVRational timeBase{kFrames, 30 * n};
    Bytes stream;
    for (auto _ : state) {
        AvEncoder e("h261", ours.bitsPerSecond(), timeBase, 0);
        stream.clear();
        for (int i = 0; i < n; ++i) {
            if (e.encode(frames.data() + ours.coded[static_cast<size_t>(i)] * kPicture, i))
                stream.insert(stream.end(), e.p->data, e.p->data + e.p->size);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    AvDecoder check(AV_CODEC_ID_H261);
    state.counters["psnr"] = meanPsnr(check.decodeStream(stream, true), frames, ours.coded);
    state.counters["coded"] = n;
    state.counters["kbps"] = static_cast<double>(stream.size()) * 8 * 30 / kFrames / 1000;
    state.counters["target_kbps"] = ours.bitsPerSecond() / 1000.0;
}

const Bytes& ffmpegH261() {
    static const Bytes stream = encodeAll("h261", 320000, AVRational{1, 30});
    return stream;
}

// Decoding compares equal work: each side keeps one decoder for the whole run
// and starts every pass from the stream's first byte (ours: the reader rewound
// and the decoder reset; FFmpeg's: its buffers flushed), decodes the 60
// pictures and copies each picture once into one caller's buffer. FFmpeg's
// decoder takes whole pictures, so its parser splits the stream once before
// the timing; ours finds the picture boundaries in its bit reader as it decodes.
void BM_H261DecodeOurs(benchmark::State& state) {
    const Bytes& stream = ffmpegH261();
    Bytes picture(kPicture);
    auto* reader = new BitReaderMem(stream.data(), static_cast<int>(stream.size()));
    auto* decoder = new DecoderH261QB(reader, 0);
    int64_t pictures = 0;
    for (auto _ : state) {
        reader->setBuffer(stream.data(), 31);
        reader->setEnd(static_cast<int>(stream.size()));
        decoder->reset();
        for (;;) {
            const int r = decoder->getFrame(picture.data(), PIXEL_FORMAT_I420);
            if (r == NF_SUCCESS) {
                ++pictures;
            } else if (r != NF_NOT_YET_AVAILABLE) {
                break;
            }
        }
        benchmark::DoNotOptimize(picture.data());
    }
    decoder->release();
    reader->release();
    state.SetItemsProcessed(pictures);
    state.counters["pictures"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kAvgIterations);
}

// The stream cut into whole pictures by FFmpeg's parser, once.
std::vector<Bytes> ffmpegH261Pictures() {
    std::vector<Bytes> out;
    const Bytes& stream = ffmpegH261();
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H261);
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H261));
    Bytes padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* at = padded.data();
    int left = static_cast<int>(stream.size());
    for (bool flushing = false;;) {
        uint8_t* data = nullptr;
        int size = 0;
        const int used = av_parser_parse2(parser, ctx, &data, &size, flushing ? nullptr : at,
                                          flushing ? 0 : left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (!flushing) {
            at += used;
            left -= used;
        }
        if (size > 0) {
            out.emplace_back(data, data + size);
        }
        if (flushing) break;
        if (left == 0 && size == 0) flushing = true;
    }
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    return out;
}

void BM_H261DecodeFfmpeg(benchmark::State& state) {
    const std::vector<Bytes> units = ffmpegH261Pictures();
    // Each packet with the padding libavcodec reads past its end.
    std::vector<Bytes> padded;
    for (const Bytes& u : units) {
        Bytes p(u);
        p.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        padded.push_back(std::move(p));
    }
    AvDecoder d(AV_CODEC_ID_H261);
    Bytes picture(kPicture);
    int64_t pictures = 0;
    auto copyOut = [&]() {
        while (avcodec_receive_frame(d.c, d.f) == 0) {
            uint8_t* out = picture.data();
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane == 0 ? d.f->width : d.f->width / 2;
                const int h = plane == 0 ? d.f->height : d.f->height / 2;
                for (int y = 0; y < h; ++y, out += w) {
                    std::memcpy(out, d.f->data[plane] + y * d.f->linesize[plane],
                                static_cast<size_t>(w));
                }
            }
            ++pictures;
            av_frame_unref(d.f);
        }
    };
    for (auto _ : state) {
        avcodec_flush_buffers(d.c);
        for (size_t i = 0; i < units.size(); ++i) {
            d.p->data = padded[i].data();
            d.p->size = static_cast<int>(units[i].size());
            avcodec_send_packet(d.c, d.p);
            copyOut();
        }
        avcodec_send_packet(d.c, nullptr);
        copyOut();
        benchmark::DoNotOptimize(picture.data());
    }
    d.p->data = nullptr;
    d.p->size = 0;
    state.SetItemsProcessed(pictures);
    state.counters["pictures"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kAvgIterations);
}

// ---- H.263 wrappers against bare libavcodec ----

class BenchPackets : public EncoderListener {
public:
    int onEncodedPacket(uint8_t* rtp, int length) override {
        (void)rtp;
        bytes += static_cast<size_t>(length);
        return 0;
    }
    size_t bytes = 0;
};

void BM_H263EncodeWrapper(benchmark::State& state) {
    const Bytes& frames = sourceFrames();
    EncoderVideoParamsH263 params;
    params.flag1[0] = true;
    params.bitrate = 384000;
    params.frameRate = 30;
    params.value5[0] = 2;
    params.value5[1] = 31;
    params.maxPacketSize = 1250;
    params.payloadFormat = EncoderVideoParamsH263::kPayloadRfc2190;
    auto* packets = new BenchPackets;
    for (auto _ : state) {
        auto* source = new BenchFrames(frames);
        auto* encoder = new EncoderH263DR(source, nullptr, packets, params);
        encoder->encode(kFrames);
        encoder->release();
        source->release();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["bytes"] =
        static_cast<double>(packets->bytes) / static_cast<double>(state.iterations());
    packets->release();
}

void BM_H263EncodeBare(benchmark::State& state) {
    const Bytes& frames = sourceFrames();
    size_t bytes = 0;
    for (auto _ : state) {
        AvEncoder e("h263", 384000, AVRational{1001, 30000}, 1250);
        for (int i = 0; i < kFrames; ++i) {
            if (!e.encode(frames.data() + static_cast<size_t>(i) * kPicture, i)) continue;
            size_t infoSize = 0;
            const uint8_t* info = av_packet_get_side_data(e.p, AV_PKT_DATA_H263_MB_INFO, &infoSize);
            const auto payloads = dr::packetizeRfc2190(e.p->data, static_cast<size_t>(e.p->size),
                                                       dr::parseH263MbInfo(info, infoSize), 1250);
            for (const auto& p : payloads) bytes += p.size() + 12;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

const Bytes& ffmpegH263() {
    static const Bytes stream = encodeAll("h263", 384000, AVRational{1001, 30000});
    return stream;
}

void BM_H263DecodeWrapper(benchmark::State& state) {
    const Bytes& stream = ffmpegH263();
    Bytes picture(kPicture);
    int pictures = 0;
    for (auto _ : state) {
        auto* reader = new ReaderMem(stream.data(), static_cast<long>(stream.size()));
        auto* decoder = new DecoderH263DR(reader);
        while (decoder->getFrame(picture.data(), PIXEL_FORMAT_I420) == 1) ++pictures;
        decoder->release();
        reader->release();
    }
    state.SetItemsProcessed(pictures);
}

void BM_H263DecodeBare(benchmark::State& state) {
    const Bytes& stream = ffmpegH263();
    int pictures = 0;
    for (auto _ : state) {
        AvDecoder d(AV_CODEC_ID_H263);
        pictures += static_cast<int>(d.decodeStream(stream, true).size());
    }
    state.SetItemsProcessed(pictures);
}

}  // namespace

BENCHMARK(BM_H261RateControlOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261RateControlFfmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261EncodeOursFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261EncodeFfmpegSamePictures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H261DecodeFfmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H263EncodeWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H263EncodeBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H263DecodeWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H263DecodeBare)->Unit(benchmark::kMillisecond);
