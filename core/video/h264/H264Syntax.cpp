/*
 * Reads and writes H.264 parameter sets and reads slice headers, field by field in bitstream
 * order. Each parse takes the NAL header from the first byte, passes the rest through h264Unescape
 * into a local buffer and pulls fields from it with H264BitIn; the write methods send their fields
 * through the put helpers to a BitWriter. A slice can only be parsed once its picture and sequence
 * sets are stored with the owner, since they decide which fields exist and how wide some are.
 * Reader and writer must agree on order and conditions, or everything after the first difference
 * shifts.
 */
#include "video/h264/H264Syntax.h"

#include <algorithm>
#include <cstring>

#include "base/stream/BitWriter.h"
#include "video/h264/ParserByteStreamH264.h"
#include "video/h264/detail/H264BitIn.h"

namespace {

constexpr int kScalingKind4x4 = 1;
constexpr int kScalingKind8x8 = 2;
constexpr int kExtendedSarIdc = 255;
// Bounds that keep a hostile dec_ref_pic_marking loop finite.
constexpr int kMaxMemoryOperations = 66;

// Exp-Golomb code: as many zeros as value + 1 has bits below its top one, then value + 1 itself. 3
// becomes 4, binary 100, and goes out as 00100; 0 is the single bit 1. The sum is taken in 64 bits
// so that the largest unsigned value does not wrap to 0.
void putUE(BitWriter& out, unsigned value) {
    const uint64_t code = static_cast<uint64_t>(value) + 1;
    int bits = 0;
    while ((code >> (bits + 1)) != 0) ++bits;
    out.writeBits(0, bits);
    // value + 1 in bits + 1 bits (its top bit is the marker 1).
    if (bits + 1 > 31) {
        out.writeBits(static_cast<unsigned>(code >> 16), bits + 1 - 16);
        out.writeBits(static_cast<unsigned>(code & 0xFFFF), 16);
    } else {
        out.writeBits(static_cast<unsigned>(code), bits + 1);
    }
}

// Signed values are folded onto unsigned ones, positives on odd numbers and the rest on even: 0,
// 1, -1, 2, -2 become 0, 1, 2, 3, 4.
void putSE(BitWriter& out, int value) {
    const unsigned codeNum = value > 0 ? 2u * static_cast<unsigned>(value) - 1u
                                       : 2u * static_cast<unsigned>(-static_cast<int64_t>(value));
    putUE(out, codeNum);
}

// Fixed-width field, high part first when it is wider than 16 bits. A negative value is cut to its
// low bits, so -1 in 4 bits goes out as 15; a caller that wants 0 for an absent field has to clamp
// it beforehand.
void putU(BitWriter& out, int64_t value, int bits) {
    if (bits > 16) {
        out.writeBits(static_cast<unsigned>((value >> 16) & 0xFFFF), bits - 16);
        out.writeBits(static_cast<unsigned>(value & 0xFFFF), 16);
    } else {
        out.writeBits(static_cast<unsigned>(value) & ((1u << bits) - 1u), bits);
    }
}

// An absent field held as -1 would be 4294967295 as unsigned and give a very long code, so it is
// written as 0 instead.
unsigned nonNegative(int v) {
    return v < 0 ? 0u : static_cast<unsigned>(v);
}

// The 1 is written even at a byte boundary, so a set that is already aligned still grows by one
// byte, 0x80.
void writeTrailingBits(BitWriter& out) {
    out.writeBit(1);
    while (out.getBitPosition() % 8 != 0) out.writeBit(0);
}

}  // namespace

// ---- scaling list ----

bool H264_scaling_list::init(int kind) {
    // Only the count is set here. Earlier coefficients stay, and so does the default-matrix flag,
    // which read never clears; reset is what removes them.
    if (kind == kScalingKind4x4) {
        coefficientCount = 16;
        return true;
    }
    if (kind == kScalingKind8x8) {
        coefficientCount = 64;
        return true;
    }
    return false;
}

int H264_scaling_list::getKind() const {
    if (coefficientCount == 16) return kScalingKind4x4;
    if (coefficientCount == 64) return kScalingKind8x8;
    return 0;
}

void H264_scaling_list::reset() {
    coefficientCount = -1;
    std::memset(coefficients, 0, sizeof coefficients);
    delta_scale = -1;
    useDefaultScalingMatrixFlag = 0;
}

