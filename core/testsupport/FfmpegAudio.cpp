#include "testsupport/FfmpegAudio.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace ffmpeg_audio {
namespace {

std::string gError;

bool fail(const std::string& what, int code = 0) {
    gError = what;
    if (code != 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof(text));
        gError += ": ";
        gError += text;
    }
    return false;
}

int16_t toS16(float value) {
    const float scaled = value * 32768.0f;
    if (scaled > 32767.0f) return 32767;
    if (scaled < -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrintf(scaled));
}

void appendFrame(const AVFrame* frame, std::vector<int16_t>& out) {
    const int n = frame->nb_samples;
    switch (frame->format) {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: {
            const int16_t* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
            out.insert(out.end(), samples, samples + n);
            break;
        }
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: {
            const float* samples = reinterpret_cast<const float*>(frame->data[0]);
            for (int i = 0; i < n; ++i) out.push_back(toS16(samples[i]));
            break;
        }
        default:
            fail("unexpected sample format");
    }
}

}  // namespace

const std::string& lastError() {
    return gError;
}

std::vector<std::vector<uint8_t>> encode(const std::string& encoderName, int sampleRate,
                                         const std::vector<int16_t>& pcm, int fallbackFrameSize) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName.c_str());
    if (codec == nullptr) return fail("no encoder " + encoderName), out;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = sampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, 1);
    int error = avcodec_open2(context, codec, nullptr);
    if (error < 0) {
        avcodec_free_context(&context);
        return fail("open " + encoderName, error), out;
    }
    const size_t frameSize =
        static_cast<size_t>(context->frame_size > 0 ? context->frame_size : fallbackFrameSize);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&]() {
        while (avcodec_receive_packet(context, packet) == 0) {
            out.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (size_t start = 0; start + frameSize <= pcm.size(); start += frameSize) {
        frame->nb_samples = static_cast<int>(frameSize);
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = sampleRate;
        av_channel_layout_default(&frame->ch_layout, 1);
        if (av_frame_get_buffer(frame, 0) < 0) {
            fail("frame buffer");
            break;
        }
        std::copy(pcm.begin() + static_cast<long>(start),
                  pcm.begin() + static_cast<long>(start + frameSize),
                  reinterpret_cast<int16_t*>(frame->data[0]));
        error = avcodec_send_frame(context, frame);
        av_frame_unref(frame);
        if (error < 0) {
            fail("send frame", error);
            break;
        }
        drain();
    }
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return out;
}

std::vector<uint8_t> encodeG722(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& packet : encode("g722", 16000, pcm, 320))
        out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

std::vector<int16_t> decode(const std::string& decoderName, int sampleRate,
                            const std::vector<std::vector<uint8_t>>& packets,
                            int bitsPerCodedSample) {
    std::vector<int16_t> out;
    const AVCodec* codec = avcodec_find_decoder_by_name(decoderName.c_str());
    if (codec == nullptr) return fail("no decoder " + decoderName), out;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = sampleRate;
    av_channel_layout_default(&context->ch_layout, 1);
    if (bitsPerCodedSample > 0) context->bits_per_coded_sample = bitsPerCodedSample;
    int error = avcodec_open2(context, codec, nullptr);
    if (error < 0) {
        avcodec_free_context(&context);
        return fail("open " + decoderName, error), out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&]() {
        while (avcodec_receive_frame(context, frame) == 0) {
            appendFrame(frame, out);
            av_frame_unref(frame);
        }
    };
    for (const std::vector<uint8_t>& bytes : packets) {
        if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) break;
        std::copy(bytes.begin(), bytes.end(), packet->data);
        error = avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        if (error < 0) {
            fail("send packet", error);
            break;
        }
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return out;
}

}  // namespace ffmpeg_audio
