#pragma once

#include <cstdint>

class BitWriter;
class ParserByteStreamH264;

// The syntax of H.264 NAL units as ITU-T H.264 names it: the NAL unit header
// (7.3.1), sequence parameter set (7.3.2.1) with scaling lists (7.3.2.1.1.1),
// VUI (E.1.1) and HRD (E.1.2), picture parameter set (7.3.2.2 without the
// High-profile tail) and the slice header (7.3.3) up to dec_ref_pic_marking.
//
// A freshly built element has every field -1 (absent), every flag 0. The
// payload is read as it stands: emulation-prevention bytes are not removed.
// Exp-Golomb codes with 31 or more leading zeros, and fields cut by the end of
// the data, are absent: -1 for ints, 255 for byte-wide values.

class H264SyntaxElement {
public:
    H264SyntaxElement() = default;
    explicit H264SyntaxElement(ParserByteStreamH264* owner) : owner_(owner) {}
    virtual ~H264SyntaxElement() = default;

    // nal_unit_type of the parent unit; 0 without one.
    virtual int getParentType() { return 0; }
    virtual bool parse(const uint8_t* bytes, int length) {
        (void)bytes;
        (void)length;
        return false;
    }

    void setOwner(ParserByteStreamH264* owner) { owner_ = owner; }

protected:
    ParserByteStreamH264* owner_ = nullptr;
};

class H264BitIn;

class H264_scaling_list : public H264SyntaxElement {
public:
    // kind 1: 16 coefficients, kind 2: 64; other kinds fail.
    virtual bool init(int kind);
    // 1 for 16 coefficients, 2 for 64, else 0.
    virtual int getKind() const;
    virtual void reset();

    bool read(H264BitIn& in);
    void write(BitWriter& out) const;

    int coefficientCount = -1;
    int coefficients[64] = {};
    int delta_scale = -1;
    int useDefaultScalingMatrixFlag = 0;
};

class H264_hrd_parameters : public H264SyntaxElement {
public:
    static constexpr int kMaxSchedules = 32;

    void read(H264BitIn& in);
    void write(BitWriter& out) const;

    int cpb_cnt_minus1 = -1;
    int bit_rate_scale = -1;
    int cpb_size_scale = -1;
    int64_t bit_rate_value_minus1[kMaxSchedules] = {};
    int64_t cpb_size_value_minus1[kMaxSchedules] = {};
    int cbr_flag[kMaxSchedules] = {};
    int initial_cpb_removal_delay_length_minus1 = -1;
    int cpb_removal_delay_length_minus1 = -1;
    int dpb_output_delay_length_minus1 = -1;
    int time_offset_length = -1;
};

class H264_vui_parameters : public H264SyntaxElement {
public:
    void read(H264BitIn& in);
    void write(BitWriter& out) const;

    int aspect_ratio_info_present_flag = 0;
    int aspect_ratio_idc = -1;
    int sar_width = -1;
    int sar_height = -1;
    int overscan_info_present_flag = 0;
    int overscan_appropriate_flag = 0;
    int video_signal_type_present_flag = 0;
    int video_format = -1;
    int video_full_range_flag = 0;
    int colour_description_present_flag = 0;
    int colour_primaries = -1;
    int transfer_characteristics = -1;
    int matrix_coefficients = -1;
    int chroma_loc_info_present_flag = 0;
    int chroma_sample_loc_type_top_field = -1;
    int chroma_sample_loc_type_bottom_field = -1;
    int timing_info_present_flag = 0;
    int64_t num_units_in_tick = -1;
    int64_t time_scale = -1;
    int fixed_frame_rate_flag = 0;
    int nal_hrd_parameters_present_flag = 0;
    H264_hrd_parameters nal_hrd;
    int vcl_hrd_parameters_present_flag = 0;
    H264_hrd_parameters vcl_hrd;
    int low_delay_hrd_flag = 0;
    int pic_struct_present_flag = 0;
    int bitstream_restriction_flag = 0;
    int motion_vectors_over_pic_boundaries_flag = 0;
    int max_bytes_per_pic_denom = -1;
    int max_bits_per_mb_denom = -1;
    int log2_max_mv_length_horizontal = -1;
    int log2_max_mv_length_vertical = -1;
    int num_reorder_frames = -1;
    int max_dec_frame_buffering = -1;
};

