#include "platform/umc_h264/UmcH264Decoder.h"

#include <cstring>

#include <wels/codec_api.h>

namespace umc {

namespace {

// The slice type of a slice unit (start code skipped): first_mb_in_slice and
// slice_type are the first two Exp-Golomb codes after the header byte.
int umcSliceType(const uint8_t* nal, int length) {
    int bit = 8;
    const int total = length * 8;
    int values[2] = {-1, -1};
    for (int code = 0; code < 2; ++code) {
        int zeros = 0;
        while (bit < total && ((nal[bit / 8] >> (7 - bit % 8)) & 1) == 0) {
            ++zeros;
            ++bit;
            if (zeros > 30) return -1;
        }
        ++bit;
        unsigned v = 0;
        for (int i = 0; i < zeros; ++i, ++bit) {
            if (bit >= total) return -1;
            v = (v << 1) | ((nal[bit / 8] >> (7 - bit % 8)) & 1);
        }
        values[code] = static_cast<int>((1u << zeros) - 1u + v);
    }
    return values[1] % 5;
}

FrameType umcFrameTypeOf(const uint8_t* unit, int length) {
    int skip = 0;
    if (length >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1)
        skip = 4;
    else if (length >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1)
        skip = 3;
    if (length - skip < 2) return NONE_PICTURE;
    const int type = unit[skip] & 0x1F;
    if (type == 5) return I_PICTURE;
    if (type != 1) return NONE_PICTURE;
    switch (umcSliceType(unit + skip, length - skip)) {
        case 0:
        case 3:
            return P_PICTURE;
        case 1:
            return B_PICTURE;
        case 2:
        case 4:
            return I_PICTURE;
        default:
            return NONE_PICTURE;
    }
}

}  // namespace

struct H264VideoDecoder::Impl {
    ISVCDecoder* decoder = nullptr;
    FrameType lastSliceType = NONE_PICTURE;
    int64_t pictures = 0;
};

H264VideoDecoder::H264VideoDecoder() : impl_(new Impl) {}

H264VideoDecoder::~H264VideoDecoder() {
    Close();
}

void H264VideoDecoder::Close() {
    if (impl_->decoder != nullptr) {
        impl_->decoder->Uninitialize();
        WelsDestroyDecoder(impl_->decoder);
        impl_->decoder = nullptr;
    }
}

Status H264VideoDecoder::Init(int threads) {
    (void)threads;  // openh264 decodes on the caller's thread
    Close();
    if (WelsCreateDecoder(&impl_->decoder) != 0 || impl_->decoder == nullptr) return UMC_ERR_ALLOC;
    int traceLevel = WELS_LOG_QUIET;
    impl_->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &traceLevel);
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    param.sVideoProperty.size = sizeof(param.sVideoProperty);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_SLICE_COPY;
    if (impl_->decoder->Initialize(&param) != 0) {
        WelsDestroyDecoder(impl_->decoder);
        impl_->decoder = nullptr;
        return UMC_ERR_FAILED;
    }
    return UMC_OK;
}

Status H264VideoDecoder::GetFrame(const uint8_t* unit, int length, VideoData& out) {
    if (impl_->decoder == nullptr) return UMC_ERR_FAILED;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    DECODING_STATE state;
    if (unit == nullptr || length <= 0) {
        state = impl_->decoder->FlushFrame(planes, &info);
        if (info.iBufferStatus != 1) return UMC_ERR_END_OF_STREAM;
    } else {
        const FrameType type = umcFrameTypeOf(unit, length);
        if (type != NONE_PICTURE) impl_->lastSliceType = type;
        state = impl_->decoder->DecodeFrameNoDelay(unit, length, planes, &info);
        if (info.iBufferStatus != 1) {
            if (state != dsErrorFree && (state & (dsBitstreamError | dsDataErrorConcealed)) != 0 &&
                (state & dsNoParamSets) == 0) {
                return UMC_ERR_FAILED;
            }
            return UMC_ERR_NOT_ENOUGH_DATA;
        }
    }
    const int w = info.UsrData.sSystemBuffer.iWidth;
    const int h = info.UsrData.sSystemBuffer.iHeight;
    const int yStride = info.UsrData.sSystemBuffer.iStride[0];
    const int cStride = info.UsrData.sSystemBuffer.iStride[1];
    if (w < 1 || h < 1 || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) {
        return UMC_ERR_FAILED;
    }
    const int64_t n = static_cast<int64_t>(w) * h;
    const int64_t size = n + n / 2;
    out.width = w;
    out.height = h;
    if (out.buffer == nullptr || size > out.capacity) return UMC_ERR_NOT_ENOUGH_BUFFER;
    if (out.reserve) out.buffer = out.reserve(static_cast<int>(size));
    if (out.buffer == nullptr) return UMC_ERR_NOT_ENOUGH_BUFFER;
    uint8_t* y = out.buffer;
    uint8_t* u = y + n;
    uint8_t* v = u + n / 4;
    for (int row = 0; row < h; ++row)
        std::memcpy(y + static_cast<int64_t>(row) * w,
                    planes[0] + static_cast<int64_t>(row) * yStride, static_cast<size_t>(w));
    for (int row = 0; row < h / 2; ++row) {
        std::memcpy(u + static_cast<int64_t>(row) * (w / 2),
                    planes[1] + static_cast<int64_t>(row) * cStride, static_cast<size_t>(w / 2));
        std::memcpy(v + static_cast<int64_t>(row) * (w / 2),
                    planes[2] + static_cast<int64_t>(row) * cStride, static_cast<size_t>(w / 2));
    }
    out.dataSize = static_cast<int>(size);
    out.frameType = impl_->lastSliceType;
    ++impl_->pictures;
    out.time = static_cast<double>(info.uiOutYuvTimeStamp) / 1000.0;
    return UMC_OK;
}

}  // namespace umc