// Each delta moves the scale, modulo 256, from the previous coefficient, starting at 8. A scale of
// 0 means no more deltas follow and the last coefficient fills the rest: deltas 8 and -16 give 16
// and then 16 everywhere. init has to run first, because any count other than 64 is read as 16.
bool H264_scaling_list::read(H264BitIn& in) {
    const int count = coefficientCount == 64 ? 64 : 16;
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < count; ++j) {
        if (nextScale != 0) {
            delta_scale = in.se();
            nextScale = (lastScale + delta_scale + 256) % 256;
            // A first delta of -8 lands here. The coefficients then all become 8, and only the
            // flag tells that the default matrix is meant.
            if (j == 0 && nextScale == 0) useDefaultScalingMatrixFlag = 1;
        }
        coefficients[j] = nextScale == 0 ? lastScale : nextScale;
        lastScale = coefficients[j];
    }
    return !in.ended();
}

void H264_scaling_list::write(BitWriter& out) const {
    // Deltas that rebuild the stored coefficients; a default-matrix list is a
    // single delta to 0.
    const int count = coefficientCount == 64 ? 64 : 16;
    int lastScale = 8;
    if (useDefaultScalingMatrixFlag) {
        int delta = (0 - lastScale) % 256;
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        putSE(out, delta);
        return;
    }
    // Trailing coefficients equal to the last coded one end with a delta to 0.
    int end = count;
    while (end > 1 && coefficients[end - 1] == coefficients[end - 2]) --end;
    // From index end on, the coefficients repeat the one before. For sixteen coefficients of 16,
    // end is 1: one delta of 8, then at index 1 the closing -16. When the last two differ, end
    // equals count and no closing delta is written.
    for (int j = 0; j < count; ++j) {
        if (j == end && end < count) {
            // Wrapped into -128..127, as read works modulo 256: after a coefficient of 200 the
            // closing delta is 56, since 200 + 56 = 256 gives 0.
            int delta = (0 - lastScale) % 256;
            if (delta > 127) delta -= 256;
            if (delta < -128) delta += 256;
            putSE(out, delta);
            return;
        }
        // The short way round is taken here too: from 250 to 10 the difference -240 becomes 16,
        // and read gets 266 % 256 = 10.
        int delta = (coefficients[j] - lastScale) % 256;
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        putSE(out, delta);
        lastScale = coefficients[j];
    }
}

// ---- HRD and VUI ----

void H264_hrd_parameters::read(H264BitIn& in) {
    cpb_cnt_minus1 = in.ue();
    bit_rate_scale = in.u(4);
    cpb_size_scale = in.u(4);
    // The mask keeps i at 31 or below whatever the stream says; a stored 33 gives (33 & 31) + 1 =
    // 2 schedules.
    const int schedules = (cpb_cnt_minus1 & 31) + 1;
    for (int i = 0; i < schedules; ++i) {
        bit_rate_value_minus1[i] = in.ue();
        cpb_size_value_minus1[i] = in.ue();
        cbr_flag[i] = in.flag();
    }
    initial_cpb_removal_delay_length_minus1 = in.u(5);
    cpb_removal_delay_length_minus1 = in.u(5);
    dpb_output_delay_length_minus1 = in.u(5);
    time_offset_length = in.u(5);
}

void H264_hrd_parameters::write(BitWriter& out) const {
    // The masked count is written, so it agrees with the number of schedules that follow.
    putUE(out, nonNegative(cpb_cnt_minus1 & 31));
    putU(out, bit_rate_scale, 4);
    putU(out, cpb_size_scale, 4);
    const int schedules = (cpb_cnt_minus1 & 31) + 1;
    for (int i = 0; i < schedules; ++i) {
        putUE(out, static_cast<unsigned>(std::max<int64_t>(0, bit_rate_value_minus1[i])));
        putUE(out, static_cast<unsigned>(std::max<int64_t>(0, cpb_size_value_minus1[i])));
        out.writeBit(cbr_flag[i]);
    }
    putU(out, initial_cpb_removal_delay_length_minus1, 5);
    putU(out, cpb_removal_delay_length_minus1, 5);
    putU(out, dpb_output_delay_length_minus1, 5);
    putU(out, time_offset_length, 5);
}

