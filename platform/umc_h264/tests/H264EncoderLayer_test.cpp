#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/umc_h264/UmcH264Encoder.h"

namespace enc_layer_test {

// A moving I420 picture with fine detail (a scrolling gradient with a
// checkerboard band and a moving box), frame n reproducible.
void drawPicture(int n, int w, int h, std::vector<uint8_t>& frame) {
    frame.resize(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v = 16 + ((x + 5 * n) % w) * 180 / w + y * 40 / h;
            if (((x + 3 * n) / 4 + y / 4) % 2 != 0 && y > h / 3) v -= 50;
            if (x >= (w / 5 + 3 * n) % w && x < (w / 5 + 3 * n) % w + w / 8 && y >= h / 4 &&
                y < h / 2)
                v = 230;
            frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v);
        }
    }
    for (size_t i = static_cast<size_t>(w) * h; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(110 + (i + n) % 40);
}

// One encoder with its input and output buffers.
struct LayerRig {
    LayerRig(umc::EncLibrary library, int width, int height, int bitrate, int maxSlice = 0)
        : w(width), h(height), encoder(library), out(1 << 20) {
        params.width = w;
        params.height = h;
        params.bitrate = bitrate;
        params.frameRate = 30.0;
        params.maxSliceSize = maxSlice;
    }
    int init() { return encoder.Init(params); }
    // Codes picture n; the status.
    int code(int n) {
        drawPicture(n, w, h, frame);
        umc::EncPicture in;
        in.width = w;
        in.height = h;
        in.planes[0] = frame.data();
        in.planes[1] = frame.data() + w * h;
        in.planes[2] = frame.data() + w * h * 5 / 4;
        in.pitches[0] = w;
        in.pitches[1] = in.pitches[2] = w / 2;
        in.timeMs = n * 1000.0 / params.frameRate;
        o.buffer = out.data();
        o.capacity = capacity > 0 ? capacity : static_cast<int>(out.size());
        return encoder.GetFrame(&in, o);
    }
    // The NAL units of the last output (without start codes).
    std::vector<std::vector<uint8_t>> units() const {
        std::vector<std::vector<uint8_t>> list;
        int start = -1;
        for (int i = 0; i + 3 <= o.size; ++i) {
            if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 1) {
                if (start >= 0) {
                    int end = i;
                    while (end > start && out[end - 1] == 0) --end;
                    list.emplace_back(out.begin() + start, out.begin() + end);
                }
                start = i + 3;
                i += 2;
            }
        }
        if (start >= 0) list.emplace_back(out.begin() + start, out.begin() + o.size);
        return list;
    }

    int w;
    int h;
    umc::H264EncParams params;
    umc::H264VideoEncoder encoder;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> out;
    umc::EncOutput o;
    int capacity = 0;
};

// Width and height in pixels from a Baseline SPS (no cropping), {0, 0} when
// it cannot be read.
std::pair<int, int> spsSize(const std::vector<uint8_t>& sps) {
    size_t bit = 8 + 24;  // NAL header, profile, constraint flags, level
    auto u = [&](int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((sps[bit / 8] >> (7 - bit % 8)) & 1u);
        return v;
    };
    auto ue = [&] {
        int zeros = 0;
        while (bit < sps.size() * 8 && u(1) == 0) ++zeros;
        return (1u << zeros) - 1 + u(zeros);
    };
    ue();                 // seq_parameter_set_id
    ue();                 // log2_max_frame_num_minus4
    if (ue() == 0) ue();  // pic_order_cnt_type 0: log2_max_pic_order_cnt_lsb_minus4
    ue();                 // max_num_ref_frames
    u(1);
    const unsigned wMbs = ue() + 1;
    const unsigned hMaps = ue() + 1;
    const unsigned frameMbsOnly = u(1);
    return {static_cast<int>(wMbs * 16), static_cast<int>(hMaps * 16 * (2 - frameMbsOnly))};
}

// Every library this build has (x264 only with -DUNI_H264_X264=ON).
std::vector<umc::EncLibrary> layerLibraries() {
    std::vector<umc::EncLibrary> list{umc::EncLibrary::OpenH264};
    if (umc::encLibraryAvailable(umc::EncLibrary::X264)) list.push_back(umc::EncLibrary::X264);
    return list;
}

class H264EncoderLayer : public ::testing::TestWithParam<umc::EncLibrary> {};

