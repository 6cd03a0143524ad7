/*
 * Works out the pixel aspect ratio of a video, either from the fields of a sequence parameter set
 * or from a bare frame size, and supplies the default SEI payload of decoders. A signalled ratio
 * wins; without a usable one the coded size is looked up in a table that both routes share. The
 * routes differ for some CIF-like sizes, where the bare-size route lets squareCif choose the
 * ratio.
 */
#include "video/decoder/DecoderVideo.h"

#include <cstdint>

#include "video/h264/H264Syntax.h"

TUniVector<unsigned char>& DecoderVideo::getSEIData() {
    // Allocated once and never deleted, so the reference stays usable even while other static
    // objects are being destroyed.
    static TUniVector<unsigned char>* const empty = new TUniVector<unsigned char>();
    return *empty;
}

namespace {

// ITU-T H.264 Table E-1: sample aspect ratios of aspect_ratio_idc 0..16.
const double kSarTable[17] = {
    0.0,         1.0,          12.0 / 11.0, 10.0 / 11.0, 16.0 / 11.0, 40.0 / 33.0,
    24.0 / 11.0, 20.0 / 11.0,  32.0 / 11.0, 80.0 / 33.0, 18.0 / 11.0, 15.0 / 11.0,
    64.0 / 33.0, 160.0 / 99.0, 4.0 / 3.0,   3.0 / 2.0,   2.0,
};

constexpr int kExtendedSar = 255;

// (minus1 + 1) x 16 of a field read from a stream, -1 (no size the table
// knows) when that does not fit an int.
int codedSizeOfMinus1(int minus1) {
    // The sum is done in 64 bits because minus1 + 1 alone can overflow an int. 21 gives 352, while
    // 2147483647 gives 34359738368 and so -1, which matches no table entry.
    const int64_t size = (int64_t{minus1} + 1) * 16;
    return size >= INT32_MIN && size <= INT32_MAX ? static_cast<int>(size) : -1;
}

double ratioForCodedSize(int w, int h, bool sizeOnly, bool squareCif) {
    const double cifRatio = squareCif ? 1.0 : 12.0 / 11.0;
    switch (w) {
        case 128:
        case 176:
            return sizeOnly ? cifRatio : 1.0;
        case 320:
        case 640:
        case 800:
        case 960:
        case 1024:
        case 1280:
        case 1600:
        case 1920:
            return 1.0;
        case 352:
            if (h == 576) return 24.0 / 11.0;
            if (h == 480) return 20.0 / 11.0;
            if (h == 240) return 10.0 / 11.0;
            if (h == 288) return sizeOnly ? cifRatio : 1.0;
            return -1.0;
        case 480:
            if (h == 576) return 18.0 / 11.0;
            if (h == 480) return 15.0 / 11.0;
            return 1.0;
        case 528:
            if (h == 576) return 16.0 / 11.0;
            if (h == 480) return 40.0 / 33.0;
            return 1.0;
        case 704:
            if (h == 480) return 10.0 / 11.0;
            return sizeOnly ? cifRatio : 1.0;
        case 720:
            if (h == 480) return 10.0 / 11.0;
            return 1.0;
        default:
            return -1.0;
    }
}

}  // namespace

double pixelAspectRatioForSps(const SpsAspectFields& sps) {
    if (sps.aspect_ratio_info_present_flag) {
        double ratio = 0.0;
        if (sps.aspect_ratio_idc == kExtendedSar) {
            if (sps.sar_height != 0) {
                ratio = static_cast<double>(static_cast<float>(sps.sar_width) /
                                            static_cast<float>(sps.sar_height));
            }
        } else if (sps.aspect_ratio_idc >= 0 && sps.aspect_ratio_idc <= 16) {
            ratio = kSarTable[sps.aspect_ratio_idc];
        }
        // 0.0 means that no ratio was obtained: idc 0, an idc from 17 to 254, a zero sar_height or
        // a zero sar_width all go on to the size table.
        if (ratio != 0.0) return ratio;
    }
    return ratioForCodedSize(codedSizeOfMinus1(sps.pic_width_in_mbs_minus1),
                             codedSizeOfMinus1(sps.pic_height_in_map_units_minus1), false, false);
}

double pixelAspectRatioForSps(const H264RBSP_SPS* sps) {
    if (sps == nullptr) return 0.0;
    SpsAspectFields f;
    f.aspect_ratio_info_present_flag = sps->vui.aspect_ratio_info_present_flag;
    f.aspect_ratio_idc = sps->vui.aspect_ratio_idc;
    f.sar_width = sps->vui.sar_width;
    f.sar_height = sps->vui.sar_height;
    f.pic_width_in_mbs_minus1 = sps->pic_width_in_mbs_minus1;
    f.pic_height_in_map_units_minus1 = sps->pic_height_in_map_units_minus1;
    // Without a VUI its flag must not count, whatever value the field holds, so the size table
    // decides.
    if (!sps->vui_parameters_present_flag) f.aspect_ratio_info_present_flag = 0;
    return pixelAspectRatioForSps(f);
}

double pixelAspectRatioForSize(int width, int height, bool squareCif) {
    return ratioForCodedSize(width, height, true, squareCif);
}