// Each present flag decides whether its group is in the stream at all. A group that is left out
// keeps whatever its fields held before, so the flag has to be checked before the fields are used.
void H264_vui_parameters::read(H264BitIn& in) {
    aspect_ratio_info_present_flag = in.flag();
    if (aspect_ratio_info_present_flag) {
        aspect_ratio_idc = in.u8();
        if (aspect_ratio_idc == kExtendedSarIdc) {
            sar_width = in.u(16);
            sar_height = in.u(16);
        }
    }
    overscan_info_present_flag = in.flag();
    if (overscan_info_present_flag) overscan_appropriate_flag = in.flag();
    video_signal_type_present_flag = in.flag();
    if (video_signal_type_present_flag) {
        video_format = in.u(3);
        video_full_range_flag = in.flag();
        colour_description_present_flag = in.flag();
        if (colour_description_present_flag) {
            colour_primaries = in.u8();
            transfer_characteristics = in.u8();
            matrix_coefficients = in.u8();
        }
    }
    chroma_loc_info_present_flag = in.flag();
    if (chroma_loc_info_present_flag) {
        chroma_sample_loc_type_top_field = in.ue();
        chroma_sample_loc_type_bottom_field = in.ue();
    }
    timing_info_present_flag = in.flag();
    if (timing_info_present_flag) {
        num_units_in_tick = in.u32();
        time_scale = in.u32();
        fixed_frame_rate_flag = in.flag();
    }
    nal_hrd_parameters_present_flag = in.flag();
    if (nal_hrd_parameters_present_flag) nal_hrd.read(in);
    vcl_hrd_parameters_present_flag = in.flag();
    if (vcl_hrd_parameters_present_flag) vcl_hrd.read(in);
    // One flag serves both HRD blocks, so it is read once, after them, and only if at least one
    // was there.
    if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
        low_delay_hrd_flag = in.flag();
    }
    pic_struct_present_flag = in.flag();
    bitstream_restriction_flag = in.flag();
    if (bitstream_restriction_flag) {
        motion_vectors_over_pic_boundaries_flag = in.flag();
        max_bytes_per_pic_denom = in.ue();
        max_bits_per_mb_denom = in.ue();
        log2_max_mv_length_horizontal = in.ue();
        log2_max_mv_length_vertical = in.ue();
        num_reorder_frames = in.ue();
        max_dec_frame_buffering = in.ue();
    }
}

// Mirrors read condition by condition. The flags alone decide which groups are written, so whoever
// changes a field by hand must set its flag as well.
void H264_vui_parameters::write(BitWriter& out) const {
    out.writeBit(aspect_ratio_info_present_flag);
    if (aspect_ratio_info_present_flag) {
        putU(out, aspect_ratio_idc, 8);
        if (aspect_ratio_idc == kExtendedSarIdc) {
            putU(out, sar_width, 16);
            putU(out, sar_height, 16);
        }
    }
    out.writeBit(overscan_info_present_flag);
    if (overscan_info_present_flag) out.writeBit(overscan_appropriate_flag);
    out.writeBit(video_signal_type_present_flag);
    if (video_signal_type_present_flag) {
        putU(out, video_format, 3);
        out.writeBit(video_full_range_flag);
        out.writeBit(colour_description_present_flag);
        if (colour_description_present_flag) {
            putU(out, colour_primaries, 8);
            putU(out, transfer_characteristics, 8);
            putU(out, matrix_coefficients, 8);
        }
    }
    out.writeBit(chroma_loc_info_present_flag);
    if (chroma_loc_info_present_flag) {
        putUE(out, nonNegative(chroma_sample_loc_type_top_field));
        putUE(out, nonNegative(chroma_sample_loc_type_bottom_field));
    }
    out.writeBit(timing_info_present_flag);
    if (timing_info_present_flag) {
        putU(out, num_units_in_tick, 32);
        putU(out, time_scale, 32);
        out.writeBit(fixed_frame_rate_flag);
    }
    out.writeBit(nal_hrd_parameters_present_flag);
    if (nal_hrd_parameters_present_flag) nal_hrd.write(out);
    out.writeBit(vcl_hrd_parameters_present_flag);
    if (vcl_hrd_parameters_present_flag) vcl_hrd.write(out);
    if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
        out.writeBit(low_delay_hrd_flag);
    }
    out.writeBit(pic_struct_present_flag);
    out.writeBit(bitstream_restriction_flag);
    if (bitstream_restriction_flag) {
        out.writeBit(motion_vectors_over_pic_boundaries_flag);
        putUE(out, nonNegative(max_bytes_per_pic_denom));
        putUE(out, nonNegative(max_bits_per_mb_denom));
        putUE(out, nonNegative(log2_max_mv_length_horizontal));
        putUE(out, nonNegative(log2_max_mv_length_vertical));
        putUE(out, nonNegative(num_reorder_frames));
        putUE(out, nonNegative(max_dec_frame_buffering));
    }
}