TEST_P(H264EncoderLayer, ParametersOutsideTheRangesAreRefused) {
    struct Row {
        const char* what;
        int width, height, bitrate;
        double fps;
    };
    for (const Row& r :
         {Row{"narrow", 8, 64, 100000, 30.0}, Row{"odd height", 64, 63, 100000, 30.0},
          Row{"no rate", 64, 64, 0, 30.0}, Row{"no frame rate", 64, 64, 100000, 0.0}}) {
        umc::H264EncParams p;
        p.width = r.width;
        p.height = r.height;
        p.bitrate = r.bitrate;
        p.frameRate = r.fps;
        umc::H264VideoEncoder encoder(GetParam());
        EXPECT_EQ(encoder.Init(p), umc::kEncBadParams) << r.what;
    }
    umc::H264VideoEncoder idle(GetParam());
    umc::EncOutput o;
    EXPECT_EQ(idle.GetFrame(nullptr, o), umc::kEncNotInitialized);
    struct QpRow {
        int type, minQp, maxQp;
        bool accepted;
    };
    for (const QpRow& q : {QpRow{1, 20, 30, true}, QpRow{2, 1, 51, true}, QpRow{3, 10, 35, true},
                           QpRow{1, 0, 30, false}, QpRow{2, 20, 52, false}, QpRow{2, 31, 30, false},
                           QpRow{4, 20, 30, false}, QpRow{0, 20, 30, false}}) {
        EXPECT_EQ(idle.SetQpRange(q.type, q.minQp, q.maxQp), q.accepted)
            << q.type << " " << q.minQp << ".." << q.maxQp;
    }
    int lo = 0;
    int hi = 0;
    ASSERT_TRUE(idle.GetQpRange(1, &lo, &hi));
    EXPECT_EQ(lo, 20);
    EXPECT_EQ(hi, 30);
    EXPECT_FALSE(idle.GetQpRange(7, &lo, &hi));
}

// A QP range set between pictures bounds the very next picture's QP, for
// predicted and for intra pictures.
TEST_P(H264EncoderLayer, AQpRangeChangeReachesTheNextPicture) {
    LayerRig rig(GetParam(), 320, 180, 3000000);
    ASSERT_EQ(rig.init(), umc::kEncOk);
    for (int n = 0; n < 4; ++n) ASSERT_EQ(rig.code(n), umc::kEncOk);
    // Three megabits for a small picture: the rate control runs fine.
    EXPECT_LT(rig.encoder.GetLastQp(), 30);
    ASSERT_TRUE(rig.encoder.SetQpRange(2, 38, 42));
    ASSERT_TRUE(rig.encoder.SetQpRange(1, 38, 42));
    for (int n = 4; n < 8; ++n) {
        ASSERT_EQ(rig.code(n), umc::kEncOk);
        EXPECT_GE(rig.encoder.GetLastQp(), 38) << "picture " << n;
        EXPECT_LE(rig.encoder.GetLastQp(), 42) << "picture " << n;
    }
    // A key frame at a given QP: exact where the library can code one
    // picture at a QP (x264), else inside the range.
    rig.encoder.RequestKeyFrame(40);
    ASSERT_EQ(rig.code(8), umc::kEncOk);
    EXPECT_EQ(rig.encoder.GetLastFrameType(), umc::ENC_I);
    EXPECT_GE(rig.encoder.GetLastQp(), 38);
    if (rig.encoder.KeyQpIsExact()) {
        EXPECT_EQ(rig.encoder.GetLastQp(), 40);
    }
    // Back to a fine range: the QP comes down again.
    ASSERT_TRUE(rig.encoder.SetQpRange(2, 10, 24));
    ASSERT_TRUE(rig.encoder.SetQpRange(1, 10, 24));
    ASSERT_EQ(rig.code(9), umc::kEncOk);
    EXPECT_LE(rig.encoder.GetLastQp(), 24);
}

