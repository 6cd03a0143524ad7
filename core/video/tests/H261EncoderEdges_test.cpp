// Edge cases of the H.261 encoder: macroblock types of a static scene and of a
// requested intra picture (read from its per-picture statistics), the
// 352 x 240 format through our decoder, and a listener that asks it to stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "base/stream/Writer.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/DecoderH261QB.h"
#include "video/h261/EncoderH261QB.h"
#include "video/tests/support/VideoTestMedia.h"

namespace h261edge {

// Pictures made by a function of (picture, x, y) for the luma; grey chroma.
// onFetch runs before each picture is handed over.
class EdgeSource : public FrameProducer {
public:
    EdgeSource(int width, int height, int pictures, std::function<uint8_t(int, int, int)> luma)
        : width_(width), height_(height), pictures_(pictures), luma_(std::move(luma)) {}
    int getSupportedPixelFormats() override { return PIXEL_FORMAT_I420; }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        (void)pixelFormat;
        if (next_ >= pictures_) return -1;
        if (onFetch) onFetch(next_);
        if (buffer != nullptr) {
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x) buffer[y * width_ + x] = luma_(next_, x, y);
            std::memset(buffer + width_ * height_, 128, static_cast<size_t>(width_ * height_ / 2));
        }
        ++next_;
        return NF_SUCCESS;
    }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    std::function<void(int)> onFetch;

private:
    int width_;
    int height_;
    int pictures_;
    int next_ = 0;
    std::function<uint8_t(int, int, int)> luma_;
};

// The "Macro Freq:" rows (macroblocks per MTYPE 0..9), one per picture.
std::vector<std::vector<int>> macroblockTypes(const std::string& out) {
    std::vector<std::vector<int>> rows;
    for (size_t at = out.find("Macro Freq:"); at != std::string::npos;
         at = out.find("Macro Freq:", at + 1)) {
        std::vector<int> row(10);
        const char* p = out.c_str() + at + 11;
        for (int& v : row) {
            int used = 0;
            std::sscanf(p, "%d%n", &v, &used);
            p += used;
        }
        rows.push_back(row);
    }
    return rows;
}

uint8_t edgeTexture(int, int x, int y) {
    return static_cast<uint8_t>(60 + ((x / 4 + y / 4) % 2) * 100 + (x * y) % 7);
}

TEST(H261EncoderEdges, MacroblockTypesOfStaticScenesAndIntraRequests) {
    struct Case {
        const char* name;
        int requestAt;  // intra requested while fetching this picture, or -1
        int pictures;
        // Expected MTYPE 0 and MTYPE 4 counts per picture (QCIF: 99 macroblocks).
        std::vector<std::pair<int, int>> types;
    };
    // Pictures 0 and 1 are intra; from picture 2 the static scene is all
    // MTYPE 4 (no coefficients, zero vector) except the one macroblock per
    // picture whose staggered refresh counter passes 131.
    const Case cases[] = {
        {"static", -1, 5, {{99, 0}, {99, 0}, {1, 98}, {1, 98}, {1, 98}}},
        {"request during picture 2", 2, 5, {{99, 0}, {99, 0}, {1, 98}, {99, 0}, {1, 98}}},
        // Picture 1 is then intra by request, which skips the staggering of the
        // refresh counters: no macroblock is refreshed early.
        {"request during picture 0", 0, 4, {{99, 0}, {99, 0}, {0, 99}, {0, 99}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniRef<EdgeSource> source =
            UniRef<EdgeSource>::adopt(new EdgeSource(176, 144, c.pictures, edgeTexture));
        UniRef<EncoderH261QB> encoder =
            UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), nullptr, nullptr));
        ASSERT_TRUE(encoder->setSize(176, 144));
        encoder->setBitrate(0);
        encoder->setVerbosity(3);
        std::vector<int> typeAtFetch;
        source->onFetch = [&](int picture) {
            typeAtFetch.push_back(encoder->getLastFrameType());
            if (picture == c.requestAt) encoder->requestIntra();
        };
        testing::internal::CaptureStdout();
        EXPECT_EQ(encoder->runSequence(), -1);
        std::fflush(stdout);
        const std::vector<std::vector<int>> rows =
            macroblockTypes(testing::internal::GetCapturedStdout());
        ASSERT_EQ(rows.size(), c.types.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], c.types[i].first) << "picture " << i;
            EXPECT_EQ(rows[i][4], c.types[i].second) << "picture " << i;
            // The frame type answered while the picture is coded.
            const bool intra = c.types[i].first == 99 && i != 1;
            if (i != 1) {
                EXPECT_EQ(typeAtFetch[i],
                          intra ? CodecVideo::FRAME_TYPE_I : CodecVideo::FRAME_TYPE_P)
                    << i;
            }
        }
    }
}