// ---- NAL unit ----

bool H264NALUnit::parseHeader(const uint8_t* bytes, int length) {
    // One byte holds all three fields: 0x67 gives forbidden bit 0, reference idc 3 and type 7. A
    // set forbidden bit is stored, not refused.
    if (bytes == nullptr || length < 1) return false;
    forbidden_zero_bit = (bytes[0] >> 7) & 1;
    nal_ref_idc = (bytes[0] >> 5) & 3;
    nal_unit_type = bytes[0] & 0x1F;
    return true;
}

bool H264NALUnit::parse(const uint8_t* bytes, int length) {
    return parseHeader(bytes, length);
}

void H264NALUnit::writeUE(BitWriter& out, unsigned value) const {
    putUE(out, value);
}

void H264NALUnit::writeSE(BitWriter& out, int value) const {
    putSE(out, value);
}

// The parameter sets call this with alignAtEnd false and go on adding their fields; flushing is
// left to them at the end.
bool H264NALUnit::write(BitWriter& out, bool alignAtEnd) const {
    out.writeBits(nonNegative(forbidden_zero_bit) & 1, 1);
    out.writeBits(nonNegative(nal_ref_idc) & 3, 2);
    out.writeBits(nonNegative(nal_unit_type) & 31, 5);
    if (alignAtEnd) out.flushBytes();
    return true;
}

// ---- sequence parameter set ----

bool H264RBSP_SPS::hasHighProfileFields() const {
    // parse and write both ask here, so the chroma, bit depth and scaling fields are present on
    // both sides or on neither.
    return profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144;
}

bool H264RBSP_SPS::parse(const uint8_t* bytes, int length) {
    if (!parseHeader(bytes, length)) return false;
    uint8_t rbsp[kH264HeaderRbspBytes];
    // The header byte is not part of the payload, hence bytes + 1 and length - 1; a unit of one
    // byte leaves nothing to read.
    H264BitIn in(rbsp, h264Unescape(bytes + 1, length - 1, rbsp, kH264HeaderRbspBytes));
    profile_idc = in.u8();
    constraint_set0_flag = in.flag();
    constraint_set1_flag = in.flag();
    constraint_set2_flag = in.flag();
    constraint_set3_flag = in.flag();
    reserved_zero_4bits = in.u(4);
    level_idc = in.u8();
    // The id is cut to 0..31, the range of valid set numbers, so a larger one folds onto a valid
    // one: 33 becomes 1.
    seq_parameter_set_id = in.ue() & 31;
    if (hasHighProfileFields()) {
        chroma_format_idc = in.ue();
        if (chroma_format_idc == 3) residual_colour_transform_flag = in.flag();
        bit_depth_luma_minus8 = in.ue();
        bit_depth_chroma_minus8 = in.ue();
        qpprime_y_zero_transform_bypass_flag = in.flag();
        seq_scaling_matrix_present_flag = in.flag();
        if (seq_scaling_matrix_present_flag) {
            for (int i = 0; i < 8; ++i) {
                seq_scaling_list_present_flag[i] = in.flag();
                if (seq_scaling_list_present_flag[i]) {
                    // init must come before read, which takes its number of coefficients from it:
                    // lists 0 to 5 have 16, lists 6 and 7 have 64.
                    scalingLists[i].init(i < 6 ? kScalingKind4x4 : kScalingKind8x8);
                    scalingLists[i].read(in);
                }
            }
        }
    }
    log2_max_frame_num_minus4 = in.ue();
    pic_order_cnt_type = in.ue();
    if (pic_order_cnt_type == 0) {
        log2_max_pic_order_cnt_lsb_minus4 = in.ue();
    } else if (pic_order_cnt_type == 1) {
        delta_pic_order_always_zero_flag = in.flag();
        offset_for_non_ref_pic = in.se();
        offset_for_top_to_bottom_field = in.se();
        // At most 255 offsets, so the loop below stays bounded for every input.
        num_ref_frames_in_pic_order_cnt_cycle = in.ue() & 255;
        for (int i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            offset_for_ref_frame[i] = in.se();
        }
    }
    num_ref_frames = in.ue();
    gaps_in_frame_num_value_allowed_flag = in.flag();
    pic_width_in_mbs_minus1 = in.ue();
    pic_height_in_map_units_minus1 = in.ue();
    frame_mbs_only_flag = in.flag();
    if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = in.flag();
    direct_8x8_inference_flag = in.flag();
    frame_cropping_flag = in.flag();
    if (frame_cropping_flag) {
        frame_crop_left_offset = in.ue();
        frame_crop_right_offset = in.ue();
        frame_crop_top_offset = in.ue();
        frame_crop_bottom_offset = in.ue();
    }
    vui_parameters_present_flag = in.flag();
    if (vui_parameters_present_flag) vui.read(in);
    // The fields are already filled when this answers false, so a caller must go by the result and
    // not by the contents.
    return isWithinBounds();
}

