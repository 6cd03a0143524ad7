#include "testsupport/FfmpegComfortNoise.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace ffmpeg_cng {
namespace {

std::string gCngError;

void failCng(const std::string& what, int code = 0) {
    gCngError = what;
    if (code != 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof(text));
        gCngError += ": ";
        gCngError += text;
    }
}

}  // namespace

const std::string& lastError() {
    return gCngError;
}

std::vector<std::vector<uint8_t>> encode(const std::vector<int16_t>& pcm, int sampleRate) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_COMFORT_NOISE);
    if (codec == nullptr) return failCng("no comfort-noise encoder"), out;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = sampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, 1);
    int error = avcodec_open2(context, codec, nullptr);
    if (error < 0) {
        avcodec_free_context(&context);
        return failCng("open comfort-noise encoder", error), out;
    }
    const size_t frameSize = static_cast<size_t>(context->frame_size > 0 ? context->frame_size : 640);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const auto drain = [&]() {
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
        if (av_frame_get_buffer(frame, 0) < 0) break;
        std::copy(pcm.begin() + static_cast<long>(start),
                  pcm.begin() + static_cast<long>(start + frameSize),
                  reinterpret_cast<int16_t*>(frame->data[0]));
        error = avcodec_send_frame(context, frame);
        av_frame_unref(frame);
        if (error < 0) {
            failCng("send frame", error);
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

std::vector<int16_t> decode(const std::vector<std::vector<uint8_t>>& sids, int sampleRate) {
    std::vector<int16_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_COMFORT_NOISE);
    if (codec == nullptr) return failCng("no comfort-noise decoder"), out;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = sampleRate;
    av_channel_layout_default(&context->ch_layout, 1);
    int error = avcodec_open2(context, codec, nullptr);
    if (error < 0) {
        avcodec_free_context(&context);
        return failCng("open comfort-noise decoder", error), out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const auto drain = [&]() {
        while (avcodec_receive_frame(context, frame) == 0) {
            if (frame->format == AV_SAMPLE_FMT_S16) {
                const int16_t* samples = reinterpret_cast<const int16_t*>(frame->data[0]);
                out.insert(out.end(), samples, samples + frame->nb_samples);
            } else {
                failCng("unexpected sample format");
            }
            av_frame_unref(frame);
        }
    };
    for (const std::vector<uint8_t>& sid : sids) {
        if (av_new_packet(packet, static_cast<int>(sid.size())) < 0) break;
        std::copy(sid.begin(), sid.end(), packet->data);
        error = avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        if (error < 0) {
            failCng("send packet", error);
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

}  // namespace ffmpeg_cng
