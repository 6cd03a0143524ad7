// Audio codecs per 20 ms frame against their standard counterparts in the
// same program: our G.711 and G.722 against spandsp's, and our Opus wrapper
// against FFmpeg's libopus wrapper (libavcodec's "libopus" encoder and
// decoder) with the same settings. Both wrap the same libopus, so the
// *_Bare figures (bare libopus calls) are no peer: they show each wrapper's
// overhead over the library it calls.
#include <benchmark/benchmark.h>

#include <opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// spandsp's headers need telephony.h first and each other in this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/g722.h>
// clang-format on

#include "codec/audio/CodecG711.h"
#include "codec/audio/CodecG722.h"
#include "codec/audio/CodecOpus.h"

namespace {

// A voiced tone with some harmonics at the given rate, as int16.
std::vector<int16_t> tone(int rate, int samples) {
    std::vector<int16_t> out(samples);
    // Eight harmonics of 150 Hz, the kth at 1/k of the amplitude, reach up to 1200 Hz, well below
    // half of the lowest rate used here, 8000 Hz. One second holds 150 whole periods, so going
    // back from the last sample to the first leaves no jump for codecs that keep state between
    // frames.
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (int k = 1; k <= 8; ++k) v += std::sin(2 * 3.14159265358979 * 150.0 * k * t) / k;
        // The weights 1 + 1/2 + ... + 1/8 add up to about 2.72, so a sample stays within 5000 *
        // 2.72, or about 13600, and fits int16 without clipping.
        out[i] = static_cast<int16_t>(5000.0 * v);
    }
    return out;
}

// Frame lengths are in samples and follow from the rate: 8000 * 0.02 = 160, 16000 * 0.02 = 320,
// 48000 * 0.02 = 960. The buffer sizes and strides below are built on them, so a changed length
// must still match the rate given to tone().
constexpr int kG711Frame = 160;  // 20 ms at 8 kHz
constexpr int kG722Frame = 320;  // 20 ms at 16 kHz
constexpr int kOpusFrame = 960;  // 20 ms at 48 kHz
constexpr int kFrames = 50;      // one second of frames, cycled