// Only upper limits are compared, so an absent field, held as -1, passes. The picture size is
// checked in macroblocks first, and cropping is then measured against it.
bool H264RBSP_SPS::isWithinBounds() const {
    if (chroma_format_idc > kMaxChromaFormatIdc || bit_depth_luma_minus8 > kMaxBitDepthMinus8 ||
        bit_depth_chroma_minus8 > kMaxBitDepthMinus8 ||
        log2_max_frame_num_minus4 > kMaxLog2Minus4 || pic_order_cnt_type > kMaxPicOrderCntType ||
        log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4 || num_ref_frames > kMaxRefFrames) {
        return false;
    }
    // In 64 bits: an absent field is -1 and a present one may be near 2^31.
    const int64_t mbsAcross =
        pic_width_in_mbs_minus1 < 0 ? 0 : int64_t{pic_width_in_mbs_minus1} + 1;
    const int64_t mapUnitsDown =
        pic_height_in_map_units_minus1 < 0 ? 0 : int64_t{pic_height_in_map_units_minus1} + 1;
    // Without frame_mbs_only_flag a map unit counts for two macroblock rows: 34 units are 68 rows,
    // or 1088 lines.
    const int64_t mbsDown = (frame_mbs_only_flag ? 1 : 2) * mapUnitsDown;
    // Each side is limited as well as the product, so a picture one macroblock high cannot be
    // extremely wide.
    if (mbsAcross > kMaxMbsAcross || mbsDown > kMaxMbsAcross ||
        mbsAcross * mbsDown > kMaxFrameMbs) {
        return false;
    }
    if (!frame_cropping_flag) return true;
    // ChromaArrayType and the crop units of 7-19 to 7-22; an absent
    // chroma_format_idc is 4:2:0.
    const int chroma = chroma_format_idc < 0 ? 1 : chroma_format_idc;
    const int arrayType = chroma == 3 && residual_colour_transform_flag ? 0 : chroma;
    const int cropUnitX = arrayType == 1 || arrayType == 2 ? 2 : 1;
    // For 4:2:0 the unit is 2 lines with frames only and 4 when fields are allowed. A frames-only
    // picture of 1088 lines with a bottom offset of 4 loses 4 x 2 = 8 lines and shows 1080.
    const int cropUnitY = (arrayType == 1 ? 2 : 1) * (frame_mbs_only_flag ? 1 : 2);
    const auto positive = [](int offset) { return offset > 0 ? int64_t{offset} : int64_t{0}; };
    const int64_t across = positive(frame_crop_left_offset) + positive(frame_crop_right_offset);
    const int64_t down = positive(frame_crop_top_offset) + positive(frame_crop_bottom_offset);
    // The comparison is strict so that some of the picture is left. The test for 0 comes first
    // because a picture without a size, at 0 macroblocks, would fail 0 < 0 although it crops
    // nothing.
    return (across == 0 || across * cropUnitX < 16 * mbsAcross) &&
           (down == 0 || down * cropUnitY < 16 * mbsDown);
}

