// The video base against its standard counterparts, at 1280 x 720 and
// 1920 x 1080: our scale, conversions and blend against libyuv (and the
// scaling kinds libyuv lacks against libswscale) in the same program; DecoderAVH264 against a bare
// libavcodec send/receive loop on the same stream; the parser's NAL splitting against
// av_parser_parse2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <libyuv.h>
#include "base/stream/ReaderMem.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h264/ParserByteStreamH264.h"
#include "video/image/FrameConverter.h"
#include "video/image/FrameProducerOverlay.h"
#include "video/image/FrameRescaler.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// The generator starts from the same fixed seed on each call, so equal sizes give equal bytes and
// a shorter buffer is a prefix of a longer one. That is what lets two benchmarks of a pair work on
// identical input without sharing a buffer. Only the low byte of each 32-bit draw is kept.
Bytes noise(size_t n) {
    std::mt19937 rng(7);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Maps a benchmark argument to a picture side. Index 0 is the smaller size and any other value
// falls to the larger one, so widthOf and heightOf must be called with the same index to give a
// matching pair.
int widthOf(int64_t index) {
    return index == 0 ? 1280 : 1920;
}
int heightOf(int64_t index) {
    return index == 0 ? 720 : 1080;
}

// ---- scale ----
// Every interpolation index at three quarters of each side (the general path)
// and indices 0 and 1 at half (the exact kernels), against libyuv's I420Scale
// with the comparable filter: none for nearest, bilinear for linear, box for
// super-sampling and for the 2 x 2 averages of the half kernel. libyuv has no
// cubic or Lanczos filter: indices 2 and 4 are set beside its bilinear filter
// and beside bare libswscale doing the same kind with one kept context per
// plane shape (BM_SwscaleScale), which is the equal work.

struct ScaleCase {
    // Source width and height, destination width and height, then the interpolation index handed
    // to FrameRescaler::scale.
    int w, h, dw, dh, index;
};

// range(0): 0 = 1280 x 720, 1 = 1920 x 1080; range(1): index; range(2): 0 = half, 1 = three
// quarters.
ScaleCase scaleCase(const benchmark::State& state) {
    // Decodes the three registered arguments. The sides are multiplied before dividing, so three
    // quarters is exact: 1280 x 720 becomes 960 x 540 and 1920 x 1080 becomes 1440 x 810. Half
    // gives 640 x 360 and 960 x 540. All these sides are even, which the callers need because they
    // take the chroma planes as exactly w / 2 by h / 2.
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    const bool half = state.range(2) == 0;
    return {w, h, half ? w / 2 : w * 3 / 4, half ? h / 2 : h * 3 / 4,
            static_cast<int>(state.range(1))};
}

// The half flag matters for index 1 alone; the other indices get the same filter at both ratios.
libyuv::FilterMode comparableFilter(int index, bool half) {
    switch (index) {
        case 0:
            return libyuv::kFilterNone;
        case 1:
            return half ? libyuv::kFilterBox : libyuv::kFilterBilinear;
        case 3:
            return libyuv::kFilterBox;
        // Indices 2 and 4 land here, and they are registered at three quarters only.
        default:
            return libyuv::kFilterBilinear;
    }
}

void BM_OurScale(benchmark::State& state) {
    const ScaleCase c = scaleCase(state);
    // An I420 picture is a full luma plane and two quarter-size chroma planes, so 3 / 2 bytes per
    // pixel: 1280 x 720 takes 1382400. The cast comes first so that the product is computed in
    // size_t.
    const Bytes src = noise(static_cast<size_t>(c.w) * c.h * 3 / 2);
    Bytes dst(static_cast<size_t>(c.dw) * c.dh * 3 / 2);
    for (auto _ : state) {
        if (!FrameRescaler::scale(src.data(), PIXEL_FORMAT_I420, c.w, c.h, dst.data(), c.dw, c.dh,
                                  c.index)) {
            // SkipWithError only marks the run as failed; inside a range-for loop the break is
            // needed to leave it.
            state.SkipWithError("scale failed");
            break;
        }
        // Makes the output pointer count as used, so the compiler can't treat the work that filled
        // the buffer as dead.
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_LibyuvScale(benchmark::State& state) {
    const ScaleCase c = scaleCase(state);
    const libyuv::FilterMode mode = comparableFilter(c.index, state.range(2) == 0);
    const Bytes src = noise(static_cast<size_t>(c.w) * c.h * 3 / 2);
    Bytes dst(static_cast<size_t>(c.dw) * c.dh * 3 / 2);
    // Luma sizes of source and destination, from which the plane offsets follow: U starts at n and
    // V at n + n / 4. For 1280 x 720 that is 921600 and 1152000; for the 960 x 540 destination,
    // 518400 and 648000.
    const int n = c.w * c.h, dn = c.dw * c.dh;
    for (auto _ : state) {
        libyuv::I420Scale(src.data(), c.w, src.data() + n, c.w / 2, src.data() + n + n / 4, c.w / 2,
                          c.w, c.h, dst.data(), c.dw, dst.data() + dn, c.dw / 2,
                          dst.data() + dn + dn / 4, c.dw / 2, c.dw, c.dh, mode);
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_SwscaleScale(benchmark::State& state) {
    const ScaleCase c = scaleCase(state);
    // Only two kinds are told apart here: index 2 is bicubic and anything else becomes Lanczos, so
    // the registration must stay with indices 2 and 4.
    const int flags =
        (c.index == 2 ? SWS_BICUBIC : SWS_LANCZOS) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    const Bytes src = noise(static_cast<size_t>(c.w) * c.h * 3 / 2);
    Bytes dst(static_cast<size_t>(c.dw) * c.dh * 3 / 2);
    // Each plane is scaled as a grey picture of its own. A context is bound to one pair of sizes,
    // hence one for luma and one for chroma; U and V have the same shape and share the second.
    // Both are made before the timed loop, so building the filter tables is not measured.
    SwsContext* luma = sws_getContext(c.w, c.h, AV_PIX_FMT_GRAY8, c.dw, c.dh, AV_PIX_FMT_GRAY8,
                                      flags, nullptr, nullptr, nullptr);
    SwsContext* chroma = sws_getContext(c.w / 2, c.h / 2, AV_PIX_FMT_GRAY8, c.dw / 2, c.dh / 2,
                                        AV_PIX_FMT_GRAY8, flags, nullptr, nullptr, nullptr);
    const int n = c.w * c.h, dn = c.dw * c.dh;
    // Scales one plane in a single slice from row 0 to its full height. sws_scale takes arrays of
    // planes and strides, of which a grey picture uses the first entry; strides equal the widths
    // because the planes are tightly packed.
    auto plane = [](SwsContext* ctx, const uint8_t* from, int fw, int fh, uint8_t* to, int tw) {
        const uint8_t* sp[4] = {from, nullptr, nullptr, nullptr};
        const int ss[4] = {fw, 0, 0, 0};
        uint8_t* dp[4] = {to, nullptr, nullptr, nullptr};
        const int ds[4] = {tw, 0, 0, 0};
        sws_scale(ctx, sp, ss, 0, fh, dp, ds);
    };
    for (auto _ : state) {
        plane(luma, src.data(), c.w, c.h, dst.data(), c.dw);
        plane(chroma, src.data() + n, c.w / 2, c.h / 2, dst.data() + dn, c.dw / 2);
        plane(chroma, src.data() + n + n / 4, c.w / 2, c.h / 2, dst.data() + dn + dn / 4, c.dw / 2);
        benchmark::DoNotOptimize(dst.data());
    }
    sws_freeContext(luma);
    sws_freeContext(chroma);
}

// ---- conversions ----

void BM_OurBgraToI420(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    // Four bytes per pixel on the packed side, against 3 / 2 in the I420 result.
    const Bytes src = noise(static_cast<size_t>(w) * h * 4);
    Bytes dst(static_cast<size_t>(w) * h * 3 / 2);
    for (auto _ : state) {
        FrameConverter::bgraToI420(src.data(), dst.data(), w, h, false);
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_LibyuvARGBToI420(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    const Bytes src = noise(static_cast<size_t>(w) * h * 4);
    Bytes dst(static_cast<size_t>(w) * h * 3 / 2);
    const int n = w * h;
    for (auto _ : state) {
        // libyuv names this format after the little-endian 32-bit word, so its ARGB lies in memory
        // as B, G, R, A: the same byte order as the BGRA input of BM_OurBgraToI420.
        libyuv::ARGBToI420(src.data(), 4 * w, dst.data(), w, dst.data() + n, w / 2,
                           dst.data() + n + n / 4, w / 2, w, h);
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_OurYuy2ToI420(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    // YUY2 packs two pixels into four bytes (Y, U, Y, V), hence two bytes per pixel and a stride
    // of 2 * w in the libyuv call.
    const Bytes src = noise(static_cast<size_t>(w) * h * 2);
    Bytes dst(static_cast<size_t>(w) * h * 3 / 2);
    for (auto _ : state) {
        FrameConverter::yuy2ToI420(src.data(), dst.data(), w, h, false, false);
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_LibyuvYUY2ToI420(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    const Bytes src = noise(static_cast<size_t>(w) * h * 2);
    Bytes dst(static_cast<size_t>(w) * h * 3 / 2);
    const int n = w * h;
    for (auto _ : state) {
        libyuv::YUY2ToI420(src.data(), 2 * w, dst.data(), w, dst.data() + n, w / 2,
                           dst.data() + n + n / 4, w / 2, w, h);
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_OurNv12ToI420(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    const Bytes src = noise(static_cast<size_t>(w) * h * 3 / 2);
    // NV12 and I420 hold the same samples and differ in how chroma is laid out, so the result is
    // exactly as large as the source.
    Bytes dst(src.size());
    const int n = w * h;
    for (auto _ : state) {
        FrameConverter::nv12ToI420(src.data(), src.data() + n, dst.data(), w, h);
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_LibyuvNV12ToI420(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    const Bytes src = noise(static_cast<size_t>(w) * h * 3 / 2);
    Bytes dst(src.size());
    const int n = w * h;
    for (auto _ : state) {
        // The interleaved chroma plane has a stride of w, not w / 2: each of its rows holds w / 2
        // pairs of U and V. The separate output planes go back to w / 2.
        libyuv::NV12ToI420(src.data(), w, src.data() + n, w, dst.data(), w, dst.data() + n, w / 2,
                           dst.data() + n + n / 4, w / 2, w, h);
        benchmark::DoNotOptimize(dst.data());
    }
}

// ---- blend: an I420A overlay with half its alpha transparent, half mixed ----

Bytes overlayAlpha(size_t n) {
    Bytes a = noise(n);
    // The zeros form one block at the front, so the top half of the picture is transparent: at
    // 1280 x 720 the first 460800 of 921600 bytes, rows 0 to 359. The rest keeps its noise, which
    // spans 0 to 255.
    for (size_t i = 0; i < n / 2; ++i) a[i] = 0;
    return a;
}

void BM_OurBlendI420(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    const int n = w * h;
    // The I420A size must reach past the colour planes: the writes below go up to 2 * n + n / 2 +
    // n / 4 bytes, which is 2534400 at 1280 x 720.
    Bytes ov = noise(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420A, w, h)));
    const Bytes alpha = overlayAlpha(static_cast<size_t>(n));
    // The full-size alpha plane follows Y, U and V, so it starts at n + n / 2, byte 1382400 at
    // 1280 x 720, and takes n bytes.
    std::memcpy(ov.data() + n + n / 2, alpha.data(), static_cast<size_t>(n));
    for (int i = 0; i < n / 4; ++i)
        ov[static_cast<size_t>(2 * n + n / 2 + i)] = alpha[static_cast<size_t>(2 * i)];
    const Bytes base = noise(static_cast<size_t>(n) * 3 / 2);
    Bytes out(base.size());
    for (auto _ : state) {
        FrameProducerOverlay::blendI420AOver(ov.data(), base.data(), out.data(), w, h);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_LibyuvI420Blend(benchmark::State& state) {
    const int w = widthOf(state.range(0)), h = heightOf(state.range(0));
    const int n = w * h;
    const Bytes ov = noise(static_cast<size_t>(n) * 3 / 2);
    const Bytes alpha = overlayAlpha(static_cast<size_t>(n));
    const Bytes base = noise(static_cast<size_t>(n) * 3 / 2);
    Bytes out(base.size());
    for (auto _ : state) {
        // The first picture is the one weighted by alpha, so the overlay must come before the
        // base. libyuv takes a single full-size alpha plane and reduces it for chroma itself, so
        // that reduction is part of the time measured here.
        libyuv::I420Blend(ov.data(), w, ov.data() + n, w / 2, ov.data() + n + n / 4, w / 2,
                          base.data(), w, base.data() + n, w / 2, base.data() + n + n / 4, w / 2,
                          alpha.data(), w, out.data(), w, out.data() + n, w / 2,
                          out.data() + n + n / 4, w / 2, w, h);
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- H.264: a libx264 stream made once ----

const std::string& stream(int64_t index) {
    // One stream per size, kept for the life of the program. The library may enter a benchmark
    // function several times while it settles the iteration count, and the callers hold references
    // into this array; index must be 0 or 1. Callers ask for the stream ahead of their timed loop,
    // so encoding is not measured.
    static std::string streams[2];
    std::string& s = streams[index];
    if (s.empty()) {
        const std::string path = "/tmp/video_bench_" + std::to_string(index) + ".h264";
        const std::string command =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
            std::to_string(widthOf(index)) + "x" + std::to_string(heightOf(index)) +
            ":rate=30 -frames:v 30 -c:v libx264 -profile:v baseline -b:v 2M -f h264 " + path;
        // The file is read only if the command succeeded. On failure the string stays empty, and
        // the next call for this index runs the command again.
        if (std::system(command.c_str()) == 0) {
            FILE* f = std::fopen(path.c_str(), "rb");
            char chunk[65536];
            size_t got;
            while (f != nullptr && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
                s.append(chunk, got);
            if (f != nullptr) std::fclose(f);
            // The bytes are in memory by now, so the temporary file is no longer needed.
            std::remove(path.c_str());
        }
    }
    return s;
}

void BM_OurDecoderAVH264(benchmark::State& state) {
    const std::string& s = stream(state.range(0));
    // One output buffer for all pictures, with room for 3840 x 2176, well above both stream sizes.
    Bytes buffer(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, 3840, 2176)));
    int64_t pictures = 0;
    for (auto _ : state) {
        // Reader and decoder are built anew in each iteration, since one pass consumes the stream.
        // Their set-up and release are therefore timed, as the context's are in BM_BareLibavcodec.
        auto* reader = new ReaderMem(s.data(), static_cast<long>(s.size()));
        auto* decoder = new DecoderAVH264(reader, 0);
        // Gives up this function's reference at once. The loop below relies on the decoder holding
        // its own, and releasing the decoder ends the iteration.
        reader->release();
        for (;;) {
            const int r = decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420);
            // Only a delivered picture is counted. Results other than the two tested next simply
            // lead to another call.
            if (r == NF_SUCCESS) ++pictures;
            if (r == NF_END_OF_STREAM || r == NF_CODEC_NOT_AVAILABLE) break;
        }
        decoder->release();
    }
    // The total over all iterations is divided by their number, so a full decode of the 30-frame
    // stream shows as 30. The same counter in BM_BareLibavcodec lets a reader check that both
    // sides did equal work.
    state.counters["pictures"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kAvgIterations);
}

// The same stream through libavcodec alone: split by its parser, sent and
// received, each picture copied out once as the decoder does.
void BM_BareLibavcodec(benchmark::State& state) {
    const std::string& s = stream(state.range(0));
    Bytes buffer(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, 3840, 2176)));
    // libavcodec's bit readers may read past the end of their input, so the copy carries the
    // required zeroed padding.
    Bytes padded(s.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), s.data(), s.size());
    int64_t pictures = 0;
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        // The decoder's own settings: low delay, the library's thread count.
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
        ctx->thread_count = 0;
        // Flags and thread count have to be set before this call, because opening the codec is
        // what puts them into effect.
        avcodec_open2(ctx, codec, nullptr);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // Takes out every picture that is ready. A negative result ends the loop, either because
        // more input is wanted or because the flushed decoder is empty. Running it after each
        // packet keeps the decoder from refusing the next one for want of room.
        auto drain = [&]() {
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                const int w = frame->width, h = frame->height;
                for (int p = 0; p < 3; ++p) {
                    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
                    uint8_t* dst =
                        buffer.data() + (p == 0 ? 0 : (p == 1 ? w * h : w * h + w * h / 4));
                    // Copied row by row because linesize can exceed the visible width; the
                    // destination is packed, with U at w * h and V a quarter of that further on.
                    for (int y = 0; y < ph; ++y)
                        std::memcpy(dst + y * pw, frame->data[p] + y * frame->linesize[p],
                                    static_cast<size_t>(pw));
                }
                ++pictures;
                av_frame_unref(frame);
            }
        };
        const uint8_t* data = padded.data();
        int left = static_cast<int>(s.size());
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            // The parser returns how many bytes it consumed and sets outSize only when an access
            // unit is complete. A step can therefore consume input and yield nothing, so the
            // position advances by used whatever the output.
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            data += used;
            left -= used;
            if (outSize > 0) {
                // The packet merely points at the parser's bytes and owns nothing. As the data is
                // not reference-counted, libavcodec copies what it must keep, which leaves the
                // packet free for reuse.
                pkt->data = out;
                pkt->size = outSize;
                avcodec_send_packet(ctx, pkt);
                drain();
            }
        }
        // The parser holds the last access unit until it is flushed.
        uint8_t* last = nullptr;
        int lastSize = 0;
        av_parser_parse2(parser, ctx, &last, &lastSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                         0);
        if (lastSize > 0) {
            pkt->data = last;
            pkt->size = lastSize;
            avcodec_send_packet(ctx, pkt);
            drain();
        }
        // A null packet puts the decoder into draining, so the pictures still held back by its
        // threads come out in the last drain. After that it takes no more input, which suits a
        // context freed at the end of the iteration.
        avcodec_send_packet(ctx, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&pkt);
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }
    state.counters["pictures"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kAvgIterations);
}

// ---- NAL splitting ----

void BM_OurParserSplit(benchmark::State& state) {
    const std::string& s = stream(state.range(0));
    // One work buffer of the parser's own size serves all units; each call overwrites the one
    // before. The loop stops at the first result that is zero or negative.
    Bytes unit(ParserByteStreamH264::kWorkBufferSize);
    int64_t units = 0;
    for (auto _ : state) {
        auto* reader = new ReaderMem(s.data(), static_cast<long>(s.size()));
        ParserByteStreamH264 parser(reader);
        reader->release();
        while (parser.readNalUnit(unit.data(), static_cast<int>(unit.size()), true) > 0) ++units;
    }
    // Bytes per second is the figure to compare with BM_AvParserSplit. The counters differ in
    // kind: here each NAL unit counts, there each packet is an access unit that may hold several
    // of them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(s.size()));
    state.counters["units"] =
        benchmark::Counter(static_cast<double>(units), benchmark::Counter::kAvgIterations);
}

void BM_AvParserSplit(benchmark::State& state) {
    const std::string& s = stream(state.range(0));
    Bytes padded(s.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), s.data(), s.size());
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    // This context is never opened: it is there because av_parser_parse2 needs one, and is made
    // once outside the timed loop. The parser keeps state between calls, so it is made anew for
    // each pass.
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    int64_t packets = 0;
    for (auto _ : state) {
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        const uint8_t* data = padded.data();
        int left = static_cast<int>(s.size());
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            data += used;
            left -= used;
            if (outSize > 0) ++packets;
        }
        av_parser_close(parser);
    }
    avcodec_free_context(&ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(s.size()));
    state.counters["packets"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kAvgIterations);
}

}  // namespace

// Arguments are size, interpolation index and ratio. The first product gives 4 cases at half and
// the second 10 at three quarters. BM_LibyuvScale needs the same lists, so that each case has its
// counterpart.
BENCHMARK(BM_OurScale)
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}, {1}});
BENCHMARK(BM_LibyuvScale)
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}, {1}});
BENCHMARK(BM_SwscaleScale)->ArgsProduct({{0, 1}, {2, 4}, {1}});
BENCHMARK(BM_OurBgraToI420)->Arg(0)->Arg(1);
BENCHMARK(BM_LibyuvARGBToI420)->Arg(0)->Arg(1);
BENCHMARK(BM_OurYuy2ToI420)->Arg(0)->Arg(1);
BENCHMARK(BM_LibyuvYUY2ToI420)->Arg(0)->Arg(1);
BENCHMARK(BM_OurNv12ToI420)->Arg(0)->Arg(1);
BENCHMARK(BM_LibyuvNV12ToI420)->Arg(0)->Arg(1);
BENCHMARK(BM_OurBlendI420)->Arg(0)->Arg(1);
BENCHMARK(BM_LibyuvI420Blend)->Arg(0)->Arg(1);
// The argument picks both the picture size and the slot in the stream cache, so it must stay 0 or
// 1.
BENCHMARK(BM_OurDecoderAVH264)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibavcodec)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurParserSplit)->Arg(0)->Arg(1);
BENCHMARK(BM_AvParserSplit)->Arg(0)->Arg(1);
