// The audio-file decoding module (see AudioFileDecoding.h): the only code of
// the program that links libavformat, loaded on the first decoding.

#include "platform/avfoundation/AudioFileDecoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace avfoundation {

namespace {

struct PlayerFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PlayerCodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PlayerPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct PlayerFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PlayerResamplerFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

std::string playerAvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One file's audio, decoded and converted step by step; each step answers
// false with the reason in error_.
class PlayerDecoder {
public:
    PlayerDecoder(const std::string& path, int sampleRate, int maxSeconds)
        : path_(path),
          sampleRate_(sampleRate),
          maxSeconds_(maxSeconds),
          maxSamples_(static_cast<size_t>(maxSeconds) * static_cast<size_t>(sampleRate)) {}

    bool decode(std::vector<int16_t>* samples) {
        if (!open() || !openCodec() || !openResampler()) return false;
        std::unique_ptr<AVPacket, PlayerPacketFreer> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, PlayerFrameFreer> frame(av_frame_alloc());
        if (!packet || !frame) return fail("out of memory");
        for (;;) {
            const int read = av_read_frame(format_.get(), packet.get());
            if (read == AVERROR_EOF) break;
            if (read < 0) return fail("cannot read: " + playerAvError(read));
            const bool ours = packet->stream_index == stream_;
            const int sent = ours ? avcodec_send_packet(codec_.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            // A damaged packet is skipped, as players do; the rest still plays.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                return fail("cannot decode: " + playerAvError(sent));
            }
            if (ours && !receive(frame.get(), samples)) return false;
        }
        avcodec_send_packet(codec_.get(), nullptr);
        if (!receive(frame.get(), samples) || !convert(nullptr, 0, samples)) return false;
        if (samples->empty()) return fail("no audio");
        return true;
    }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        error_ = path_ + ": " + why;
        return false;
    }

    bool open() {
        // "file:" keeps the path a path: FFmpeg would read a colon in it as
        // the end of a protocol name.
        AVFormatContext* context = nullptr;
        const std::string url = "file:" + path_;
        const int opened = avformat_open_input(&context, url.c_str(), nullptr, nullptr);
        if (opened < 0) return fail("cannot open: " + playerAvError(opened));
        format_.reset(context);
        const int found = avformat_find_stream_info(context, nullptr);
        if (found < 0) return fail("cannot read the streams: " + playerAvError(found));
        stream_ = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_ < 0) return fail("no audio stream");
        return true;
    }

    bool openCodec() {
        const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (codec == nullptr) return fail("no decoder for its audio");
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) return fail("out of memory");
        int status = avcodec_parameters_to_context(codec_.get(), parameters);
        // With the stream's time base the decoder can place the encoder's
        // delay it drops (gapless MP3s) without a warning.
        codec_->pkt_timebase = format_->streams[stream_]->time_base;
        if (status >= 0) status = avcodec_open2(codec_.get(), codec, nullptr);
        if (status < 0) return fail("cannot open the decoder: " + playerAvError(status));
        if (codec_->sample_rate <= 0) return fail("no sample rate");
        return true;
    }

    bool openResampler() {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        // The copy releases what its target holds first, so the target
        // starts empty.
        AVChannelLayout input{};
        if (codec_->ch_layout.nb_channels > 0) {
            av_channel_layout_copy(&input, &codec_->ch_layout);
        } else {
            av_channel_layout_default(&input, 1);
        }
        SwrContext* context = nullptr;
        int status = swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, sampleRate_, &input,
                                         codec_->sample_fmt, codec_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&input);
        resampler_.reset(context);
        if (status >= 0) status = swr_init(context);
        if (status < 0) return fail("cannot convert its audio: " + playerAvError(status));
        return true;
    }

    bool receive(AVFrame* frame, std::vector<int16_t>* samples) {
        for (;;) {
            const int got = avcodec_receive_frame(codec_.get(), frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return fail("cannot decode: " + playerAvError(got));
            const bool converted = convert(const_cast<const uint8_t**>(frame->extended_data),
                                           frame->nb_samples, samples);
            av_frame_unref(frame);
            if (!converted) return false;
        }
    }

    // Appends what the resampler gives for `frames` input frames (none:
    // what it still holds).
    bool convert(const uint8_t** input, int frames, std::vector<int16_t>* samples) {
        const int room = swr_get_out_samples(resampler_.get(), frames);
        if (room < 0) return fail("cannot convert its audio: " + playerAvError(room));
        if (samples->size() + static_cast<size_t>(room) > maxSamples_ + 4096) {
            return fail("longer than " + std::to_string(maxSeconds_) + " s");
        }
        // One sample more than the room, so that the output has an address
        // even when there is no room (the input is kept for the next call).
        const size_t at = samples->size();
        samples->resize(at + static_cast<size_t>(room) + 1);
        uint8_t* output = reinterpret_cast<uint8_t*>(samples->data() + at);
        const int made = swr_convert(resampler_.get(), &output, room, input, frames);
        if (made < 0) {
            samples->resize(at);
            return fail("cannot convert its audio: " + playerAvError(made));
        }
        samples->resize(at + static_cast<size_t>(made));
        if (samples->size() > maxSamples_) {
            return fail("longer than " + std::to_string(maxSeconds_) + " s");
        }
        return true;
    }

    std::string path_;
    int sampleRate_;
    int maxSeconds_;
    size_t maxSamples_;
    std::string error_;
    std::unique_ptr<AVFormatContext, PlayerFormatCloser> format_;
    std::unique_ptr<AVCodecContext, PlayerCodecFreer> codec_;
    std::unique_ptr<SwrContext, PlayerResamplerFreer> resampler_;
    int stream_ = -1;
};

}  // namespace
}  // namespace avfoundation

extern "C" __attribute__((visibility("default"))) bool avfoundation_decode_audio_file(
    const char* path, int sampleRate, int maxSeconds, std::vector<int16_t>* samples,
    std::string* error) {
    avfoundation::PlayerDecoder decoder(path, sampleRate, maxSeconds);
    if (decoder.decode(samples)) return true;
    *error = decoder.error();
    return false;
}