bool H264RBSP_SPS::write(BitWriter& out, bool alignAtEnd) const {
    H264NALUnit::write(out, false);
    putU(out, profile_idc, 8);
    out.writeBit(constraint_set0_flag);
    out.writeBit(constraint_set1_flag);
    out.writeBit(constraint_set2_flag);
    out.writeBit(constraint_set3_flag);
    // An absent value has to become 0 here, as putU would turn -1 into 15.
    putU(out, std::max(0, reserved_zero_4bits), 4);
    putU(out, level_idc, 8);
    putUE(out, nonNegative(seq_parameter_set_id));
    if (hasHighProfileFields()) {
        putUE(out, nonNegative(chroma_format_idc));
        if (chroma_format_idc == 3) out.writeBit(residual_colour_transform_flag);
        putUE(out, nonNegative(bit_depth_luma_minus8));
        putUE(out, nonNegative(bit_depth_chroma_minus8));
        out.writeBit(qpprime_y_zero_transform_bypass_flag);
        out.writeBit(seq_scaling_matrix_present_flag);
        if (seq_scaling_matrix_present_flag) {
            for (int i = 0; i < 8; ++i) {
                out.writeBit(seq_scaling_list_present_flag[i]);
                if (seq_scaling_list_present_flag[i]) scalingLists[i].write(out);
            }
        }
    }
    putUE(out, nonNegative(log2_max_frame_num_minus4));
    putUE(out, nonNegative(pic_order_cnt_type));
    if (pic_order_cnt_type == 0) {
        putUE(out, nonNegative(log2_max_pic_order_cnt_lsb_minus4));
    } else if (pic_order_cnt_type == 1) {
        out.writeBit(delta_pic_order_always_zero_flag);
        putSE(out, offset_for_non_ref_pic);
        putSE(out, offset_for_top_to_bottom_field);
        putUE(out, nonNegative(num_ref_frames_in_pic_order_cnt_cycle));
        for (int i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && i < kMaxPocCycle; ++i) {
            putSE(out, offset_for_ref_frame[i]);
        }
    }
    putUE(out, nonNegative(num_ref_frames));
    out.writeBit(gaps_in_frame_num_value_allowed_flag);
    putUE(out, nonNegative(pic_width_in_mbs_minus1));
    putUE(out, nonNegative(pic_height_in_map_units_minus1));
    out.writeBit(frame_mbs_only_flag);
    if (!frame_mbs_only_flag) out.writeBit(mb_adaptive_frame_field_flag);
    out.writeBit(direct_8x8_inference_flag);
    out.writeBit(frame_cropping_flag);
    if (frame_cropping_flag) {
        putUE(out, nonNegative(frame_crop_left_offset));
        putUE(out, nonNegative(frame_crop_right_offset));
        putUE(out, nonNegative(frame_crop_top_offset));
        putUE(out, nonNegative(frame_crop_bottom_offset));
    }
    out.writeBit(vui_parameters_present_flag);
    if (vui_parameters_present_flag) vui.write(out);
    // rbsp_trailing_bits close the set's syntax.
    writeTrailingBits(out);
    if (alignAtEnd) out.flushBytes();
    return true;
}

// ---- picture parameter set ----

