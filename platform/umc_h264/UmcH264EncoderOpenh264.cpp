/*
 * Runs one openh264 encoder behind the layer's backend interface, turning the layer's settings
 * into openh264's parameter structure and its coded layers into one contiguous access unit.
 * Opening a stream creates the encoder, fills the parameters, initialises it and then sets the
 * input format. Each picture then goes through a single encode call. Bit-rate, frame-rate and
 * deblocking changes update the stored parameters as well as the running encoder, because a
 * deblocking change sends the whole structure again. The layer calls the encode and those setters
 * only while a stream is open.
 */
#include <algorithm>
#include <cstring>

#include <wels/codec_api.h>

#include "platform/umc_h264/UmcH264EncBackend.h"

namespace umc {

namespace {

// openh264's ISVCEncoder in its real-time camera (or screen) usage with
// bit-rate control, Baseline, one reference picture, its own frame skipping
// off (the layer's bucket advises the loop instead).
class Openh264Backend : public EncBackend {
public:
    ~Openh264Backend() override { close(); }

    int open(const H264EncParams& params) override {
        // The layer also opens to restart a running stream, so the old encoder is released before
        // its pointer is overwritten.
        close();
        if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) return kEncFailed;
        int level = WELS_LOG_QUIET;
        encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
        // Needs the created encoder, which supplies the defaults, and must come before
        // InitializeExt, which reads the result.
        fill(params);
        if (encoder_->InitializeExt(&ext_) != 0) {
            // Destroys the half-opened encoder and leaves the pointer null, so a later close or
            // destructor does nothing.
            close();
            return kEncBadParams;
        }
        int format = videoFormatI420;
        encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        // The count asked for after clamping, which is what threads() reports.
        threads_ = ext_.iMultipleThreadIdc;
        return kEncOk;
    }

    void close() override {
        // The null test makes repeated calls harmless: open, a failed open, the layer and the
        // destructor all end up here.
        if (encoder_ != nullptr) {
            encoder_->Uninitialize();
            WelsDestroySVCEncoder(encoder_);
            encoder_ = nullptr;
        }
    }

    int encode(const EncPicture& in, bool forceKey, int keyQp, EncOutput& out, EncFrameType* type,
               int* qp) override {
        *qp = -1;     // read back from the slice headers
        (void)keyQp;  // openh264 2.3 takes no QP for one picture
        // The argument true asks for an IDR, not merely an intra picture; it is requested for this
        // picture only.
        if (forceKey) encoder_->ForceIntraFrame(true);
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = in.width;
        pic.iPicHeight = in.height;
        for (int p = 0; p < 3; ++p) {
            pic.iStride[p] = in.pitches[p];
            // openh264's picture structure has non-const plane pointers, hence the cast.
            pic.pData[p] = const_cast<uint8_t*>(in.planes[p]);
        }
        // Whole milliseconds: 33.4 becomes 33.
        pic.uiTimeStamp = static_cast<long long>(in.timeMs);
        SFrameBSInfo info{};
        if (encoder_->EncodeFrame(&pic, &info) != cmResultSuccess) return kEncFailed;
        // out.size stays at the 0 the layer set, and the layer returns before it reads slices or
        // charges its bucket.
        if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
            *type = ENC_SKIPPED;
            return kEncOk;
        }
        *type = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI ? ENC_I
                                                                                           : ENC_P;
        // The size is summed before anything is copied, so a buffer that is too small is left
        // untouched. The type is already set by then, and the layer records it before forcing a
        // key frame.
        int total = 0;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            for (int n = 0; n < layer.iNalCount; ++n) total += layer.pNalLengthInByte[n];
        }
        if (total > out.capacity) return kEncOutputTooSmall;
        int at = 0;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            int bytes = 0;
            // The units of a layer lie back to back in pBsBuf, start codes included, so one copy
            // moves them all. Layers of 15 + 8 and 4000 bytes land at offsets 0 and 23, for a size
            // of 4023.
            for (int n = 0; n < layer.iNalCount; ++n) bytes += layer.pNalLengthInByte[n];
            std::memcpy(out.buffer + at, layer.pBsBuf, static_cast<size_t>(bytes));
            at += bytes;
        }
        out.size = at;
        return kEncOk;
    }

    int setBitrate(int bps) override {
        // Kept in step with the encoder, since setDeblocking sends all of ext_ and a stale rate
        // there would undo this change.
        ext_.iTargetBitrate = bps;
        ext_.sSpatialLayers[0].iSpatialBitrate = bps;
        SBitrateInfo info{};
        info.iLayer = SPATIAL_LAYER_ALL;
        info.iBitrate = bps;
        return encoder_->SetOption(ENCODER_OPTION_BITRATE, &info) == 0 ? kEncOk : kEncFailed;
    }

    int setFrameRate(double fps) override {
        ext_.fMaxFrameRate = static_cast<float>(fps);
        ext_.sSpatialLayers[0].fFrameRate = static_cast<float>(fps);
        float rate = static_cast<float>(fps);
        return encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate) == 0 ? kEncOk : kEncFailed;
    }

    int setDeblocking(int idc, int alpha, int beta) override {
        ext_.iLoopFilterDisableIdc = idc;
        // H.264 limits these offsets to -6..6, so 9 becomes 6.
        ext_.iLoopFilterAlphaC0Offset = std::clamp(alpha, -6, 6);
        ext_.iLoopFilterBetaOffset = std::clamp(beta, -6, 6);
        return encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &ext_) == 0 ? kEncOk
                                                                                    : kEncFailed;
    }

    // The age limit becomes the IDR interval when no key-frame period is set.
    bool setMaxAge(const H264EncParams& params) override {
        // A key-frame period takes precedence over the age limit, as in fill(); an age of 0 turns
        // periodic IDRs off.
        if (encoder_ != nullptr && params.keyFramePeriod <= 0) {
            int period = params.maxAgeMB;
            encoder_->SetOption(ENCODER_OPTION_IDR_INTERVAL, &period);
        }
        // False tells the layer that the change needs no restart.
        return false;
    }

    bool keyQpExact() const override { return false; }
    int threads() const override { return threads_; }