// Every NAL unit fits the slice limit; a size change gives an IDR with the
// new size in its sequence parameter set.
TEST_P(H264EncoderLayer, SlicesFitTheLimitAndASizeChangeStartsAnIdr) {
    LayerRig rig(GetParam(), 640, 360, 2500000, 1250);
    ASSERT_EQ(rig.init(), umc::kEncOk);
    size_t largest = 0;
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(rig.code(n), umc::kEncOk);
        const auto units = rig.units();
        EXPECT_GT(units.size(), 1u) << "picture " << n << " in one slice";
        for (const auto& u : units) largest = std::max(largest, u.size());
    }
    EXPECT_LE(largest, 1250u);
    ASSERT_EQ(rig.encoder.SetFrameSize(320, 240), umc::kEncOk);
    rig.w = 320;
    rig.h = 240;
    ASSERT_EQ(rig.code(3), umc::kEncOk);
    EXPECT_EQ(rig.encoder.GetLastFrameType(), umc::ENC_I);
    bool idr = false;
    std::pair<int, int> size{0, 0};
    for (const auto& u : rig.units()) {
        if ((u[0] & 0x1F) == 7) size = spsSize(u);
        idr = idr || (u[0] & 0x1F) == 5;
    }
    EXPECT_TRUE(idr);
    EXPECT_EQ(size, std::make_pair(320, 240));
    umc::H264EncParams now;
    ASSERT_EQ(rig.encoder.GetInfo(now), umc::kEncOk);
    EXPECT_EQ(now.width, 320);
}

// At a rate far below what the pictures need the layer advises skipping,
// and the advice can be reset; an output too small writes nothing.
TEST_P(H264EncoderLayer, SkipAdviceAtLowRatesAndNothingWrittenOnOverflow) {
    LayerRig rig(GetParam(), 320, 180, 20000);
    ASSERT_EQ(rig.init(), umc::kEncOk);
    int advised = 0;
    for (int n = 0; n < 6; ++n) {
        ASSERT_EQ(rig.code(n), umc::kEncOk);
        advised = std::max(advised, rig.encoder.GetFramesToSkip());
    }
    EXPECT_GT(advised, 0);
    rig.encoder.ResetFramesToSkip();
    EXPECT_EQ(rig.encoder.GetFramesToSkip(), 0);
    rig.capacity = 40;
    std::fill(rig.out.begin(), rig.out.begin() + 64, 0xEE);
    EXPECT_EQ(rig.code(6), umc::kEncOutputTooSmall);
    EXPECT_EQ(rig.o.size, 0);
    EXPECT_EQ(rig.out[0], 0xEE);
    rig.capacity = 0;
    ASSERT_EQ(rig.code(7), umc::kEncOk);
    EXPECT_EQ(rig.encoder.GetLastFrameType(), umc::ENC_I);
}

// The threads a stream runs follow its picture: one per CIF picture's worth
// of macroblocks and per slice an intra picture fills, never more than asked
// for or than there are processors;
// a smaller picture after a larger one (the encoder set up for its largest
// format, then sending a smaller step) takes fewer again.
TEST_P(H264EncoderLayer, TheThreadsFollowThePictureSize) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const struct {
        int width;
        int height;
        int threads;
    } sizes[] = {
        // 9,360 macroblocks, but slices of 1,250 bytes at 500 kbit/s and 30
        // fps: an intra picture of four average ones fills 7.
        {1920, 1248, std::min(7, cores)},
        {624, 352, std::min(2, cores)},  // 858: two shares of 396
        {432, 240, 1},                   // 405: one
        {176, 144, 1},                   // 99: one
    };
    LayerRig rig(GetParam(), 1920, 1248, 500000, 1250);
    rig.params.threads = 8;
    ASSERT_EQ(rig.init(), umc::kEncOk);
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_EQ(rig.encoder.SetFrameSize(size.width, size.height), umc::kEncOk);
        EXPECT_EQ(rig.encoder.GetThreads(), size.threads);
        umc::H264EncParams asked;
        ASSERT_EQ(rig.encoder.GetInfo(asked), umc::kEncOk);
        EXPECT_EQ(asked.threads, 8);  // what was asked for stays, for a larger picture
    }
    // One slice per picture codes on one thread, whatever the size.
    LayerRig single(GetParam(), 1920, 1248, 500000, 0);
    single.params.threads = 8;
    ASSERT_EQ(single.init(), umc::kEncOk);
    EXPECT_EQ(single.encoder.GetThreads(), 1);
}

INSTANTIATE_TEST_SUITE_P(Libraries, H264EncoderLayer, ::testing::ValuesIn(layerLibraries()),
                         [](const ::testing::TestParamInfo<umc::EncLibrary>& info) {
                             return info.param == umc::EncLibrary::X264 ? std::string("x264")
                                                                        : std::string("openh264");
                         });

}  // namespace enc_layer_test