class H264NALUnit : public H264SyntaxElement {
public:
    using H264SyntaxElement::H264SyntaxElement;

    int getParentType() override { return 0; }
    // The header byte, then (in the derived units) the payload.
    bool parse(const uint8_t* bytes, int length) override;
    virtual void writeUE(BitWriter& out, unsigned value) const;
    virtual void writeSE(BitWriter& out, int value) const;
    // The header (1 + 2 + 5 bits); derived sets add their fields. With
    // alignAtEnd the writer ends on a byte boundary.
    virtual bool write(BitWriter& out, bool alignAtEnd) const;

    int forbidden_zero_bit = -1;
    int nal_ref_idc = -1;
    int nal_unit_type = -1;

protected:
    // Parses the header byte; false for an empty unit.
    bool parseHeader(const uint8_t* bytes, int length);
};

class H264RBSP_SPS : public H264NALUnit {
public:
    using H264NALUnit::H264NALUnit;
    ~H264RBSP_SPS() override = default;

    // False, beyond an empty unit, when a field read lies outside its bounds
    // (isWithinBounds); the fields keep what was read.
    bool parse(const uint8_t* bytes, int length) override;
    // Writes the set in parse order and its trailing bits.
    bool write(BitWriter& out, bool alignAtEnd) const override;

    static constexpr int kMaxPocCycle = 256;
    // Bounds of ITU-T H.264 7.4.2.1.1 on the fields that size pictures and
    // code words. The picture bounds are those of Annex A's largest level:
    // MaxFS 139264 macroblocks, so at most sqrt(8 x MaxFS) = 1055 macroblocks
    // across or down.
    static constexpr int kMaxChromaFormatIdc = 3;
    static constexpr int kMaxBitDepthMinus8 = 6;
    static constexpr int kMaxLog2Minus4 = 12;
    static constexpr int kMaxPicOrderCntType = 2;
    static constexpr int kMaxRefFrames = 16;
    static constexpr int kMaxMbsAcross = 1055;
    static constexpr int kMaxFrameMbs = 139264;

    // Every field within those bounds: frame width and height in macroblocks,
    // the frame's macroblock count, crop offsets that leave at least one
    // sample in crop units (7-19 to 7-22), chroma format, bit depths, the
    // lengths of frame_num and pic_order_cnt_lsb, pic_order_cnt_type and
    // num_ref_frames. An absent field (-1) is not out of bounds, but positive
    // crop offsets need the size they crop.
    bool isWithinBounds() const;

    int profile_idc = -1;
    int constraint_set0_flag = 0;
    int constraint_set1_flag = 0;
    int constraint_set2_flag = 0;
    int constraint_set3_flag = 0;
    int reserved_zero_4bits = -1;
    int level_idc = -1;
    int seq_parameter_set_id = -1;
    int chroma_format_idc = -1;
    int residual_colour_transform_flag = 0;
    int bit_depth_luma_minus8 = -1;
    int bit_depth_chroma_minus8 = -1;
    int qpprime_y_zero_transform_bypass_flag = 0;
    int seq_scaling_matrix_present_flag = 0;
    int seq_scaling_list_present_flag[8] = {};
    H264_scaling_list scalingLists[8];
    int log2_max_frame_num_minus4 = -1;
    int pic_order_cnt_type = -1;
    int log2_max_pic_order_cnt_lsb_minus4 = -1;
    int delta_pic_order_always_zero_flag = 0;
    int offset_for_non_ref_pic = -1;
    int offset_for_top_to_bottom_field = -1;
    int num_ref_frames_in_pic_order_cnt_cycle = -1;
    int offset_for_ref_frame[kMaxPocCycle] = {};
    int num_ref_frames = -1;
    int gaps_in_frame_num_value_allowed_flag = 0;
    int pic_width_in_mbs_minus1 = -1;
    int pic_height_in_map_units_minus1 = -1;
    int frame_mbs_only_flag = 0;
    int mb_adaptive_frame_field_flag = 0;
    int direct_8x8_inference_flag = 0;
    int frame_cropping_flag = 0;
    int frame_crop_left_offset = 0;
    int frame_crop_right_offset = 0;
    int frame_crop_top_offset = 0;
    int frame_crop_bottom_offset = 0;
    int vui_parameters_present_flag = 0;
    H264_vui_parameters vui;