// 352 x 240: PTYPE 0x07 with PEI 1 and PSPARE 140, ten groups; our decoder
// learns the format from the header and decodes the pictures.
TEST(H261EncoderEdges, Format352x240RoundTripsThroughOurDecoder) {
    const int w = 352;
    const int h = 240;
    auto luma = [](int picture, int x, int y) {
        return static_cast<uint8_t>(40 + (x + 2 * picture) % 64 + y / 2);
    };
    UniRef<EdgeSource> source = UniRef<EdgeSource>::adopt(new EdgeSource(w, h, 3, luma));
    struct Sink : public Writer {
        int writeBytes(const void* data, int size) override {
            bytes.append(static_cast<const char*>(data), static_cast<size_t>(size));
            return size;
        }
        bool flush() override { return true; }
        std::string bytes;
    };
    UniRef<Sink> sink = UniRef<Sink>::adopt(new Sink);
    UniRef<EncoderH261QB> encoder =
        UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), sink.get(), nullptr));
    ASSERT_TRUE(encoder->setSize(w, h));
    encoder->setBitrate(0);
    encoder->reset();
    EXPECT_EQ(encoder->encode(3), 1);  // closed by a picture header: the last picture ends
    const auto* b = reinterpret_cast<const uint8_t*>(sink->bytes.data());
    ASSERT_GT(sink->bytes.size(), 8u);
    // PSC (20 bits) 0000 0000 0000 0001 0000, TR 0, PTYPE 000111, PEI 1, PSPARE 10001100, PEI 0.
    const uint64_t head = static_cast<uint64_t>(b[0]) << 40 | static_cast<uint64_t>(b[1]) << 32 |
                          static_cast<uint64_t>(b[2]) << 24 | static_cast<uint64_t>(b[3]) << 16 |
                          static_cast<uint64_t>(b[4]) << 8 | b[5];
    EXPECT_EQ(head >> 7, 0x10ull << 21 | 0x07ull << 10 | 1ull << 9 | 140ull << 1);

    UniRef<BitReaderMem> reader = UniRef<BitReaderMem>::adopt(
        new BitReaderMem(reinterpret_cast<const unsigned char*>(sink->bytes.data()),
                         static_cast<int>(sink->bytes.size())));
    UniRef<DecoderH261QB> decoder =
        UniRef<DecoderH261QB>::adopt(new DecoderH261QB(reader.get(), 0));
    std::vector<uint8_t> picture(static_cast<size_t>(w * h * 3 / 2));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(decoder->getFrame(picture.data(), PIXEL_FORMAT_I420), NF_SUCCESS) << i;
        EXPECT_EQ(decoder->getWidth(), w);
        EXPECT_EQ(decoder->getHeight(), h);
        std::vector<uint8_t> expected(picture.size(), 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expected[static_cast<size_t>(y * w + x)] = luma(i, x, y);
        EXPECT_GE(video_test::psnr(picture.data(), expected.data(), picture.size()), 35.0) << i;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(encoder->getErrors(), 0);
}

// A listener answering non-zero asks the encoder to stop: the picture being
// coded is finished, the sequence closes normally and no further frame is taken.
TEST(H261EncoderEdges, AListenerAnsweringNonZeroStopsAfterThePicture) {
    struct Case {
        int refuseAt;  // the packet whose answer is non-zero
        int maxPayload;
    };
    for (const Case& c : {Case{0, 1000}, Case{3, 200}, Case{9, 200}}) {
        SCOPED_TRACE(c.refuseAt);
        struct Refuser : public EncoderListener {
            int refuseAt = 0;
            std::vector<bool> markers;
            int onEncodedPacket(uint8_t* rtp, int) override {
                markers.push_back((rtp[1] & 0x80) != 0);
                return static_cast<int>(markers.size()) - 1 == refuseAt ? 1 : 0;
            }
        };
        UniRef<Refuser> listener = UniRef<Refuser>::adopt(new Refuser);
        listener->refuseAt = c.refuseAt;
        UniRef<EdgeSource> source =
            UniRef<EdgeSource>::adopt(new EdgeSource(176, 144, 10, edgeTexture));
        int fetched = 0;
        source->onFetch = [&](int) { ++fetched; };
        UniRef<EncoderH261QB> encoder =
            UniRef<EncoderH261QB>::adopt(new EncoderH261QB(source.get(), nullptr, listener.get()));
        ASSERT_TRUE(encoder->setSize(176, 144));
        encoder->setBitrate(0);
        encoder->setMaxPayload(c.maxPayload);
        EXPECT_EQ(encoder->runSequence(), 1);  // a normal end
        // Pictures up to and including the one of the refused packet, then the
        // end-of-sequence header as one more packet.
        const std::vector<bool>& m = listener->markers;
        int picturesBefore = 0;
        for (int i = 0; i < c.refuseAt; ++i) picturesBefore += m[static_cast<size_t>(i)] ? 1 : 0;
        EXPECT_EQ(fetched, picturesBefore + 1);
        int markers = 0;
        for (bool b : m) markers += b ? 1 : 0;
        EXPECT_EQ(markers, picturesBefore + 1);
        EXPECT_TRUE(m[m.size() - 2]);   // the stopped picture is complete
        EXPECT_FALSE(encoder->stop());  // no longer running
    }
}

}  // namespace h261edge