private:
    void fill(const H264EncParams& params) {
        // Overwrites every field, so a rate changed in mid-stream survives a restart only through
        // the layer's own params.
        encoder_->GetDefaultParams(&ext_);
        ext_.iUsageType =
            params.contentMode == 3 ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
        ext_.iPicWidth = params.width;
        ext_.iPicHeight = params.height;
        ext_.iTargetBitrate = params.bitrate;
        ext_.iMaxBitrate = UNSPECIFIED_BIT_RATE;
        ext_.iRCMode = RC_BITRATE_MODE;
        ext_.fMaxFrameRate = static_cast<float>(params.frameRate);
        ext_.iTemporalLayerNum = 1;
        ext_.iSpatialLayerNum = 1;
        ext_.bEnableFrameSkip = false;  // the loop drops frames on the layer's advice
        ext_.iNumRefFrame = 1;
        ext_.iEntropyCodingModeFlag = 0;
        // With no key-frame period and an age limit of 120, an IDR comes every 120 pictures; with
        // both at 0, none is periodic.
        ext_.uiIntraPeriod = params.keyFramePeriod > 0
                                 ? static_cast<unsigned>(params.keyFramePeriod)
                             : params.maxAgeMB > 0 ? static_cast<unsigned>(params.maxAgeMB)
                                                   : 0u;
        ext_.eSpsPpsIdStrategy = CONSTANT_ID;
        ext_.bPrefixNalAddingCtrl = false;
        ext_.bEnableSSEI = false;
        ext_.iMultipleThreadIdc = static_cast<unsigned short>(std::clamp(params.threads, 1, 16));
        ext_.iLoopFilterDisableIdc = params.deblockingIdc;
        ext_.iLoopFilterAlphaC0Offset = std::clamp(params.deblockingAlpha, -6, 6);
        ext_.iLoopFilterBetaOffset = std::clamp(params.deblockingBeta, -6, 6);
        // One range has to serve both picture types, so it is their union: 20..45 predicted and
        // 15..40 intra give 15..45. The layer compares the same union to decide on a restart.
        ext_.iMinQp = std::min(params.qpMin, params.intraQpMin);
        ext_.iMaxQp = std::max(params.qpMax, params.intraQpMax);
        // The only spatial layer, so it repeats the picture's size and rates.
        SSpatialLayerConfig& layer = ext_.sSpatialLayers[0];
        layer.iVideoWidth = params.width;
        layer.iVideoHeight = params.height;
        layer.fFrameRate = static_cast<float>(params.frameRate);
        layer.iSpatialBitrate = params.bitrate;
        layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        layer.uiProfileIdc = PRO_BASELINE;
        layer.uiLevelIdc =
            params.levelIdc > 0 ? static_cast<ELevelIdc>(params.levelIdc) : LEVEL_UNKNOWN;
        // A byte limit wins over a slice count, which is read only when the limit is 0.
        if (params.maxSliceSize > 0) {
            layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
            layer.sSliceArgument.uiSliceSizeConstraint = static_cast<unsigned>(params.maxSliceSize);
            ext_.uiMaxNalSize = static_cast<unsigned>(params.maxSliceSize);
        } else if (params.numSlices > 1) {
            layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
            layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(std::min(params.numSlices, 35));
        } else {
            layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        }
    }

    // Null while no stream is open.
    ISVCEncoder* encoder_ = nullptr;
    SEncParamExt ext_{};
    int threads_ = 1;
};

}  // namespace

std::unique_ptr<EncBackend> makeOpenh264Backend() {
    return std::make_unique<Openh264Backend>();
}

}  // namespace umc