    // Whether the profile carries the chroma and scaling fields.
    bool hasHighProfileFields() const;
};

class H264RBSP_PPS : public H264NALUnit {
public:
    using H264NALUnit::H264NALUnit;

    bool parse(const uint8_t* bytes, int length) override;
    bool write(BitWriter& out, bool alignAtEnd) const override;

    int pic_parameter_set_id = -1;
    int seq_parameter_set_id = -1;
    int entropy_coding_mode_flag = 0;
    int pic_order_present_flag = 0;
    int num_slice_groups_minus1 = -1;
    int slice_group_map_type = -1;
    int slice_group_change_direction_flag = 0;
    int slice_group_change_rate_minus1 = -1;
    int num_ref_idx_l0_active_minus1 = -1;
    int num_ref_idx_l1_active_minus1 = -1;
    int weighted_pred_flag = 0;
    int weighted_bipred_idc = -1;
    int pic_init_qp_minus26 = -1;
    int pic_init_qs_minus26 = -1;
    int chroma_qp_index_offset = -1;
    int deblocking_filter_control_present_flag = 0;
    int constrained_intra_pred_flag = 0;
    int redundant_pic_cnt_present_flag = 0;
    // Never filled by the reader (the High-profile tail is not read).
    H264_scaling_list scalingLists[8];
};

class H264RBSP_Slice : public H264NALUnit {
public:
    using H264NALUnit::H264NALUnit;

    // Needs the owner's parameter-set tables for the fields whose presence
    // or width they decide.
    bool parse(const uint8_t* bytes, int length) override;

    static constexpr int kMaxReorderCommands = 34;

    int first_mb_in_slice = -1;
    int slice_type = -1;  // 5..9 stored as 0..4
    int pic_parameter_set_id = -1;
    int frame_num = -1;
    int field_pic_flag = 0;
    int bottom_field_flag = 0;
    int idr_pic_id = -1;
    int pic_order_cnt_lsb = -1;
    int delta_pic_order_cnt_bottom = 0;
    int delta_pic_order_cnt[2] = {};
    int redundant_pic_cnt = -1;
    int direct_spatial_mv_pred_flag = 0;
    int num_ref_idx_active_override_flag = 0;
    int num_ref_idx_l0_active_minus1 = -1;
    int num_ref_idx_l1_active_minus1 = -1;
    int ref_pic_list_reordering_flag_l0 = 0;
    int ref_pic_list_reordering_flag_l1 = 0;
    int reorderCount[2] = {};
    int reordering_of_pic_nums_idc[2][kMaxReorderCommands] = {};
    int reorder_value[2][kMaxReorderCommands] = {};  // abs_diff_pic_num_minus1 or long_term_pic_num
    int decRefPicMarkingRead = 0;
    int no_output_of_prior_pics_flag = 0;
    int long_term_reference_flag = 0;
    int adaptive_ref_pic_marking_mode_flag = 0;
    int difference_of_pic_nums_minus1 = -1;
    int long_term_pic_num = -1;
    int long_term_frame_idx = -1;
    int max_long_term_frame_idx_plus1 = -1;

    // Slice type kinds after the minus-5 reduction.
    static constexpr int kP = 0, kB = 1, kI = 2, kSP = 3, kSI = 4;
};
