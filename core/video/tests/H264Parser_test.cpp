/*
 * Runs the H.264 unit parser and its parameter-set reading and writing against two references:
 * FFmpeg's own trace of real streams, and hand-built units whose bytes are known. For real
 * streams, the fields the parser filled are turned into name and value lists and looked up in the
 * matching trace unit. For hand-built ones, small builders make units, a ChunkReader or ReaderMem
 * feeds them to a parser, and pull() takes out one unit per call. A positive result is a size, 0
 * means nothing yet, END_OF_FILE the end, and other codes a dropped unit. Tests that ration the
 * bytes keep their reader reference until they are done raising the limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/object/UniErrorCode.h"
#include "base/object/UniRef.h"
#include "base/stream/BitWriterMem.h"
#include "base/stream/ReaderMem.h"
#include "testsupport/ScratchFolder.h"
#include "video/decoder/DecoderVideo.h"
#include "video/h264/ParserByteStreamH264.h"
#include "video/tests/support/VideoTestMedia.h"

using video_test::ChunkReader;

namespace {

// ---- FFmpeg's trace_headers as the reference ----

struct TraceUnit {
    std::string kind;  // "Sequence Parameter Set", "Picture Parameter Set", "Slice Header"
    // A multimap, because one unit can carry the same syntax element name more than once and a
    // plain map would drop the repeats.
    std::multimap<std::string, long long> fields;
};

// The units of the stream's packets (the extradata copy is skipped), as the
// trace_headers bitstream filter reads them.
std::vector<TraceUnit> traceHeaders(const std::string& path) {
    // Copying the packets through the filter into the null output decodes nothing. The trace is
    // part of ffmpeg's log, so the text searched below has to include what ffmpeg logs, not just
    // its standard output.
    const std::string out =
        video_test::runCommand("ffmpeg -hide_banner -loglevel trace -i " + path +
                               " -c copy -bsf:v trace_headers -f null -");
    std::vector<TraceUnit> units;
    std::istringstream lines(out);
    std::string line;
    // Turns true at the first "Packet:" line and stays so. Headers listed before it come from the
    // extradata; counting them would put an extra SPS and PPS in front and shift the pairing with
    // the parser's units.
    bool inPackets = false;
    // Matches the tail of a line such as "] 8 profile_idc 01000010 = 66": bit position, name, the
    // raw bits, then the decimal value, which may be negative. Group 1 is the name, with any index
    // in brackets, and group 2 the value.
    const std::regex field(R"(\] \d+\s+([A-Za-z0-9_\[\]]+)\s+[01]+ = (-?\d+))");
    // A heading has nothing but letters and spaces after the filter's tag. The end anchor and the
    // leading capital keep field lines, which start with a bit position, from being taken for one.
    const std::regex section(R"(\[trace_headers @ [^\]]+\] ([A-Z][A-Za-z ]+)$)");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (line.find("trace_headers") == std::string::npos) continue;
        if (line.find("Packet:") != std::string::npos) {
            inPackets = true;
            continue;
        }
        if (!inPackets) continue;
        if (std::regex_search(line, m, section)) {
            units.push_back(TraceUnit{m[1].str(), {}});
        } else if (!units.empty() && std::regex_search(line, m, field)) {
            // A field belongs to the latest heading, so fields seen before the first heading are
            // dropped by the test for an empty list.
            units.back().fields.emplace(m[1].str(), std::stoll(m[2].str()));
        }
    }
    return units;
}

using Fields = std::vector<std::pair<std::string, long long>>;

// The names are the ones the trace prints, which differ from the struct's in places:
// num_ref_frames is listed as max_num_ref_frames. Fields the syntax carries under a condition are
// added under that same condition, because expectFields() fails on a name the trace does not have.
Fields spsFields(const H264RBSP_SPS& s) {
    Fields f = {{"profile_idc", s.profile_idc},
                {"constraint_set0_flag", s.constraint_set0_flag},
                {"constraint_set1_flag", s.constraint_set1_flag},
                {"constraint_set2_flag", s.constraint_set2_flag},
                {"constraint_set3_flag", s.constraint_set3_flag},
                {"level_idc", s.level_idc},
                {"seq_parameter_set_id", s.seq_parameter_set_id},
                {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
                {"pic_order_cnt_type", s.pic_order_cnt_type},
                {"max_num_ref_frames", s.num_ref_frames},
                {"gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag},
                {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
                {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
                {"frame_mbs_only_flag", s.frame_mbs_only_flag},
                {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
                {"frame_cropping_flag", s.frame_cropping_flag},
                {"vui_parameters_present_flag", s.vui_parameters_present_flag}};
    // These four are coded just for the High family of profiles; a Baseline or Main trace has no
    // such names.
    if (s.hasHighProfileFields()) {
        f.push_back({"chroma_format_idc", s.chroma_format_idc});
        f.push_back({"bit_depth_luma_minus8", s.bit_depth_luma_minus8});
        f.push_back({"bit_depth_chroma_minus8", s.bit_depth_chroma_minus8});
        f.push_back({"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag});
    }
    // With the other order count types, the lsb length is not in the bit stream.
    if (s.pic_order_cnt_type == 0)
        f.push_back({"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4});
    if (s.frame_cropping_flag) {
        f.push_back({"frame_crop_left_offset", s.frame_crop_left_offset});
        f.push_back({"frame_crop_right_offset", s.frame_crop_right_offset});
        f.push_back({"frame_crop_top_offset", s.frame_crop_top_offset});
        f.push_back({"frame_crop_bottom_offset", s.frame_crop_bottom_offset});
    }
    if (s.vui_parameters_present_flag) {
        const H264_vui_parameters& v = s.vui;
        f.push_back({"aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag});
        if (v.aspect_ratio_info_present_flag) f.push_back({"aspect_ratio_idc", v.aspect_ratio_idc});
        // 255 is the code for an explicit ratio, the one value followed by a width and height.
        // setsar=5/3 takes this path; setsar=16/11 is in the standard's table and is sent as an
        // index. This test stands outside the flag's, so aspect_ratio_idc must not be 255 when the
        // ratio info is absent.
        if (v.aspect_ratio_idc == 255) {
            f.push_back({"sar_width", v.sar_width});
            f.push_back({"sar_height", v.sar_height});
        }
        f.push_back({"video_signal_type_present_flag", v.video_signal_type_present_flag});
        f.push_back({"timing_info_present_flag", v.timing_info_present_flag});
        if (v.timing_info_present_flag) {
            f.push_back({"num_units_in_tick", v.num_units_in_tick});
            f.push_back({"time_scale", v.time_scale});
            f.push_back({"fixed_frame_rate_flag", v.fixed_frame_rate_flag});
        }
        f.push_back({"nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag});
        f.push_back({"vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag});
        f.push_back({"pic_struct_present_flag", v.pic_struct_present_flag});
        f.push_back({"bitstream_restriction_flag", v.bitstream_restriction_flag});
        // The two motion vector lengths stand for a range in the stream and are compared as coded;
        // num_reorder_frames goes by its trace name, max_num_reorder_frames.
        if (v.bitstream_restriction_flag) {
            f.push_back({"log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal});
            f.push_back({"log2_max_mv_length_vertical", v.log2_max_mv_length_vertical});
            f.push_back({"max_num_reorder_frames", v.num_reorder_frames});
            f.push_back({"max_dec_frame_buffering", v.max_dec_frame_buffering});
        }
    }
    return f;
}

// No conditions are needed, as each field here is in every PPS. pic_order_present_flag and the two
// active reference counts go by the trace's longer names. The optional High profile tail of a PPS
// is not compared.
Fields ppsFields(const H264RBSP_PPS& p) {
    return {{"pic_parameter_set_id", p.pic_parameter_set_id},
            {"seq_parameter_set_id", p.seq_parameter_set_id},
            {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
            {"bottom_field_pic_order_in_frame_present_flag", p.pic_order_present_flag},
            {"num_slice_groups_minus1", p.num_slice_groups_minus1},
            {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_active_minus1},
            {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_active_minus1},
            {"weighted_pred_flag", p.weighted_pred_flag},
            {"weighted_bipred_idc", p.weighted_bipred_idc},
            {"pic_init_qp_minus26", p.pic_init_qp_minus26},
            {"pic_init_qs_minus26", p.pic_init_qs_minus26},
            {"chroma_qp_index_offset", p.chroma_qp_index_offset},
            {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
            {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
            {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag}};
}

// The syntax of a slice header depends on the unit type, the slice type and the active parameter
// sets, so each condition below mirrors one of the standard's. A wrong one shows up as a name
// missing from the trace.
Fields sliceFields(const H264RBSP_Slice& s) {
    Fields f = {{"first_mb_in_slice", s.first_mb_in_slice},
                {"pic_parameter_set_id", s.pic_parameter_set_id},
                {"frame_num", s.frame_num}};
    // Type 5 is an IDR slice, the one kind that carries idr_pic_id.
    if (s.nal_unit_type == 5) f.push_back({"idr_pic_id", s.idr_pic_id});
    // A negative value stands for "not in this header", as happens when the SPS uses an order
    // count type without an lsb.
    if (s.pic_order_cnt_lsb >= 0) f.push_back({"pic_order_cnt_lsb", s.pic_order_cnt_lsb});
    if (s.slice_type == H264RBSP_Slice::kB)
        f.push_back({"direct_spatial_mv_pred_flag", s.direct_spatial_mv_pred_flag});
    if (s.slice_type != H264RBSP_Slice::kI) {
        f.push_back({"num_ref_idx_active_override_flag", s.num_ref_idx_active_override_flag});
        f.push_back({"ref_pic_list_modification_flag_l0", s.ref_pic_list_reordering_flag_l0});
    }
    // Marking syntax exists for reference pictures alone, and in two forms: an IDR slice has two
    // plain flags, any other slice has the adaptive flag. Reading the wrong form would also
    // misplace the fields after it.
    if (s.decRefPicMarkingRead && s.nal_unit_type == 5) {
        f.push_back({"no_output_of_prior_pics_flag", s.no_output_of_prior_pics_flag});
        f.push_back({"long_term_reference_flag", s.long_term_reference_flag});
    } else if (s.decRefPicMarkingRead) {
        f.push_back({"adaptive_ref_pic_marking_mode_flag", s.adaptive_ref_pic_marking_mode_flag});
    }
    return f;
}

// The check goes one way: trace fields that our list leaves out are ignored. The ASSERT leaves
// this function but not the calling test, which goes on to its next unit with the failure
// recorded.
void expectFields(const Fields& ours, const TraceUnit& trace, const std::string& where) {
    for (const auto& [name, value] : ours) {
        auto it = trace.fields.find(name);
        ASSERT_NE(it, trace.fields.end()) << where << ": the trace has no " << name;
        EXPECT_EQ(value, it->second) << where << ": " << name;
    }
}

// One encoder setup. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores. slicesPerPicture must agree with the slices option, as it sets
// the number of slice headers the test demands.
struct StreamCase {
    const char* name;
    int width, height;
    const char* options;
    int slicesPerPicture;
};

class H264SyntaxAgainstFFmpeg : public testing::TestWithParam<StreamCase> {};

// Walks the parser's units and the trace in step. Both list the units in stream order, so the next
// trace unit of the same kind is the counterpart of the unit just read.
TEST_P(H264SyntaxAgainstFFmpeg, FieldsEqualTraceHeaders) {
    const StreamCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder / "stream.h264";
    const std::string stream = video_test::makeH264(path, c.width, c.height, 12, c.options);
    ASSERT_FALSE(stream.empty()) << "ffmpeg with libx264 could not make the stream";
    const std::vector<TraceUnit> trace = traceHeaders(path);
    ASSERT_GT(trace.size(), 3u);

    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream));
    ParserByteStreamH264 parser(reader.get());
    // The parser keeps reading after this, so it has to hold a reference of its own; the test no
    // longer needs one because the whole stream is available from the start.
    reader.reset();
    std::vector<uint8_t> unit(ParserByteStreamH264::kWorkBufferSize);
    size_t traceIndex = 0;
    int compared[3] = {0, 0, 0};
    for (;;) {
        const int r = parser.readNalUnit(unit.data(), static_cast<int>(unit.size()), false);
        if (r == END_OF_FILE) break;
        ASSERT_GT(r, 0);
        const int type = parser.getLastNalType();
        // Type 7 is an SPS, 8 a PPS, and 1 and 5 are slices of non-IDR and IDR pictures. For these
        // the parser's fields can be compared.
        const char* kind = type == 7                  ? "Sequence Parameter Set"
                           : type == 8                ? "Picture Parameter Set"
                           : (type == 1 || type == 5) ? "Slice Header"
                                                      : nullptr;
        // Other units, such as SEI, are passed over here, and the loop below passes over their
        // trace entries, so the two sides stay paired.
        if (kind == nullptr) continue;
        while (traceIndex < trace.size() && trace[traceIndex].kind != kind) ++traceIndex;
        ASSERT_LT(traceIndex, trace.size()) << "no trace unit for " << kind;
        // Stepping past the matched entry at once keeps two slices in a row from being compared
        // with the same trace unit.
        const TraceUnit& t = trace[traceIndex++];
        const std::string where = std::string(c.name) + " unit " + std::to_string(traceIndex);
        if (type == 7) {
            expectFields(spsFields(*parser.getSps()), t, where);
            ++compared[0];
        } else if (type == 8) {
            expectFields(ppsFields(*parser.getPps()), t, where);
            ++compared[1];
        } else {
            // Asked for right after the read, while the parser's header is still the one of this
            // unit.
            const H264RBSP_Slice* s = parser.getSliceHeader();
            ASSERT_NE(s, nullptr);
            expectFields(sliceFields(*s), t, where);
            const long long traceType = t.fields.find("slice_type")->second;
            EXPECT_EQ(s->slice_type, traceType >= 5 ? traceType - 5 : traceType) << where;
            ++compared[2];
        }
    }
    // Without these counts the test would pass on a parser that returned no comparable unit. The
    // stream has 12 pictures, so three slices each demand at least 36 slice headers.
    EXPECT_GE(compared[0], 1);
    EXPECT_GE(compared[1], 1);
    EXPECT_GE(compared[2], 12 * c.slicesPerPicture);
}

// Between them the rows reach the largest SPS id (31), B slices, several slices per picture, a
// size that needs cropping, and both ways of coding the aspect ratio. 360x200 is not a whole
// number of macroblocks, so it is coded as 368x208 with a crop.
const StreamCase kStreams[] = {
    {"baseline_slices_sps31", 320, 240, "-profile:v baseline -x264-params sps-id=31:slices=3", 3},
    {"main_bframes", 352, 288, "-profile:v main -bf 2 -x264-params sps-id=7", 1},
    {"high_cropped_sar", 360, 200, "-profile:v high -bf 3 -vf setsar=5/3 -x264-params slices=2", 2},
    {"high_sar_table", 320, 240, "-profile:v high -vf setsar=16/11 -x264-params slices=4:ref=3", 4},
};

INSTANTIATE_TEST_SUITE_P(Streams, H264SyntaxAgainstFFmpeg, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

// Adds the emulation-prevention bytes a NAL unit needs (00 00 0x, x <= 3).
std::string escape(const std::string& rbsp) {
    std::string out;
    int zeros = 0;
    for (size_t i = 0; i < rbsp.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(rbsp[i]);
        // The inserted 03 breaks the run, so counting starts again with the byte that follows: 00
        // 00 01 becomes 00 00 03 01, and 00 00 00 00 becomes 00 00 03 00 00. Nothing is added
        // after zeros at the very end, so the input should end in a non-zero byte, as a unit
        // closed by its stop bit does.
        if (zeros >= 2 && b <= 3 && i > 0) {
            out += '\x03';
            zeros = 0;
        }
        out += static_cast<char>(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Swaps each SPS of a real stream for one that our parse() and write() produced, leaves the other
// units as they were, and lets FFmpeg judge the result, both by its trace and by the decoded
// pictures.
TEST(H264Parser, OurSpsWriterReadsBackIdenticallyInFFmpeg) {
    ScratchFolder folder;
    const std::string stream = video_test::makeH264(
        folder / "in.h264", 360, 200, 3, "-profile:v high -vf setsar=5/3 -x264-params sps-id=9");
    ASSERT_FALSE(stream.empty());
    std::string rebuilt;
    H264RBSP_SPS ours;
    for (const std::string& nal : video_test::splitAnnexB(stream)) {
        // The low five bits of a unit's first byte are its type. The split units come without
        // start codes, so one is put back in front of each.
        if ((nal[0] & 0x1F) != 7) {
            rebuilt += std::string("\0\0\0\1", 4) + nal;
            continue;
        }
        ASSERT_TRUE(
            ours.parse(reinterpret_cast<const uint8_t*>(nal.data()), static_cast<int>(nal.size())));
        uint8_t bytes[256] = {};
        BitWriterMem writer(bytes, 31, sizeof bytes);
        ASSERT_TRUE(ours.write(writer, true));
        writer.flush();
        // The bit count is rounded up to whole bytes: 83 bits give (83 + 7) / 8 = 11 bytes. The
        // array is read after flush(), so that no bits are left waiting in the writer.
        const std::string written(reinterpret_cast<char*>(bytes),
                                  static_cast<size_t>((writer.getBitPosition() + 7) / 8));
        // write() gives the plain payload, so the emulation-prevention bytes have to be added
        // before it can stand in a byte stream.
        rebuilt += std::string("\0\0\0\1", 4) + escape(written);
    }
    const std::string path = folder / "rewritten.h264";
    ASSERT_TRUE(test_files::writeFile(path, rebuilt));
    const std::vector<TraceUnit> trace = traceHeaders(path);
    const TraceUnit* sps = nullptr;
    // The first SPS of the trace is compared with the last one parsed into ours, which works
    // because the encoder repeats the same SPS if it sends several.
    for (const TraceUnit& t : trace) {
        if (t.kind == "Sequence Parameter Set") {
            sps = &t;
            break;
        }
    }
    ASSERT_NE(sps, nullptr);
    expectFields(spsFields(ours), *sps, "rewritten SPS");
    // The comparison above would also hold if parse() and write() lost the same field. This value
    // comes from the setsar=5/3 option instead.
    EXPECT_EQ(sps->fields.find("sar_width")->second, 5);
    // And the rewritten stream decodes to the same pictures.
    EXPECT_EQ(video_test::referenceYuv(path, folder / "a.yuv"),
              video_test::referenceYuv(folder / "in.h264", folder / "b.yuv"));
}

TEST(H264Parser, CroppedFrameSizeAndAspectRatioOfARealStream) {
    ScratchFolder folder;
    const std::string stream =
        video_test::makeH264(folder / "s.h264", 360, 200, 2, "-profile:v high -vf setsar=5/3");
    ASSERT_FALSE(stream.empty());
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream));
    ParserByteStreamH264 parser(reader.get());
    reader.reset();
    std::vector<uint8_t> unit(ParserByteStreamH264::kWorkBufferSize);
    // The read comes first in the condition, so the loop stops right after the unit that brought
    // the SPS, or at the end or an error, which the next assertion catches.
    while (parser.readNalUnit(unit.data(), static_cast<int>(unit.size()), false) > 0 &&
           !parser.hasSps()) {
    }
    ASSERT_TRUE(parser.hasSps());
    // 360 x 200 needs 23 x 13 macroblocks of 16, that is 368 x 208. The second argument chooses
    // whether the crop, 8 columns and 8 rows here, is taken off.
    EXPECT_EQ(ParserByteStreamH264::getFrameWidth(parser.getSps(), false), 368);
    EXPECT_EQ(ParserByteStreamH264::getFrameWidth(parser.getSps(), true), 360);
    EXPECT_EQ(ParserByteStreamH264::getFrameHeight(parser.getSps(), false), 208);
    EXPECT_EQ(ParserByteStreamH264::getFrameHeight(parser.getSps(), true), 200);
    EXPECT_NEAR(pixelAspectRatioForSps(parser.getSps()), 5.0 / 3.0, 1e-6);
}

// ---- the splitter ----

std::string sc4(const std::string& unit) {
    // The length is given because the literal starts with a zero byte; without it the string would
    // come out empty.
    return std::string("\0\0\0\1", 4) + unit;
}
std::string sc3(const std::string& unit) {
    return std::string("\0\0\1", 3) + unit;
}

// A small SPS: Baseline, level 30, the given id, 640x480 (40x30 MBs).
H264RBSP_SPS baselineSps(int id, int widthMbs, int heightMaps, bool crop) {
    // Fields not set here keep the values the constructor gives them. The builders and tests
    // further down start from this set and change single fields.
    H264RBSP_SPS sps;
    sps.forbidden_zero_bit = 0;
    sps.nal_ref_idc = 3;
    sps.nal_unit_type = 7;
    sps.profile_idc = 66;
    sps.constraint_set1_flag = 1;
    sps.reserved_zero_4bits = 0;
    sps.level_idc = 30;
    sps.seq_parameter_set_id = id;
    sps.log2_max_frame_num_minus4 = 0;
    // Type 2 needs no further order count fields, which keeps the set short.
    sps.pic_order_cnt_type = 2;
    sps.num_ref_frames = 1;
    sps.pic_width_in_mbs_minus1 = widthMbs - 1;
    sps.pic_height_in_map_units_minus1 = heightMaps - 1;
    sps.frame_mbs_only_flag = 1;
    sps.direct_8x8_inference_flag = 1;
    sps.frame_cropping_flag = crop ? 1 : 0;
    // The offset counts pairs of rows for a 4:2:0 frame, so 4 removes 8 rows: 68 macroblock rows
    // are 1088 lines, cropped to 1080.
    sps.frame_crop_bottom_offset = crop ? 4 : 0;
    return sps;
}

// Returns the unit with its header byte, without a start code or emulation-prevention bytes.
// Values that produce runs of zero bytes need escape() before the result goes into a stream.
std::string spsBytes(const H264RBSP_SPS& sps) {
    uint8_t bytes[64] = {};
    BitWriterMem writer(bytes, 31, sizeof bytes);
    sps.write(writer, true);
    writer.flush();
    return std::string(reinterpret_cast<char*>(bytes),
                       static_cast<size_t>((writer.getBitPosition() + 7) / 8));
}

std::string writeSps(int id, int widthMbs, int heightMaps, bool crop) {
    return spsBytes(baselineSps(id, widthMbs, heightMaps, crop));
}

std::string writePps(int id, int spsId) {
    H264RBSP_PPS pps;
    pps.forbidden_zero_bit = 0;
    pps.nal_ref_idc = 3;
    pps.nal_unit_type = 8;
    pps.pic_parameter_set_id = id;
    pps.seq_parameter_set_id = spsId;
    pps.num_ref_idx_l0_active_minus1 = 0;
    pps.num_ref_idx_l1_active_minus1 = 0;
    pps.weighted_bipred_idc = 0;
    pps.pic_init_qp_minus26 = 0;
    pps.pic_init_qs_minus26 = 0;
    pps.chroma_qp_index_offset = 0;
    uint8_t bytes[32] = {};
    BitWriterMem writer(bytes, 31, sizeof bytes);
    pps.write(writer, true);
    writer.flush();
    return std::string(reinterpret_cast<char*>(bytes),
                       static_cast<size_t>((writer.getBitPosition() + 7) / 8));
}

// The bytes are empty unless the result is positive, so a test that compares the bytes also
// notices a failed or dry read.
struct Pulled {
    int result;
    std::string bytes;
};

Pulled pull(ParserByteStreamH264& parser, int capacity, bool withStartCode) {
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
    const int r = parser.readNalUnit(out.data(), capacity, withStartCode);
    return {r, r > 0 ? std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(r))
                     : std::string()};
}

TEST(H264Parser, StartCodesAreKeptAsTheyCameAndTrailingZerosDropped) {
    const std::string sps = writeSps(0, 40, 30, false);
    const std::string pps = writePps(0, 0);
    // Zero stuffing after the SPS; a zero before a start code makes it a 4-byte one.
    const std::string stream = sc4(sps) + std::string(3, '\0') + sc4(pps) + sc3("\x09\xF0");
    // Six zeros stand before the PPS's 01 byte: three belong to its four-byte start code and the
    // other three are stuffing. Neither unit may show the stuffing, and the last unit must keep
    // its three-byte code.
    for (bool withStartCode : {true, false}) {
        auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream));
        ParserByteStreamH264 parser(reader.get());
        reader.reset();
        const Pulled first = pull(parser, 1024, withStartCode);
        const Pulled second = pull(parser, 1024, withStartCode);
        EXPECT_EQ(first.bytes, withStartCode ? sc4(sps) : sps);
        EXPECT_EQ(second.bytes, withStartCode ? sc4(pps) : pps);
        EXPECT_EQ(pull(parser, 1024, withStartCode).bytes,
                  withStartCode ? sc3("\x09\xF0") : "\x09\xF0");
        EXPECT_EQ(pull(parser, 1024, withStartCode).result, END_OF_FILE);
        EXPECT_TRUE(parser.hasSps());
        EXPECT_TRUE(parser.hasPps());
        EXPECT_EQ(parser.getSps()->pic_width_in_mbs_minus1, 39);
    }
}

TEST(H264Parser, AStreamEndingInsideAUnitReturnsItWholeOnceThenEnd) {
    const std::string body = "\x65\x88\x84\x00\x00\x21";
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(sc4("\x09\xF0") + sc4(body)));
    ParserByteStreamH264 parser(reader.get());
    reader.reset();
    EXPECT_EQ(pull(parser, 64, false).bytes, std::string("\x09\xF0"));
    // No start code follows this unit, so the end of the reader is what closes it. The next call
    // must not hand it out again.
    const Pulled last = pull(parser, 64, false);
    EXPECT_EQ(last.bytes, body);
    EXPECT_EQ(pull(parser, 64, false).result, END_OF_FILE);
}

TEST(H264Parser, AMemoryReaderAtItsEndEndsTheStream) {
    // Declared before the reader, which gets a bare pointer and length, so the bytes outlive it.
    const std::string bytes = sc4("\x09\xF0");
    auto reader =
        UniRef<ReaderMem>::adopt(new ReaderMem(bytes.data(), static_cast<long>(bytes.size())));
    ParserByteStreamH264 parser(reader.get());
    reader.reset();
    EXPECT_EQ(pull(parser, 64, false).bytes, std::string("\x09\xF0"));
    EXPECT_EQ(pull(parser, 64, false).result, END_OF_FILE);
}

TEST(H264Parser, AUnitLongerThanTheCapacityIsDroppedAndTheNextComes) {
    const std::string big(200, '\x41');
    const std::string small = "\x09\xF0";
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(sc4(big) + sc4(small)));
    ParserByteStreamH264 parser(reader.get());
    reader.reset();
    // The 200-byte unit does not fit in 100. It is skipped as a whole rather than cut, so the next
    // call starts cleanly at the following start code.
    EXPECT_EQ(pull(parser, 100, false).result, OUT_OF_MEMORY);
    EXPECT_EQ(pull(parser, 100, false).bytes, small);
    // At the end there is no unit left to measure, so even a capacity smaller than a start code
    // gives END_OF_FILE, not OUT_OF_MEMORY.
    EXPECT_EQ(pull(parser, 3, true).result, END_OF_FILE);
}

// Units far larger than the first collecting area (64 KiB) come back whole,
// also when the reader runs dry in the middle of one.
TEST(H264Parser, LargeUnitsComeBackWholeAcrossDryReads) {
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(1 + (i * 7) % 251);  // no zero bytes
    big[0] = '\x65';
    // Placed beyond the first 65536 bytes, so the zeros are met after the collecting area has
    // grown. The byte after them is 1 + (70002 * 7) % 251 = 63, which makes no start code.
    big[70000] = big[70001] = '\0';  // zeros inside a unit that start no code
    const std::string stream = sc4(big) + sc3("\x09\xF0");
    for (size_t chunk : {size_t{0}, size_t{16381}}) {
        auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream, chunk == 0));
        // The rationed reader starts with nothing to give and is closed once all bytes are
        // released; until then, running out means "not yet" rather than the end.
        if (chunk != 0) reader->limit(0);
        ParserByteStreamH264 parser(reader.get());
        std::vector<std::string> units;
        size_t available = 0;
        // The bound turns a parser that keeps answering 0 into a failed count instead of an
        // endless loop. The stream is 300009 bytes, so 19 raises of 16381 release all of it.
        for (int calls = 0; calls < 1000; ++calls) {
            const Pulled p = pull(parser, 300016, false);
            if (p.result == 0 && chunk != 0) {
                available = std::min(stream.size(), available + chunk);
                reader->limit(available);
                if (available == stream.size()) reader->close();
                continue;
            }
            if (p.result <= 0) break;
            units.push_back(p.bytes);
        }
        reader.reset();
        ASSERT_EQ(units.size(), 2u) << chunk;
        EXPECT_TRUE(units[0] == big) << chunk;
        EXPECT_EQ(units[1], std::string("\x09\xF0"));
    }
}

TEST(H264Parser, AReaderRunningDryAnswersNothingYetAndResumes) {
    const std::string sps = writeSps(1, 20, 15, false);
    const std::string stream = sc4(sps) + sc4("\x09\xF0");
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream, false));
    ParserByteStreamH264 parser(reader.get());
    // Releases one more byte before each pull. The parser can't tell that the SPS is complete
    // until the start code behind it arrives, so the pulls before that must give 0 and lose
    // nothing already collected.
    for (size_t available = 0; available < stream.size(); ++available) {
        reader->limit(available);
        const Pulled p = pull(parser, 256, false);
        if (p.result > 0) {
            EXPECT_EQ(p.bytes, sps);
            break;
        }
        EXPECT_EQ(p.result, 0);
    }
    reader->close();
    reader->limit(stream.size());
    EXPECT_EQ(pull(parser, 256, false).bytes, std::string("\x09\xF0"));
    EXPECT_EQ(pull(parser, 256, false).result, END_OF_FILE);
    reader.reset();
}

std::string stapA(const std::vector<std::string>& units) {
    // Hex 18 is type 24, a single-time aggregation unit. Each unit inside is preceded by its size
    // in two bytes, high byte first: 300 is written as 01 2C. A unit must therefore stay below
    // 65536 bytes.
    std::string out = "\x18";
    for (const std::string& u : units) {
        out += static_cast<char>(u.size() >> 8);
        out += static_cast<char>(u.size() & 0xFF);
        out += u;
    }
    return out;
}

TEST(H264Parser, AnAggregationUnitComesBackAsItsUnits) {
    // The ids lie beyond the largest allowed, 31 and 255. The slots expected below are the
    // remainders: 35 % 32 = 3 and 300 % 256 = 44.
    const std::string sps = writeSps(35, 40, 30, false);  // id 35 stored as 3
    const std::string pps = writePps(300, 3);             // id 300 stored as 44
    auto reader =
        UniRef<ChunkReader>::adopt(new ChunkReader(sc4(stapA({sps, pps})) + sc4("\x09\xF0")));
    ParserByteStreamH264 parser(reader.get());
    reader.reset();
    // The aggregate itself is not returned. Its units have no start codes inside, so the parser
    // supplies a four-byte one for each, one unit per call.
    EXPECT_EQ(pull(parser, 1024, true).bytes, sc4(sps));
    EXPECT_EQ(pull(parser, 1024, true).bytes, sc4(pps));
    EXPECT_EQ(pull(parser, 1024, true).bytes, sc4("\x09\xF0"));
    EXPECT_NE(parser.getStoredSps(3), nullptr);
    EXPECT_EQ(parser.getStoredSps(3)->seq_parameter_set_id, 3);
    EXPECT_NE(parser.getStoredPps(44), nullptr);
    EXPECT_EQ(parser.getStoredPps(44)->seq_parameter_set_id, 3);
    // Slot 45, next to the one used, must still be empty.
    EXPECT_EQ(parser.getStoredPps(300 % 256 + 1), nullptr);
}

TEST(H264Parser, AggregatesThatCannotBeSplitAreRefused) {
    struct Case {
        const char* name;
        std::string aggregate;
    };
    const std::string longUnit(9000, '\x41');
    // The first aggregate holds 2 + 4000 + 4500 bytes of units, 8509 with its header and sizes.
    // The second announces a unit of 0x1000 = 4096 bytes but has two left. The third ends after
    // one byte of a two-byte size. Lengths are given where a literal contains a zero byte.
    const Case cases[] = {
        {"longer than the copy area",
         stapA({"\x67\x42", longUnit.substr(0, 4000), longUnit.substr(0, 4500)})},
        {"first size past the end", std::string("\x18\x10\x00\x67\x42", 5)},
        {"no size", std::string("\x18\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader =
            UniRef<ChunkReader>::adopt(new ChunkReader(sc4(c.aggregate) + sc4("\x09\xF0")));
        ParserByteStreamH264 parser(reader.get());
        reader.reset();
        // The capacity of 20000 exceeds every case, so the refusal comes from the aggregate and
        // not from lack of room. It costs one call, and the unit after it is read as usual.
        EXPECT_EQ(pull(parser, 20000, false).result, INVALID_CONTENT);
        EXPECT_EQ(pull(parser, 20000, false).bytes, std::string("\x09\xF0"));
    }
}

TEST(H264Parser, WrittenParameterSetsReadBackTheSame) {
    const std::string sps = writeSps(5, 120, 68, true);
    H264RBSP_SPS parsed;
    ASSERT_TRUE(
        parsed.parse(reinterpret_cast<const uint8_t*>(sps.data()), static_cast<int>(sps.size())));
    EXPECT_EQ(parsed.seq_parameter_set_id, 5);
    EXPECT_EQ(ParserByteStreamH264::getFrameWidth(&parsed, true), 1920);
    EXPECT_EQ(ParserByteStreamH264::getFrameHeight(&parsed, true), 1080);
    EXPECT_EQ(ParserByteStreamH264::getFrameHeight(&parsed, false), 1088);
    // Written again from the parsed fields: the same bytes.
    uint8_t again[64] = {};
    BitWriterMem writer(again, 31, sizeof again);
    parsed.write(writer, true);
    writer.flush();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), sps.size()), sps);
}

// Sets with fields outside what the standard allows (the largest level's
// picture bounds, crop offsets that crop the whole picture, code-word lengths)
// are refused and not stored; sets at the bounds are taken.
TEST(H264Parser, ParameterSetsOutsideTheStandardsBoundsAreNotStored) {
    // Fields of a 40 x 30 macroblock Baseline set unless a case names them.
    struct Case {
        const char* name;
        int widthMinus1 = 39, heightMinus1 = 29, frameMbsOnly = 1;
        int cropLeft = 0, cropBottom = 0;
        int log2FrameNumMinus4 = 0, pocType = 2, refFrames = 1;
        // Whether parse() must accept the set; width and height are looked at when it must.
        bool taken = false;
        int width = 0, height = 0;  // cropped, when taken
    };
    // A side may be 1055 macroblocks at most, and the area 139264: 1055 x 132 = 139260 fits, 1055
    // x 133 = 140315 does not. Field pairs count double, so 527 are 1054 rows and 528 are 1056. A
    // crop offset counts two rows, so 239 leaves 2 of 480 and 240 leaves none. frame_num would
    // have 4 + 13 = 17 bits, one over the limit.
    const Case cases[] = {
        {.name = "1055 x 132 macroblocks",
         .widthMinus1 = 1054,
         .heightMinus1 = 131,
         .taken = true,
         .width = 16880,
         .height = 2112},
        {.name = "1056 across", .widthMinus1 = 1055},
        {.name = "1056 down", .widthMinus1 = 0, .heightMinus1 = 1055},
        {.name = "527 field pairs down",
         .widthMinus1 = 0,
         .heightMinus1 = 526,
         .frameMbsOnly = 0,
         .taken = true,
         .width = 16,
         .height = 8432},
        {.name = "528 field pairs down", .widthMinus1 = 0, .heightMinus1 = 527, .frameMbsOnly = 0},
        {.name = "more than MaxFS", .widthMinus1 = 1054, .heightMinus1 = 132},
        {.name = "width near 2^31", .widthMinus1 = 0x7FFFFFF0},
        {.name = "crop leaving one row",
         .cropBottom = 239,
         .taken = true,
         .width = 640,
         .height = 2},
        {.name = "crop leaving nothing", .cropBottom = 240},
        {.name = "crop offset near 2^31", .cropLeft = 0x7FFFFFF0},
        {.name = "frame_num of 17 bits", .log2FrameNumMinus4 = 13},
        {.name = "pic_order_cnt_type 3", .pocType = 3},
        {.name = "17 reference frames", .refFrames = 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cropping is switched on for every case so that the offsets are written at all; the
        // builder's own bottom offset is replaced below. The + 1 undoes the builder's subtraction
        // and still fits an int for 0x7FFFFFF0.
        H264RBSP_SPS edited = baselineSps(2, c.widthMinus1 + 1, c.heightMinus1 + 1, true);
        edited.frame_mbs_only_flag = c.frameMbsOnly;
        edited.frame_crop_left_offset = c.cropLeft;
        edited.frame_crop_bottom_offset = c.cropBottom;
        edited.log2_max_frame_num_minus4 = c.log2FrameNumMinus4;
        edited.pic_order_cnt_type = c.pocType;
        edited.num_ref_frames = c.refFrames;
        // Codes near 2^31 have runs of zero bytes: escaped as a stream carries them.
        const std::string sps = escape(spsBytes(edited));
        H264RBSP_SPS parsed;
        EXPECT_EQ(parsed.parse(reinterpret_cast<const uint8_t*>(sps.data()),
                               static_cast<int>(sps.size())),
                  c.taken);
        // In a stream behind a good set of the same id: the good one stays.
        auto reader =
            UniRef<ChunkReader>::adopt(new ChunkReader(sc4(writeSps(2, 20, 15, false)) + sc4(sps)));
        ParserByteStreamH264 parser(reader.get());
        reader.reset();
        ASSERT_GT(pull(parser, 1024, false).result, 0);
        // A refused set is still handed out as a unit. What is refused is storing it, so the
        // caller sees the bytes either way.
        ASSERT_GT(pull(parser, 1024, false).result, 0);
        ASSERT_NE(parser.getStoredSps(2), nullptr);
        const H264RBSP_SPS& stored = *parser.getStoredSps(2);
        // 320 x 240 is the good set's 20 x 15 macroblocks, which must survive in slot 2 when the
        // second set is refused.
        EXPECT_EQ(ParserByteStreamH264::getFrameWidth(&stored, true), c.taken ? c.width : 320);
        EXPECT_EQ(ParserByteStreamH264::getFrameHeight(&stored, true), c.taken ? c.height : 240);
        // getSps() follows the set read last, unlike the slot, so after a refusal it yields no
        // size and the result is -1.
        EXPECT_EQ(ParserByteStreamH264::getFrameWidth(parser.getSps(), true),
                  c.taken ? c.width : -1);
        EXPECT_EQ(ParserByteStreamH264::getFrameHeight(parser.getSps(), false),
                  c.taken ? edited.pic_height_in_map_units_minus1 * 16 + 16 : -1);
    }
}

// A stream of one SPS whose width, times 16, overflows 32 bits: refused, and
// neither the size nor the aspect ratio computes with it.
TEST(H264Parser, AnSpsWhoseWidthOverflowsIsRefused) {
    const std::string stream =
        test_files::readFile(std::string(UNI_TEST_DATA_DIR) + "/h264_sps_width_overflow.h264");
    ASSERT_FALSE(stream.empty());
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream));
    ParserByteStreamH264 parser(reader.get());
    reader.reset();
    std::vector<uint8_t> unit(1024);
    int units = 0;
    // END_OF_FILE is the one way out of the loop without a failure; any other negative result
    // fails the assertion below.
    for (int r; (r = parser.readNalUnit(unit.data(), static_cast<int>(unit.size()), false)) !=
                END_OF_FILE;) {
        ASSERT_GE(r, 0);
        ++units;
        for (bool cropping : {false, true}) {
            EXPECT_EQ(ParserByteStreamH264::getFrameWidth(parser.getSps(), cropping), -1);
            EXPECT_EQ(ParserByteStreamH264::getFrameHeight(parser.getSps(), cropping), -1);
        }
        // Zero or less means no ratio is known.
        EXPECT_LE(pixelAspectRatioForSps(parser.getSps()), 0.0);
    }
    EXPECT_EQ(units, 1);
    // The type is recorded from the unit's header even though its content was refused, so the type
    // alone does not show that an SPS is usable.
    EXPECT_EQ(parser.getLastNalType(), 7);
    EXPECT_FALSE(parser.hasSps());
}

TEST(H264Parser, TypeNamesAndExpGolombCodes) {
    // The unspecified types are named in hexadecimal: 24 is 18. 40 does not fit the five-bit type
    // field and has no name of its own.
    EXPECT_STREQ(ParserByteStreamH264::nalUnitTypeName(24), "UNSPEC18");
    EXPECT_STREQ(ParserByteStreamH264::nalUnitTypeName(40), "UNKNOWN");
    EXPECT_STREQ(ParserByteStreamH264::nalUnitTypeName(5), "SLICE_IDR");
    // writeUE / writeSE codes per 9.1.
    struct Code {
        int value;
        bool isSigned;
        const char* bits;
    };
    // The unsigned code is value + 1 in binary behind one zero fewer than its digits: 7 gives
    // 1000, so 0001000. Signed values are first mapped to unsigned ones, v above 0 to 2v - 1 and
    // the rest to -2v: 2 becomes 3, coded 00100, and -2 becomes 4, coded 00101.
    const Code codes[] = {{0, false, "1"},       {1, false, "010"},  {2, false, "011"},
                          {7, false, "0001000"}, {1, true, "010"},   {-1, true, "011"},
                          {2, true, "00100"},    {-2, true, "00101"}};
    H264NALUnit nal;
    for (const Code& c : codes) {
        uint8_t bytes[8] = {};
        BitWriterMem writer(bytes, 31, sizeof bytes);
        if (c.isSigned)
            nal.writeSE(writer, c.value);
        else
            nal.writeUE(writer, static_cast<unsigned>(c.value));
        // Taken before flush(), so the count covers the code's own bits whatever flush() does to
        // the position.
        const int bits = writer.getBitPosition();
        writer.flush();
        std::string text;
        // Bits run from the top of each byte: bit 0 is the highest of bytes[0], bit 9 the second
        // highest of bytes[1].
        for (int i = 0; i < bits; ++i) text += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        EXPECT_EQ(text, c.bits) << c.value;
    }
}

TEST(H264Parser, PatchesTheFrameNumberOfASlice) {
    // first_mb 0 (1), slice_type 7 (0001000), pps 0 (1), frame_num 4 bits 0000, then 1s.
    uint8_t unit[4] = {0x65, 0b10001000, 0b10000111, 0xFF};
    // The last argument is the width of frame_num in bits, which the slice doesn't carry itself;
    // it comes from the SPS. The field fills the four bits after the first of unit[2], so 1 0000
    // 111 becomes 1 1010 111, and the bytes on either side must stay as they were.
    ASSERT_TRUE(ParserByteStreamH264::patchSliceFrameNum(unit, 4, 0xA, 4));
    EXPECT_EQ(unit[1], 0b10001000);
    EXPECT_EQ(unit[2], 0b11010111);
    EXPECT_EQ(unit[3], 0xFF);
    // Type 7 is an SPS, which has no frame number, so the call refuses it.
    uint8_t notSlice[3] = {0x67, 0, 0};
    EXPECT_FALSE(ParserByteStreamH264::patchSliceFrameNum(notSlice, 3, 1, 4));
}

}  // namespace
