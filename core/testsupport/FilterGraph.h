#pragma once

// libavfilter as the reference of the picture tests and benchmarks: a filter
// graph written as ffmpeg's -filter_complex text runs over raw frames in
// memory. Header only: the users link libavfilter themselves.
//
//   FilterGraph graph("[in0]scale=480:360:flags=bilinear[a];[in1][a]overlay=80:0[out]",
//                     {{640, 480, AV_PIX_FMT_YUV420P}, {640, 360, AV_PIX_FMT_YUV420P}});
//   std::vector<uint8_t> out = graph.run({camera.data(), background.data()});
//
// Inputs are "in0", "in1", ... (packed planes, as our I420 and I420A frames
// are laid out: Y, U, V[, A]); the output "out" is read back as packed
// yuv420p. One graph runs many frames (each run() pushes one frame per input).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/FfmpegApi.h"

class FilterGraph {
public:
    struct Input {
        int width;
        int height;
        AVPixelFormat format;  // AV_PIX_FMT_YUV420P or AV_PIX_FMT_YUVA420P
    };

    FilterGraph(const std::string& description, const std::vector<Input>& inputs)
        : inputs_(inputs) {
        graph_ = avfilter_graph_alloc();
        if (graph_ == nullptr) return;
        // One thread: the tests compare bytes, the benchmark measures one core.
        graph_->nb_threads = 1;
        AVFilterInOut* outputs = nullptr;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string name = "in" + std::to_string(i);
            const std::string args = "video_size=" + std::to_string(inputs[i].width) + "x" +
                                     std::to_string(inputs[i].height) + ":pix_fmt=" +
                                     std::to_string(static_cast<int>(inputs[i].format)) +
                                     ":time_base=1/30:pixel_aspect=1/1";
            AVFilterContext* source = nullptr;
            if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name.c_str(),
                                             args.c_str(), nullptr, graph_) < 0) {
                avfilter_inout_free(&outputs);
                return;
            }
            sources_.push_back(source);
            AVFilterInOut* link = avfilter_inout_alloc();
            link->name = av_strdup(name.c_str());
            link->filter_ctx = source;
            link->pad_idx = 0;
            link->next = outputs;
            outputs = link;
        }
        if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, graph_) < 0) {
            avfilter_inout_free(&outputs);
            return;
        }
        AVFilterInOut* input = avfilter_inout_alloc();
        input->name = av_strdup("out");
        input->filter_ctx = sink_;
        input->pad_idx = 0;
        input->next = nullptr;
        const int parsed =
            avfilter_graph_parse_ptr(graph_, description.c_str(), &input, &outputs, nullptr);
        avfilter_inout_free(&input);
        avfilter_inout_free(&outputs);
        if (parsed < 0 || avfilter_graph_config(graph_, nullptr) < 0) return;
        ready_ = true;
    }
    ~FilterGraph() {
        av_frame_free(&out_);
        avfilter_graph_free(&graph_);
    }
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    bool ready() const { return ready_; }

    // One frame per input (packed planes); the output picture as packed
    // yuv420p, empty when the graph failed.
    std::vector<uint8_t> run(const std::vector<const uint8_t*>& frames) {
        std::vector<uint8_t> packed;
        if (!runInPlace(frames)) return packed;
        const int w = out_->width;
        const int h = out_->height;
        packed.resize(static_cast<size_t>(w) * h * 3 / 2);
        unpackOutput(packed.data());
        return packed;
    }

    // run() without the allocation of the result: the output stays in the
    // graph's frame until the next run (for the benchmark).
    bool runInPlace(const std::vector<const uint8_t*>& frames) {
        if (!ready_ || frames.size() != sources_.size()) return false;
        for (size_t i = 0; i < frames.size(); ++i) {
            AVFrame* frame = av_frame_alloc();
            frame->width = inputs_[i].width;
            frame->height = inputs_[i].height;
            frame->format = inputs_[i].format;
            frame->pts = pts_;
            if (av_frame_get_buffer(frame, 0) < 0) {
                av_frame_free(&frame);
                return false;
            }
            packIntoFrame(frames[i], frame);
            const int pushed =
                av_buffersrc_add_frame_flags(sources_[i], frame, AV_BUFFERSRC_FLAG_KEEP_REF);
            av_frame_free(&frame);
            if (pushed < 0) return false;
        }
        ++pts_;
        av_frame_free(&out_);
        out_ = av_frame_alloc();
        return av_buffersink_get_frame(sink_, out_) >= 0 && out_->format == AV_PIX_FMT_YUV420P;
    }

    int outputWidth() const { return out_ != nullptr ? out_->width : 0; }
    int outputHeight() const { return out_ != nullptr ? out_->height : 0; }

    // Copies the last output into packed yuv420p.
    void unpackOutput(uint8_t* packed) const {
        const int w = out_->width;
        const int h = out_->height;
        uint8_t* at = packed;
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w : w / 2;
            const int ph = p == 0 ? h : h / 2;
            for (int r = 0; r < ph; ++r) {
                std::memcpy(at, out_->data[p] + static_cast<ptrdiff_t>(r) * out_->linesize[p],
                            static_cast<size_t>(pw));
                at += pw;
            }
        }
    }

private:
    // Our packed planes (Y, U, V, then A for yuva420p) into the frame's.
    static void packIntoFrame(const uint8_t* packed, AVFrame* frame) {
        const int w = frame->width;
        const int h = frame->height;
        const bool alpha = frame->format == AV_PIX_FMT_YUVA420P;
        const int n = w * h;
        const uint8_t* planes[4] = {packed, packed + n, packed + n + n / 4, packed + n + n / 2};
        for (int p = 0; p < (alpha ? 4 : 3); ++p) {
            const int pw = (p == 1 || p == 2) ? w / 2 : w;
            const int ph = (p == 1 || p == 2) ? h / 2 : h;
            for (int r = 0; r < ph; ++r) {
                std::memcpy(frame->data[p] + static_cast<ptrdiff_t>(r) * frame->linesize[p],
                            planes[p] + static_cast<size_t>(r) * pw, static_cast<size_t>(pw));
            }
        }
    }

    std::vector<Input> inputs_;
    AVFilterGraph* graph_ = nullptr;
    std::vector<AVFilterContext*> sources_;
    AVFilterContext* sink_ = nullptr;
    AVFrame* out_ = nullptr;
    int64_t pts_ = 0;
    bool ready_ = false;
};