bool H264RBSP_PPS::parse(const uint8_t* bytes, int length) {
    if (!parseHeader(bytes, length)) return false;
    uint8_t rbsp[kH264HeaderRbspBytes];
    H264BitIn in(rbsp, h264Unescape(bytes + 1, length - 1, rbsp, kH264HeaderRbspBytes));
    pic_parameter_set_id = in.ue() & 255;
    seq_parameter_set_id = in.ue() & 31;
    entropy_coding_mode_flag = in.flag();
    pic_order_present_flag = in.flag();
    num_slice_groups_minus1 = in.ue() & 7;
    if (num_slice_groups_minus1 > 0) {
        // Read to stay aligned with the fields after them; no user needs them.
        slice_group_map_type = in.ue();
        // Type 0 has a run length for every group; type 2 has two corners for every group but the
        // last, which takes what remains.
        if (slice_group_map_type == 0) {
            for (int i = 0; i <= num_slice_groups_minus1; ++i) (void)in.ue();
        } else if (slice_group_map_type == 2) {
            for (int i = 0; i < num_slice_groups_minus1; ++i) {
                (void)in.ue();
                (void)in.ue();
            }
        } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
            slice_group_change_direction_flag = in.flag();
            slice_group_change_rate_minus1 = in.ue();
        } else if (slice_group_map_type == 6) {
            const int units = in.ue();
            // The width of one group number is the smallest that can hold them all: 3 groups need
            // 2 bits, 8 groups need 3.
            int bits = 0;
            while ((1 << bits) < num_slice_groups_minus1 + 1) ++bits;
            // units comes from the stream and may be huge, so the loop also stops once the reader
            // has ended.
            for (int i = 0; units >= 0 && i <= units && !in.ended(); ++i) (void)in.u(bits);
        }
    }
    num_ref_idx_l0_active_minus1 = in.ue();
    num_ref_idx_l1_active_minus1 = in.ue();
    weighted_pred_flag = in.flag();
    weighted_bipred_idc = in.u(2);
    pic_init_qp_minus26 = in.se();
    pic_init_qs_minus26 = in.se();
    chroma_qp_index_offset = in.se();
    deblocking_filter_control_present_flag = in.flag();
    constrained_intra_pred_flag = in.flag();
    redundant_pic_cnt_present_flag = in.flag();
    return true;
}

bool H264RBSP_PPS::write(BitWriter& out, bool alignAtEnd) const {
    H264NALUnit::write(out, false);
    putUE(out, nonNegative(pic_parameter_set_id));
    putUE(out, nonNegative(seq_parameter_set_id));
    out.writeBit(entropy_coding_mode_flag);
    out.writeBit(pic_order_present_flag);
    // Slice groups are not kept, so a written set has one.
    putUE(out, 0);
    putUE(out, nonNegative(num_ref_idx_l0_active_minus1));
    putUE(out, nonNegative(num_ref_idx_l1_active_minus1));
    out.writeBit(weighted_pred_flag);
    putU(out, std::max(0, weighted_bipred_idc), 2);
    putSE(out, pic_init_qp_minus26);
    putSE(out, pic_init_qs_minus26);
    putSE(out, chroma_qp_index_offset);
    out.writeBit(deblocking_filter_control_present_flag);
    out.writeBit(constrained_intra_pred_flag);
    out.writeBit(redundant_pic_cnt_present_flag);
    writeTrailingBits(out);
    if (alignAtEnd) out.flushBytes();
    return true;
}

// ---- slice header ----

namespace {

// Collects the commands that reorder one reference list. Code 3 ends the list and is not stored;
// codes 0 to 2 bring a value; a larger code is kept with the value -1 and ends the loop, and
// nothing behind it is read here.
void readReorderList(H264BitIn& in, H264RBSP_Slice& s, int list, int activeRefs) {
    // With 1 active reference at most 3 commands are stored; a further one has its code read but
    // is dropped.
    const int limit = std::min(H264RBSP_Slice::kMaxReorderCommands, activeRefs + 2);
    int count = 0;
    for (;;) {
        const int idc = in.ue();
        if (idc < 0 || idc == 3 || count >= limit) break;
        s.reordering_of_pic_nums_idc[list][count] = idc;
        s.reorder_value[list][count] = (idc <= 2) ? in.ue() : -1;
        ++count;
        if (idc > 3) break;
    }
    s.reorderCount[list] = count;
}

}  // namespace