void BM_G711U_Encode_Ours(benchmark::State& state) {
    // Input and output buffers are set up before the loop, because the time spent inside the state
    // loop is what gets reported.
    const std::vector<int16_t> pcm = tone(8000, kG711Frame * kFrames);
    std::vector<uint8_t> out(kG711Frame);
    int frame = 0;
    for (auto _ : state) {
        // Picks the next frame and wraps after 50: pass 0 starts at sample 0, pass 49 at 7840 and
        // pass 50 at 0 again.
        const int16_t* in = &pcm[(frame++ % kFrames) * kG711Frame];
        // The media path converts 8 samples (1 ms) per call.
        for (int i = 0; i < kG711Frame; i += 8) {
            // G.711 gives one byte per sample, so the same offset i serves input and output. 160
            // is a multiple of 8, so 20 calls fill the buffer exactly.
            CodecG711::linearToULaw(in + i, &out[i], 8, CodecG711::kClip, CodecG711::kULawBias);
        }
        // Makes the output count as used; otherwise the compiler could drop the conversion and the
        // loop would time nothing.
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711U_Encode_Ours);

void BM_G711U_Encode_Spandsp(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(8000, kG711Frame * kFrames);
    std::vector<uint8_t> out(kG711Frame);
    int frame = 0;
    for (auto _ : state) {
        const int16_t* in = &pcm[(frame++ % kFrames) * kG711Frame];
        // spandsp converts one sample per call, so the loop over the frame belongs to its measured
        // cost.
        for (int i = 0; i < kG711Frame; ++i) out[i] = linear_to_ulaw(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711U_Encode_Spandsp);

void BM_G711A_Encode_Ours(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(8000, kG711Frame * kFrames);
    std::vector<uint8_t> out(kG711Frame);
    int frame = 0;
    for (auto _ : state) {
        const int16_t* in = &pcm[(frame++ % kFrames) * kG711Frame];
        for (int i = 0; i < kG711Frame; i += 8) {
            // A-law has no bias step, so this call takes the clip level alone, unlike the mu-law
            // one.
            CodecG711::linearToALaw(in + i, &out[i], 8, CodecG711::kClip);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711A_Encode_Ours);

void BM_G711A_Encode_Spandsp(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(8000, kG711Frame * kFrames);
    std::vector<uint8_t> out(kG711Frame);
    int frame = 0;
    for (auto _ : state) {
        const int16_t* in = &pcm[(frame++ % kFrames) * kG711Frame];
        for (int i = 0; i < kG711Frame; ++i) out[i] = linear_to_alaw(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711A_Encode_Spandsp);

// Makes test input for the G.711 decoders. The step 37 is odd, so the low byte runs through 256
// different values before repeating, and the 160 codes of a frame are all distinct. For example, i
// = 7 gives 270, stored as 14.
std::vector<uint8_t> codes(int n) {
    std::vector<uint8_t> out(n);
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
    return out;
}

void BM_G711U_Decode_Ours(benchmark::State& state) {
    // G.711 decodes each byte on its own, with no state between frames, so one frame can be
    // decoded again and again and no cycling is needed.
    const std::vector<uint8_t> in = codes(kG711Frame);
    std::vector<int16_t> out(kG711Frame);
    for (auto _ : state) {
        CodecG711::uLawToLinear(in.data(), out.data(), kG711Frame);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711U_Decode_Ours);

void BM_G711U_Decode_Spandsp(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kG711Frame);
    std::vector<int16_t> out(kG711Frame);
    for (auto _ : state) {
        for (int i = 0; i < kG711Frame; ++i) out[i] = ulaw_to_linear(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711U_Decode_Spandsp);

void BM_G711A_Decode_Ours(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kG711Frame);
    std::vector<int16_t> out(kG711Frame);
    for (auto _ : state) {
        CodecG711::aLawToLinear(in.data(), out.data(), kG711Frame);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711A_Decode_Ours);

void BM_G711A_Decode_Spandsp(benchmark::State& state) {
    const std::vector<uint8_t> in = codes(kG711Frame);
    std::vector<int16_t> out(kG711Frame);
    for (auto _ : state) {
        for (int i = 0; i < kG711Frame; ++i) out[i] = alaw_to_linear(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_G711A_Decode_Spandsp);

void BM_G722_Encode_Ours(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(16000, kG722Frame * kFrames);
    // G.722 is adaptive, and its predictor state runs on from frame to frame. One encoder
    // therefore serves the whole run and is created outside the timed loop.
    EncoderG722* encoder = new EncoderG722(1);
    // Two samples become one byte: 320 samples give 160 bytes per 20 ms, which is 64 kbit/s.
    std::vector<uint8_t> out(kG722Frame / 2);
    int frame = 0;
    for (auto _ : state) {
        const int16_t* in = &pcm[(frame++ % kFrames) * kG722Frame];
        // The media path encodes 16 samples (1 ms) per call.
        for (int i = 0; i < kG722Frame; i += 16) encoder->encode(in + i, &out[i / 2]);
        benchmark::DoNotOptimize(out.data());
    }
    encoder->release();
}
BENCHMARK(BM_G722_Encode_Ours);

void BM_G722_Encode_Spandsp(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(16000, kG722Frame * kFrames);
    // Passing null makes spandsp allocate the state itself, which g722_encode_free gives back
    // below. The rate of 64000 matches the 160 bytes per frame of the other encoder.
    g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> out(kG722Frame / 2);
    int frame = 0;
    for (auto _ : state) {
        const int16_t* in = &pcm[(frame++ % kFrames) * kG722Frame];
        // The whole frame goes in with one call, where the loop above makes 20 calls of 16
        // samples.
        g722_encode(encoder, out.data(), in, kG722Frame);
        benchmark::DoNotOptimize(out.data());
    }
    g722_encode_free(encoder);
}
BENCHMARK(BM_G722_Encode_Spandsp);

// Encodes the full second with one encoder, giving 16000 / 2 = 8000 bytes. Both G.722 decoder
// benchmarks read this stream, so they work on identical input.
std::vector<uint8_t> g722Stream() {
    const std::vector<int16_t> pcm = tone(16000, kG722Frame * kFrames);
    EncoderG722* encoder = new EncoderG722(1);
    std::vector<uint8_t> out(pcm.size() / 2);
    for (size_t i = 0; i < pcm.size(); i += 16) encoder->encode(&pcm[i], &out[i / 2]);
    encoder->release();
    return out;
}

void BM_G722_Decode_Ours(benchmark::State& state) {
    const std::vector<uint8_t> stream = g722Stream();
    DecoderG722* decoder = new DecoderG722(nullptr, 1);
    std::vector<int16_t> out(kG722Frame);
    int frame = 0;
    for (auto _ : state) {
        // The stride is in bytes here: a frame is 160 bytes, so frame 3 starts at byte 480.
        const uint8_t* in = &stream[(frame++ % kFrames) * (kG722Frame / 2)];
        // The output size passed is 320 * 2 = 640, the size of out in bytes, while the spandsp
        // call below is given no output size and relies on out holding two samples per input byte.
        decoder->decode(in, kG722Frame / 2, out.data(), kG722Frame * 2, false);
        benchmark::DoNotOptimize(out.data());
    }
    decoder->release();
}
BENCHMARK(BM_G722_Decode_Ours);

void BM_G722_Decode_Spandsp(benchmark::State& state) {
    const std::vector<uint8_t> stream = g722Stream();
    g722_decode_state_t* decoder = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> out(kG722Frame);
    int frame = 0;
    for (auto _ : state) {
        const uint8_t* in = &stream[(frame++ % kFrames) * (kG722Frame / 2)];
        g722_decode(decoder, out.data(), in, kG722Frame / 2);
        benchmark::DoNotOptimize(out.data());
    }
    g722_decode_free(decoder);
}
BENCHMARK(BM_G722_Decode_Spandsp);

// Settings shared by the bare encoder benchmark and the packets made for the decoders. They have
// to agree with those of the wrapper and of FFmpeg below, or the figures would compare different
// work. The loss percentage matters as much as the FEC switch: libopus spends bits on in-band FEC
// only when it expects loss.
void configureBare(OpusEncoder* encoder) {
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(48000));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
    opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(20));
}

void BM_Opus_Encode_Wrapper(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(48000, kOpusFrame * kFrames);
    EncoderOpus* encoder = new EncoderOpus(0, 48000, 48000);
    encoder->setInbandFEC(true);
    encoder->setPacketLossPerc(20);
    encoder->setVBR(true);
    std::vector<uint8_t> out(EncoderOpus::kMaxPacketBytes);
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            encoder->encode(&pcm[(frame++ % kFrames) * kOpusFrame], out.data(), 20));
    }
    encoder->release();
}
BENCHMARK(BM_Opus_Encode_Wrapper);

void BM_Opus_Encode_Bare(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(48000, kOpusFrame * kFrames);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    configureBare(encoder);
    std::vector<uint8_t> out(EncoderOpus::kMaxPacketBytes);
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_encode(encoder, &pcm[(frame++ % kFrames) * kOpusFrame],
                                             kOpusFrame, out.data(), EncoderOpus::kMaxPacketBytes));
    }
    opus_encoder_destroy(encoder);
    state.SetLabel("overhead reference: the same libopus, bare");
}
BENCHMARK(BM_Opus_Encode_Bare);

// Encodes one second into 50 packets with the bare library, so the three Opus decoder benchmarks
// are fed by the same encoder setup. Under VBR the packet sizes may differ, so each packet keeps
// its own vector.
std::vector<std::vector<uint8_t>> opusPackets() {
    const std::vector<int16_t> pcm = tone(48000, kOpusFrame * kFrames);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    configureBare(encoder);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> out(4000);
    for (int f = 0; f < kFrames; ++f) {
        const int n = opus_encode(encoder, &pcm[f * kOpusFrame], kOpusFrame, out.data(), 4000);
        // The output buffer is overwritten by the next frame, so the n bytes written are copied
        // out now.
        packets.emplace_back(out.begin(), out.begin() + n);
    }
    opus_encoder_destroy(encoder);
    return packets;
}

void BM_Opus_Decode_Wrapper(benchmark::State& state) {
    const auto packets = opusPackets();
    DecoderOpus* decoder = new DecoderOpus;
    // Room for 9600 mono samples is 200 ms at 48 kHz, more than the 120 ms (5760 samples) that an
    // Opus packet can hold at most. The 19200 passed below is the same room in bytes.
    std::vector<int16_t> out(9600);
    int frame = 0;
    for (auto _ : state) {
        const auto& packet = packets[frame++ % kFrames];
        benchmark::DoNotOptimize(decoder->decode(packet.data(), static_cast<int>(packet.size()),
                                                 out.data(), 19200, false));
    }
    decoder->release();
}
BENCHMARK(BM_Opus_Decode_Wrapper);

void BM_Opus_Decode_Bare(benchmark::State& state) {
    const auto packets = opusPackets();
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    std::vector<int16_t> out(9600);
    int frame = 0;
    for (auto _ : state) {
        const auto& packet = packets[frame++ % kFrames];
        // Reads the packet's duration from its header. It sits inside the loop, so its cost is
        // part of the figure. A 20 ms packet gives 960, which is below 9600 and so becomes the
        // frame size for opus_decode.
        const int samples = opus_packet_get_nb_samples(
            packet.data(), static_cast<opus_int32>(packet.size()), 48000);
        benchmark::DoNotOptimize(opus_decode(decoder, packet.data(),
                                             static_cast<opus_int32>(packet.size()), out.data(),
                                             samples < 9600 ? samples : 9600, 0));
    }
    opus_decoder_destroy(decoder);
    state.SetLabel("overhead reference: the same libopus, bare");
}
BENCHMARK(BM_Opus_Decode_Bare);

// FFmpeg's libopus wrapper opened as ours is configured: 48 kHz mono 16-bit,
// 48 kbit/s VBR, VoIP application, in-band FEC for 20% loss, no DTX, 20 ms.
struct FfmpegOpus {
    // Opens the codec and owns context, frame and packet until destruction. A null context is the
    // sign of failure, whether the codec is absent or would not open, so users must test it before
    // touching frame or packet.
    explicit FfmpegOpus(bool encoder) {
        // Closing an encoder with its last frame queued is no fault here.
        av_log_set_level(AV_LOG_ERROR);
        // Looked up by name because FFmpeg also has its own Opus codec, and a lookup by codec id
        // could return that one.
        const AVCodec* codec = encoder ? avcodec_find_encoder_by_name("libopus")
                                       : avcodec_find_decoder_by_name("libopus");
        // All three pointers stay null here; the free functions in the destructor accept that.
        if (codec == nullptr) return;
        context = avcodec_alloc_context3(codec);
        context->sample_rate = 48000;
        av_channel_layout_default(&context->ch_layout, 1);
        AVDictionary* options = nullptr;
        if (encoder) {
            context->sample_fmt = AV_SAMPLE_FMT_S16;
            context->bit_rate = 48000;
            av_dict_set(&options, "application", "voip", 0);
            av_dict_set(&options, "vbr", "on", 0);
            av_dict_set(&options, "fec", "1", 0);
            av_dict_set(&options, "packet_loss", "20", 0);
            av_dict_set(&options, "frame_duration", "20", 0);
            av_dict_set(&options, "dtx", "0", 0);
        } else {
            context->request_sample_fmt = AV_SAMPLE_FMT_S16;
        }
        // avcodec_open2 takes out the options it recognises and leaves the rest in the dictionary,
        // so the dictionary is freed whether or not opening worked.
        const int opened = avcodec_open2(context, codec, &options);
        av_dict_free(&options);
        // Freeing also sets context to null, which turns a failed open into the same signal as a
        // missing codec.
        if (opened < 0) avcodec_free_context(&context);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
    }
    ~FfmpegOpus() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

void BM_Opus_Encode_FfmpegLibopus(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(48000, kOpusFrame * kFrames);
    FfmpegOpus ffmpeg(true);
    if (ffmpeg.context == nullptr) {
        state.SkipWithError("FFmpeg has no libopus encoder");
        return;
    }
    AVFrame* frame = ffmpeg.frame;
    // Format, sample count and channel layout must be set before av_frame_get_buffer, which works
    // out the buffer size from them: 960 * 2 bytes for mono int16.
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = kOpusFrame;
    frame->sample_rate = 48000;
    av_channel_layout_default(&frame->ch_layout, 1);
    if (av_frame_get_buffer(frame, 0) < 0) {
        state.SkipWithError("no frame buffer");
        return;
    }
    int64_t pts = 0;
    int frameIndex = 0;
    for (auto _ : state) {
        // A caller's samples go into the codec's frame, as with any user.
        if (av_frame_make_writable(frame) < 0) break;
        std::memcpy(frame->data[0], &pcm[(frameIndex++ % kFrames) * kOpusFrame],
                    kOpusFrame * sizeof(int16_t));
        // Timestamps count samples and keep rising (0, 960, 1920, ...) even when the input wraps
        // to its first frame, so the encoder sees one continuous stream.
        frame->pts = pts;
        pts += kOpusFrame;
        avcodec_send_frame(ffmpeg.context, frame);
        // One frame sent need not mean one packet back, since the encoder may hold audio. Reading
        // until the call returns non-zero empties what is ready, so the next frame can be
        // accepted.
        while (avcodec_receive_packet(ffmpeg.context, ffmpeg.packet) == 0) {
            benchmark::DoNotOptimize(ffmpeg.packet->size);
            av_packet_unref(ffmpeg.packet);
        }
    }
    state.SetLabel("peer: FFmpeg's libopus wrapper");
}
BENCHMARK(BM_Opus_Encode_FfmpegLibopus);

void BM_Opus_Decode_FfmpegLibopus(benchmark::State& state) {
    const auto packets = opusPackets();
    FfmpegOpus ffmpeg(false);
    if (ffmpeg.context == nullptr) {
        state.SkipWithError("FFmpeg has no libopus decoder");
        return;
    }
    int frameIndex = 0;
    for (auto _ : state) {
        const auto& packet = packets[frameIndex++ % kFrames];
        // The packet's bytes as they came; FFmpeg copies them.
        ffmpeg.packet->data = const_cast<uint8_t*>(packet.data());
        ffmpeg.packet->size = static_cast<int>(packet.size());
        avcodec_send_packet(ffmpeg.context, ffmpeg.packet);
        // Takes out each decoded frame before the next packet is sent; the frame's buffer is
        // released each time so that the same AVFrame can be reused.
        while (avcodec_receive_frame(ffmpeg.context, ffmpeg.frame) == 0) {
            benchmark::DoNotOptimize(ffmpeg.frame->data[0]);
            av_frame_unref(ffmpeg.frame);
        }
    }
    // The bytes belong to packets, not to the AVPacket, so the borrowed pointer is cleared before
    // the destructor frees the AVPacket.
    ffmpeg.packet->data = nullptr;
    ffmpeg.packet->size = 0;
    state.SetLabel("peer: FFmpeg's libopus wrapper");
}
BENCHMARK(BM_Opus_Decode_FfmpegLibopus);

}  // namespace
