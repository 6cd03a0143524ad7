// The layer over x264, the comparison candidate: built only with
// cmake -DUNI_H264_X264=ON (x264 is GPL-2), and compiled on its own, outside
// the library's unity batches, so that x264.h never meets openh264's headers.
#include "platform/umc_h264/UmcH264EncBackend.h"

#if defined(UNI_H264_X264)

#include <algorithm>
#include <cstring>

extern "C" {
#include <x264.h>
}

namespace umc {

namespace {

// x264 in its real-time setting: preset "veryfast" with "zerolatency" (no
// look-ahead, no frame delay, sliced threads), Baseline, one reference
// picture, ABR rate control held by a one-second VBV. x264 has what
// openh264 lacks for the layer: a QP for one picture (the exact coarser
// re-code) and periodic intra refresh for the macroblock age limit.
class X264Backend : public EncBackend {
public:
    ~X264Backend() override { close(); }

    int open(const H264EncParams& params) override {
        close();
        x264_param_t p;
        if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return kEncFailed;
        p.i_log_level = X264_LOG_NONE;
        p.i_csp = X264_CSP_I420;
        p.i_width = params.width;
        p.i_height = params.height;
        p.i_fps_num = static_cast<uint32_t>(std::max(1.0, params.frameRate * 1000.0 + 0.5));
        p.i_fps_den = 1000;
        p.i_timebase_num = 1;
        p.i_timebase_den = 1000;  // picture times in milliseconds
        p.b_vfr_input = 0;
        p.i_threads = std::clamp(params.threads, 1, 16);
        p.b_sliced_threads = 1;
        p.i_frame_reference = 1;
        p.i_bframe = 0;
        p.b_annexb = 1;
        p.b_repeat_headers = 1;
        p.b_aud = 0;
        p.i_level_idc = params.levelIdc > 0 ? params.levelIdc : -1;
        p.analyse.i_me_range = std::clamp(params.mvSearchRange, 4, 64);
        p.i_keyint_max =
            params.keyFramePeriod > 0 ? params.keyFramePeriod : X264_KEYINT_MAX_INFINITE;
        p.i_keyint_min = 1;
        p.i_scenecut_threshold = 0;  // key frames only when asked for
        if (params.maxAgeMB > 0 && params.keyFramePeriod <= 0) {
            p.b_intra_refresh = 1;
            p.i_keyint_max = params.maxAgeMB;
        }
        p.i_slice_max_size = params.maxSliceSize > 0 ? params.maxSliceSize : 0;
        if (params.maxSliceSize <= 0 && params.numSlices > 1) p.i_slice_count = params.numSlices;
        p.b_deblocking_filter = params.deblockingIdc != 1;
        p.i_deblocking_filter_alphac0 = std::clamp(params.deblockingAlpha, -6, 6);
        p.i_deblocking_filter_beta = std::clamp(params.deblockingBeta, -6, 6);
        if (params.contentMode == 3)
            p.analyse.i_subpel_refine = std::max(p.analyse.i_subpel_refine, 2);
        setRate(p, params.bitrate);
        p.rc.i_qp_min = std::min(params.qpMin, params.intraQpMin);
        p.rc.i_qp_max = std::max(params.qpMax, params.intraQpMax);
        if (x264_param_apply_profile(&p, "baseline") < 0) return kEncBadParams;
        encoder_ = x264_encoder_open(&p);
        if (encoder_ == nullptr) return kEncBadParams;
        param_ = p;
        threads_ = p.i_threads;
        return kEncOk;
    }

    void close() override {
        if (encoder_ != nullptr) {
            x264_encoder_close(encoder_);
            encoder_ = nullptr;
        }
    }

    int encode(const EncPicture& in, bool forceKey, int keyQp, EncOutput& out, EncFrameType* type,
               int* qp) override {
        x264_picture_t pic;
        x264_picture_init(&pic);
        pic.img.i_csp = X264_CSP_I420;
        pic.img.i_plane = 3;
        for (int p = 0; p < 3; ++p) {
            pic.img.plane[p] = const_cast<uint8_t*>(in.planes[p]);
            pic.img.i_stride[p] = in.pitches[p];
        }
        pic.i_pts = pts_++;
        pic.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
        if (forceKey && keyQp >= 0 && keyQp <= 51) pic.i_qpplus1 = keyQp + 1;
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t done;
        const int bytes = x264_encoder_encode(encoder_, &nals, &count, &pic, &done);
        if (bytes < 0) return kEncFailed;
        if (bytes == 0 || count == 0) {
            *type = ENC_SKIPPED;
            return kEncOk;
        }
        *type = IS_X264_TYPE_I(done.i_type) ? ENC_I : ENC_P;
        // The picture's QP; the slice header's differs by the adaptive
        // quantisation's offsets.
        *qp = done.i_qpplus1 - 1;
        // Every unit behind a 4-byte start code (x264 writes 3-byte ones
        // before the later slices of a picture).
        int total = 0;
        for (int i = 0; i < count; ++i)
            total += nals[i].i_payload + (nals[i].b_long_startcode ? 0 : 1);
        if (total > out.capacity) return kEncOutputTooSmall;
        int at = 0;
        for (int i = 0; i < count; ++i) {
            if (!nals[i].b_long_startcode) out.buffer[at++] = 0;
            std::memcpy(out.buffer + at, nals[i].p_payload, static_cast<size_t>(nals[i].i_payload));
            at += nals[i].i_payload;
        }
        out.size = at;
        return kEncOk;
    }

    int setBitrate(int bps) override {
        setRate(param_, bps);
        return x264_encoder_reconfig(encoder_, &param_) == 0 ? kEncOk : kEncFailed;
    }

    int setFrameRate(double fps) override {
        param_.i_fps_num = static_cast<uint32_t>(std::max(1.0, fps * 1000.0 + 0.5));
        param_.i_fps_den = 1000;
        return x264_encoder_reconfig(encoder_, &param_) == 0 ? kEncOk : kEncFailed;
    }

    int setDeblocking(int idc, int alpha, int beta) override {
        param_.b_deblocking_filter = idc != 1;
        param_.i_deblocking_filter_alphac0 = std::clamp(alpha, -6, 6);
        param_.i_deblocking_filter_beta = std::clamp(beta, -6, 6);
        return x264_encoder_reconfig(encoder_, &param_) == 0 ? kEncOk : kEncFailed;
    }

    // Intra refresh is chosen when the stream starts.
    bool setMaxAge(const H264EncParams& params) override { return params.keyFramePeriod <= 0; }

    bool keyQpExact() const override { return true; }
    int threads() const override { return threads_; }

private:
    static void setRate(x264_param_t& p, int bps) {
        const int kbps = std::max(1, bps / 1000);
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = kbps;
        p.rc.i_vbv_max_bitrate = kbps;
        p.rc.i_vbv_buffer_size = kbps;  // one second
    }

    x264_t* encoder_ = nullptr;
    x264_param_t param_{};
    int64_t pts_ = 0;
    int threads_ = 1;
};

}  // namespace

std::unique_ptr<EncBackend> makeX264Backend() {
    return std::make_unique<X264Backend>();
}

}  // namespace umc

#else

namespace umc {

std::unique_ptr<EncBackend> makeX264Backend() {
    return nullptr;
}

}  // namespace umc

#endif