// The two stored sets steer which fields are read. They have to be with the owner beforehand:
// without both of them this returns false right after pic_parameter_set_id, with the first three
// fields already filled.
bool H264RBSP_Slice::parse(const uint8_t* bytes, int length) {
    if (!parseHeader(bytes, length)) return false;
    uint8_t rbsp[kH264HeaderRbspBytes];
    H264BitIn in(rbsp, h264Unescape(bytes + 1, length - 1, rbsp, kH264HeaderRbspBytes));
    first_mb_in_slice = in.ue();
    slice_type = in.ue();
    // Types 5 to 9 mean the same as 0 to 4, with the added promise that all slices of the picture
    // share the type; 7 becomes 2.
    if (slice_type >= 5) slice_type -= 5;
    pic_parameter_set_id = in.ue() & 255;
    const H264RBSP_PPS* pps = owner_ ? owner_->getStoredPps(pic_parameter_set_id) : nullptr;
    const H264RBSP_SPS* sps =
        (owner_ && pps) ? owner_->getStoredSps(pps->seq_parameter_set_id) : nullptr;
    if (pps == nullptr || sps == nullptr) return false;
    // The width of frame_num comes from the sequence set, and a wrong one would shift every later
    // field. An absent -1 gives 3 and is raised to 4, the least the standard allows.
    const int frameNumBits = std::clamp(sps->log2_max_frame_num_minus4 + 4, 4, 16);
    frame_num = in.u(frameNumBits);
    if (!sps->frame_mbs_only_flag) {
        field_pic_flag = in.flag();
        if (field_pic_flag) bottom_field_flag = in.flag();
    }
    if (nal_unit_type == 5) idr_pic_id = in.ue();
    if (sps->pic_order_cnt_type == 0) {
        const int pocBits = std::clamp(sps->log2_max_pic_order_cnt_lsb_minus4 + 4, 4, 16);
        pic_order_cnt_lsb = in.u(pocBits);
        // A single field has no bottom partner, so this difference is only there for whole frames.
        if (pps->pic_order_present_flag && !field_pic_flag) delta_pic_order_cnt_bottom = in.se();
    }
    if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        delta_pic_order_cnt[0] = in.se();
        if (pps->pic_order_present_flag && !field_pic_flag) delta_pic_order_cnt[1] = in.se();
    }
    if (pps->redundant_pic_cnt_present_flag) redundant_pic_cnt = in.ue();
    if (slice_type == kB) direct_spatial_mv_pred_flag = in.flag();
    // The picture set's counts stay in force unless the override below replaces them. They must be
    // settled before the reordering lists, whose limit depends on them.
    num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_active_minus1;
    num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_active_minus1;
    if (slice_type == kP || slice_type == kSP || slice_type == kB) {
        num_ref_idx_active_override_flag = in.flag();
        if (num_ref_idx_active_override_flag) {
            num_ref_idx_l0_active_minus1 = in.ue() & 31;
            if (slice_type == kB) num_ref_idx_l1_active_minus1 = in.ue() & 31;
        }
    }
    if (slice_type != kI && slice_type != kSI) {
        ref_pic_list_reordering_flag_l0 = in.flag();
        if (ref_pic_list_reordering_flag_l0)
            readReorderList(in, *this, 0, num_ref_idx_l0_active_minus1 + 1);
    }
    if (slice_type == kB) {
        ref_pic_list_reordering_flag_l1 = in.flag();
        if (ref_pic_list_reordering_flag_l1)
            readReorderList(in, *this, 1, num_ref_idx_l1_active_minus1 + 1);
    }
    // The prediction weight table is not read; when one is present the
    // marking fields behind it cannot be located and stay absent.
    const bool weightTable = (pps->weighted_pred_flag && (slice_type == kP || slice_type == kSP)) ||
                             (pps->weighted_bipred_idc == 1 && slice_type == kB);
    if (nal_ref_idc != 0 && !weightTable) {
        // Tells users that the marking fields were reached in the stream and are not just left as
        // they were.
        decRefPicMarkingRead = 1;
        if (nal_unit_type == 5) {
            no_output_of_prior_pics_flag = in.flag();
            long_term_reference_flag = in.flag();
        } else {
            adaptive_ref_pic_marking_mode_flag = in.flag();
            if (adaptive_ref_pic_marking_mode_flag) {
                // Each round takes one command and its operands; 0 ends the list. Operands are
                // stored in single fields, so after two commands of type 1 only the last
                // difference remains.
                for (int i = 0; i < kMaxMemoryOperations; ++i) {
                    const int op = in.ue();
                    if (op <= 0) break;
                    // Command 3 is the one with two operands, read in this order: first the
                    // picture number difference, then the long-term index.
                    if (op == 1 || op == 3) difference_of_pic_nums_minus1 = in.ue();
                    if (op == 2) long_term_pic_num = in.ue();
                    if (op == 3 || op == 6) long_term_frame_idx = in.ue();
                    if (op == 4) max_long_term_frame_idx_plus1 = in.ue();
                }
            }
        }
    }
    return true;
}
