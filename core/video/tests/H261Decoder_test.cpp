// The H.261 decoder against FFmpeg's: streams made by ffmpeg's h261 encoder
// decode in ours to FFmpeg's own pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stream/BitReaderMem.h"
#include "testsupport/ScratchFolder.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/DecoderH261QB.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

struct H261Clip {
    std::string stream;     // raw H.261 bits
    std::string reference;  // FFmpeg's decode, I420 pictures
    std::string source;     // the pictures encoded
};

H261Clip makeH261Clip(const ScratchFolder& folder, const std::string& size, int frames, const std::string& rate) {
    const std::string src = folder / (size + ".yuv");
    const std::string bits = folder / (size + ".h261");
    int status = 0;
    video_test::runCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                               ":rate=15 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + src,
                           &status);
    if (status != 0) return {};
    video_test::runCommand("ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + size +
                               " -r 15 -i " + src + " -c:v h261 -b:v " + rate + " -f h261 " + bits,
                           &status);
    if (status != 0) return {};
    return {test_files::readFile(bits), video_test::referenceYuv(bits, folder / (size + ".ff.yuv")),
            test_files::readFile(src)};
}

// Decodes every picture of the stream; the pictures, one after another.
std::vector<std::string> decodeAll(const std::string& stream, int width, int height, std::string* diagnostics) {
    BitReaderMem* reader = new BitReaderMem(reinterpret_cast<const unsigned char*>(stream.data()),
                                            static_cast<int>(stream.size()));
    UniRef<BitReaderMem> hold = UniRef<BitReaderMem>::adopt(reader);
    UniRef<DecoderH261QB> decoder = UniRef<DecoderH261QB>::adopt(new DecoderH261QB(reader, 0));
    std::vector<std::string> pictures;
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1000; ++i) {
        std::string picture(size, '\0');
        int r = decoder->getFrame(reinterpret_cast<uint8_t*>(picture.data()), PIXEL_FORMAT_I420);
        if (r != NF_SUCCESS) break;
        EXPECT_EQ(decoder->getWidth(), width);
        EXPECT_EQ(decoder->getHeight(), height);
        pictures.push_back(picture);
    }
    *diagnostics = testing::internal::GetCapturedStdout();
    return pictures;
}

TEST(H261Decoder, FfmpegStreamsDecodeLikeFfmpeg) {
    ScratchFolder folder;
    struct Case {
        const char* size;
        int width, height;
        const char* rate;
    } cases[] = {{"176x144", 176, 144, "128k"}, {"352x288", 352, 288, "320k"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const int frames = 15;
        H261Clip clip = makeH261Clip(folder, c.size, frames, c.rate);
        ASSERT_FALSE(clip.stream.empty());
        const size_t size = static_cast<size_t>(c.width) * c.height * 3 / 2;
        ASSERT_EQ(clip.reference.size(), size * frames);
        std::string diagnostics;
        std::vector<std::string> pictures = decodeAll(clip.stream, c.width, c.height, &diagnostics);
        // The stream's last group ends at the end of the data, not at a start
        // code; nothing else is reported.
        EXPECT_EQ(diagnostics,
                  "ERROR SYNCING\nStream error/EOF while syncing to start code.\nDECODER: Stream reader error.\n");
        ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
        double worst = 1000;
        double worstSource = 1000;
        for (int i = 0; i < frames; ++i) {
            const auto* ours = reinterpret_cast<const uint8_t*>(pictures[i].data());
            double p = video_test::psnr(ours, reinterpret_cast<const uint8_t*>(clip.reference.data()) + i * size, size);
            double s = video_test::psnr(ours, reinterpret_cast<const uint8_t*>(clip.source.data()) + i * size, size);
            worst = std::min(worst, p);
            worstSource = std::min(worstSource, s);
        }
        RecordProperty(std::string("psnr_vs_ffmpeg_") + c.size, std::to_string(worst));
        RecordProperty(std::string("psnr_vs_source_") + c.size, std::to_string(worstSource));
        std::printf("[ H.261 %s ] worst PSNR ours vs FFmpeg decode %.2f dB, vs source %.2f dB\n", c.size, worst,
                    worstSource);
        EXPECT_GE(worst, 45.0);
    }
}

}  // namespace
