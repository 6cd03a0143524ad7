/*
 * Decodes pictures made on the spot by ffmpeg and checks size, samples, log lines and result
 * codes, so ffmpeg must be runnable. DecoderMJPEG is handed one whole picture per call and keeps
 * the result in an image it owns, while DecoderMJPEGIPP pulls its bytes from a reader and writes
 * into the caller's buffer. Tests get their pictures from makeJpeg, which works in a scratch
 * folder local to the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "video/decoder/DecoderMJPEG.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

// A camera-style JPEG (4:2:2, as webcams send) of testsrc2 and the same
// picture as raw I420 from ffmpeg, for PSNR.
struct Jpeg {
    std::string jpeg;
    // Headerless I420, so the first w * h bytes are the luma plane and can be indexed by pixel.
    std::string reference;
};

// Runs ffmpeg twice on the same generated source, once to JPEG in pixFmt and once to raw yuv420p.
// The raw file's name leaves out pixFmt, and -y lets a second call of the same size overwrite it.
Jpeg makeJpeg(const ScratchFolder& folder, int w, int h, const char* pixFmt) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string path = folder / (size + pixFmt + ".jpg");
    const std::string raw = folder / (size + ".yuv");
    int status = 0;
    video_test::runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
            " -frames:v 1 -pix_fmt " + pixFmt + " -q:v 2 -f mjpeg " + path,
        &status);
    // Both strings stay empty here, which the callers' checks on jpeg.empty() turn into a clear
    // failure.
    if (status != 0) return {};
    video_test::runCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                               size + " -frames:v 1 -pix_fmt yuv420p -f rawvideo " + raw,
                           &status);
    return {test_files::readFile(path), test_files::readFile(raw)};
}

TEST(DecoderMJPEG, CameraFramesDecodeToI420CloseToTheSource) {
    ScratchFolder folder;
    const Jpeg small = makeJpeg(folder, 640, 480, "yuvj422p");
    const Jpeg large = makeJpeg(folder, 1280, 720, "yuvj420p");
    ASSERT_FALSE(small.jpeg.empty());
    ASSERT_FALSE(large.jpeg.empty());
    LogCapture log("Decoder.JPEG", 3);
    DecoderMJPEG decoder;
    ASSERT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(small.jpeg.data()),
                               static_cast<int>(small.jpeg.size()), 640, 480, PIXEL_FORMAT_MJPG));
    UniImgBuffer* image = decoder.getImage();
    // 640 * 480 = 307200 luma bytes plus two chroma planes of 76800.
    EXPECT_EQ(image->frameBytes, 460800);
    // JPEG's full-range samples against ffmpeg's studio-range source: the
    // luma is compared after mapping the range.
    double err = 0;
    for (int i = 0; i < 640 * 480; ++i) {
        const double ours = image->getData()[i];
        // The cast keeps bytes above 127 positive where char is signed. Studio black 16 maps to 0
        // and white 235 to 219 * 255 / 219 = 255.
        const double ref =
            (static_cast<uint8_t>(small.reference[static_cast<size_t>(i)]) - 16) * 255.0 / 219.0;
        err += (ours - ref) * (ours - ref);
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * 640 * 480 / err);
    // 30 dB allows a mean squared error of about 65, roughly 8 levels per sample.
    EXPECT_GE(psnr, 30.0);
    ASSERT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(large.jpeg.data()),
                               static_cast<int>(large.jpeg.size()), 1280, 720, PIXEL_FORMAT_MJPG));
    EXPECT_TRUE(log.contains("Changed resolution from 640 x 480 to 1280 x 720"));
    // The pointer was fetched before the second decode, so these reads rely on the decoder
    // resizing the same image object, not replacing it.
    EXPECT_EQ(image->frameBytes, 1280 * 720 * 3 / 2);
    EXPECT_EQ(image->width, 1280);
}

TEST(DecoderMJPEG, APictureLargerThanReportedIsDecodedAtItsRealSize) {
    ScratchFolder folder;
    const Jpeg large = makeJpeg(folder, 1280, 720, "yuvj422p");
    ASSERT_FALSE(large.jpeg.empty());
    DecoderMJPEG decoder;
    LogCapture log("Decoder.JPEG", 3);
    // The camera claims 320 x 240: the image is not overrun but resized.
    ASSERT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(large.jpeg.data()),
                               static_cast<int>(large.jpeg.size()), 320, 240, PIXEL_FORMAT_MJPG));
    EXPECT_EQ(decoder.getImage()->width, 1280);
    // The real picture needs 1382400 bytes, where the reported 320 x 240 would give only 115200.
    EXPECT_EQ(decoder.getImage()->frameBytes, 1280 * 720 * 3 / 2);
    EXPECT_TRUE(log.contains("Camera reported 320 x 240, the picture is 1280 x 720"));
}

TEST(DecoderMJPEG, CorruptFramesAreReportedAndOtherFormatsLogged) {
    ScratchFolder folder;
    const Jpeg small = makeJpeg(folder, 320, 240, "yuvj422p");
    ASSERT_FALSE(small.jpeg.empty());
    DecoderMJPEG decoder;
    LogCapture log("Decoder.JPEG", 4);
    // The first 100 bytes start like a JPEG but end long before the picture does.
    const std::string corrupt = small.jpeg.substr(0, 100);
    EXPECT_FALSE(decoder.decode(reinterpret_cast<const uint8_t*>(corrupt.data()),
                                static_cast<int>(corrupt.size()), 320, 240, PIXEL_FORMAT_MJPG));
    EXPECT_TRUE(log.contains("Error decoding camera stream, format: I420, error: NF_CODEC_ERROR"))
        << log.text();
    const std::string garbage(500, '\x5A');
    EXPECT_FALSE(decoder.decode(reinterpret_cast<const uint8_t*>(garbage.data()), 500, 320, 240,
                                PIXEL_FORMAT_YUY2));
    EXPECT_TRUE(log.contains("Unsupported format, 64"));
    // This is the decoder's own reset, as the object lives on the stack. The good frame after it
    // shows that two failures do not spoil later decoding.
    decoder.reset();
    EXPECT_TRUE(decoder.decode(reinterpret_cast<const uint8_t*>(small.jpeg.data()),
                               static_cast<int>(small.jpeg.size()), 320, 240, PIXEL_FORMAT_MJPG));
}

TEST(DecoderMJPEGIPP, PullsOnePicturePerRequest) {
    ScratchFolder folder;
    const Jpeg small = makeJpeg(folder, 320, 240, "yuvj420p");
    auto reader =
        UniRef<video_test::ChunkReader>::adopt(new video_test::ChunkReader(small.jpeg, false));
    auto decoder = UniRef<DecoderMJPEGIPP>::adopt(new DecoderMJPEGIPP(reader.get()));
    // getFrame is told no buffer size, so the caller must provide enough room; 320 x 240 in I420
    // takes 115200 bytes of this.
    std::vector<uint8_t> buffer(
        static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, 3840, 2176)));
    EXPECT_EQ(decoder->getFrame(buffer.data(), PIXEL_FORMAT_RGB24), NF_UNSUPPORTED_FORMAT);
    // Neither the refused format nor the null destination uses up the picture: the next call still
    // gets it.
    EXPECT_EQ(decoder->getFrame(nullptr, PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(decoder->getWidth(), 320);
    // The single picture is spent but the reader is still open, so more could come. Once it is
    // closed, the same call reports the end of the stream.
    EXPECT_EQ(decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420), NF_NOT_YET_AVAILABLE);
    reader->close();
    EXPECT_EQ(decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420), NF_END_OF_STREAM);
    decoder.reset();
}

}  // namespace
