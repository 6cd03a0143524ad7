/*
 * Feeds synthetic pictures into the engine through fake capturers and checks what comes out at its
 * far points. A packed I420 pattern is drawn, turned into a camera's format where needed and
 * delivered by the capturer. The result is then read back as the slot's source image, the main
 * remote renderer's image or the composed line output. Expectations come from libyuv, from ffmpeg
 * or from the delivered bytes themselves, compared sample by sample or by PSNR. Each test drops
 * its image references first, then detaches the capturer with setCapturer(nullptr, slot), and
 * calls release() on it last.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <libyuv.h>

#include "composer/software/VideoComposerSW.h"
#include "media/engine/AVSyncDigits.h"
#include "media/tests/support/EngineFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/VideoTestPattern.h"

namespace {

using namespace engine_fakes;
using Bytes = std::vector<uint8_t>;

// The plane arithmetic below rests on these: kN is 76800 luma samples, each chroma plane is kN / 4
// = 19200, and a whole I420 frame is kN * 3 / 2 = 115200 bytes.
constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kN = kW * kH;

// The buffer is sized for even dimensions, where w * h * 3 / 2 covers the luma and both
// quarter-size chroma planes: 160 x 120 gives 28800 bytes. Equal arguments are relied on to name
// one picture, so a test can draw it once and compare against it later.
Bytes pattern(int n, int w = kW, int h = kH) {
    Bytes f(static_cast<size_t>(w) * h * 3 / 2);
    video_test_pattern::draw(n, w, h, f.data());
    return f;
}

// Plane pointers of a packed I420 frame of kW x kH.
uint8_t* Y(Bytes& f) {
    return f.data();
}
// The offsets are fixed to kW x kH, U at byte 76800 and V at byte 96000, so these helpers must not
// be used on a pattern drawn at another size.
uint8_t* U(Bytes& f) {
    return f.data() + kN;
}
uint8_t* V(Bytes& f) {
    return f.data() + kN + kN / 4;
}

// One pixel format as a camera hands it, made from an I420 picture by libyuv,
// and libyuv's own way back to I420 (the expectation).
struct FormatCase {
    const char* name;
    int format;
    // make turns the I420 picture into the bytes the capturer delivers; back turns those same
    // bytes into the I420 the engine should arrive at. Comparing with back, not with the drawn
    // picture, keeps the conversion's own loss out of the tolerance.
    std::function<Bytes(Bytes&)> make;
    std::function<Bytes(Bytes&)> back;
    // Largest difference allowed for a single sample in any plane. It is 0 where the format only
    // rearranges samples, and above 0 where the engine's arithmetic may round differently from
    // libyuv's.
    int tolerance;
};

std::vector<FormatCase> formatCases() {
    // Captured by value in the lambdas below, because the returned std::function objects outlive
    // this local.
    auto i420 = [] { return Bytes(static_cast<size_t>(kN) * 3 / 2); };
    return {
        {"I420", PIXEL_FORMAT_I420, [](Bytes& p) { return p; }, [](Bytes& c) { return c; }, 0},
        {"YV12", PIXEL_FORMAT_YV12,
         [](Bytes& p) {
             // Starting from a copy keeps the luma in place, so only the chroma planes need to
             // move: U goes to byte 96000 and V to byte 76800. The swap is its own inverse, which
             // is why the way back does the same copies.
             Bytes out(p);
             std::copy(p.begin() + kN, p.begin() + kN + kN / 4, out.begin() + kN + kN / 4);
             std::copy(p.begin() + kN + kN / 4, p.end(), out.begin() + kN);
             return out;
         },
         [](Bytes& c) {
             Bytes out(c);
             std::copy(c.begin() + kN, c.begin() + kN + kN / 4, out.begin() + kN + kN / 4);
             std::copy(c.begin() + kN + kN / 4, c.end(), out.begin() + kN);
             return out;
         },
         0},
        {"YUY2", PIXEL_FORMAT_YUY2,
         [](Bytes& p) {
             // Packed 4:2:2 takes two bytes a pixel, so a row is kW * 2 = 640 bytes and the frame
             // 153600.
             Bytes out(static_cast<size_t>(kN) * 2);
             libyuv::I420ToYUY2(Y(p), kW, U(p), kW / 2, V(p), kW / 2, out.data(), kW * 2, kW, kH);
             return out;
         },
         [i420](Bytes& c) {
             Bytes out = i420();
             libyuv::YUY2ToI420(c.data(), kW * 2, Y(out), kW, U(out), kW / 2, V(out), kW / 2, kW,
                                kH);
             return out;
         },
         1},
        {"UYVY", PIXEL_FORMAT_UYVY,
         [](Bytes& p) {
             Bytes out(static_cast<size_t>(kN) * 2);
             libyuv::I420ToUYVY(Y(p), kW, U(p), kW / 2, V(p), kW / 2, out.data(), kW * 2, kW, kH);
             return out;
         },
         [i420](Bytes& c) {
             Bytes out = i420();
             libyuv::UYVYToI420(c.data(), kW * 2, Y(out), kW, U(out), kW / 2, V(out), kW / 2, kW,
                                kH);
             return out;
         },
         1},
        {"HDYC", PIXEL_FORMAT_HDYC,
         [](Bytes& p) {
             // HDYC shares UYVY's byte order, so the same libyuv calls serve both. The expectation
             // is therefore that the samples pass through as they are, with no colour matrix
             // applied.
             Bytes out(static_cast<size_t>(kN) * 2);
             libyuv::I420ToUYVY(Y(p), kW, U(p), kW / 2, V(p), kW / 2, out.data(), kW * 2, kW, kH);
             return out;
         },
         [i420](Bytes& c) {
             Bytes out = i420();
             libyuv::UYVYToI420(c.data(), kW * 2, Y(out), kW, U(out), kW / 2, V(out), kW / 2, kW,
                                kH);
             return out;
         },
         1},
        {"NV12", PIXEL_FORMAT_NV12,
         [](Bytes& p) {
             Bytes out(static_cast<size_t>(kN) * 3 / 2);
             // The chroma plane starts after the luma at byte 76800 and its stride is kW, not kW /
             // 2, since each row interleaves 160 U and 160 V bytes.
             libyuv::I420ToNV12(Y(p), kW, U(p), kW / 2, V(p), kW / 2, out.data(), kW,
                                out.data() + kN, kW, kW, kH);
             return out;
         },
         [i420](Bytes& c) {
             Bytes out = i420();
             libyuv::NV12ToI420(c.data(), kW, c.data() + kN, kW, Y(out), kW, U(out), kW / 2, V(out),
                                kW / 2, kW, kH);
             return out;
         },
         0},
        {"NV21", PIXEL_FORMAT_NV21,
         [](Bytes& p) {
             Bytes out(static_cast<size_t>(kN) * 3 / 2);
             libyuv::I420ToNV21(Y(p), kW, U(p), kW / 2, V(p), kW / 2, out.data(), kW,
                                out.data() + kN, kW, kW, kH);
             return out;
         },
         [i420](Bytes& c) {
             Bytes out = i420();
             libyuv::NV21ToI420(c.data(), kW, c.data() + kN, kW, Y(out), kW, U(out), kW / 2, V(out),
                                kW / 2, kW, kH);
             return out;
         },
         0},
        // Cameras and grabbers hand RGB rows bottom up.
        {"RGB24 bottom-up", PIXEL_FORMAT_RGB24,
         [](Bytes& p) {
             Bytes out(static_cast<size_t>(kN) * 3);
             // A pointer to the last row and a negative stride make libyuv write the picture
             // upside down: the top row lands at byte 239 * 960 = 229440 and each next row 960
             // bytes earlier. The way back reads with the same pair, so the expectation is upright
             // again.
             libyuv::I420ToRGB24(Y(p), kW, U(p), kW / 2, V(p), kW / 2,
                                 out.data() + (kH - 1) * kW * 3, -kW * 3, kW, kH);
             return out;
         },
         [i420](Bytes& c) {
             Bytes out = i420();
             libyuv::RGB24ToI420(c.data() + (kH - 1) * kW * 3, -kW * 3, Y(out), kW, U(out), kW / 2,
                                 V(out), kW / 2, kW, kH);
             return out;
         },
         1},
        // RGB32 takes the video code's full-range integer rule, within 3 of
        // libyuv's full-range (J420) conversion.
        {"RGB32 bottom-up", PIXEL_FORMAT_RGB32,
         [](Bytes& p) {
             Bytes out(static_cast<size_t>(kN) * 4);
             libyuv::I420ToARGB(Y(p), kW, U(p), kW / 2, V(p), kW / 2,
                                out.data() + (kH - 1) * kW * 4, -kW * 4, kW, kH);
             return out;
         },
         [i420](Bytes& c) {
             Bytes out = i420();
             // The way in was limited range and this way back is full range, so the expectation
             // differs from the drawn picture by design: black luma 16 becomes RGB 0 and returns
             // as 0.
             libyuv::ARGBToJ420(c.data() + (kH - 1) * kW * 4, -kW * 4, Y(out), kW, U(out), kW / 2,
                                V(out), kW / 2, kW, kH);
             return out;
         },
         3},
    };
}

// Both buffers must hold n bytes. The bytes are promoted to int before subtracting, so 3 against
// 250 gives 247 and does not wrap; n of 0 gives 0.
int worstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    int worst = 0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The line output composed at the camera's size: the picture the encoder gets.
Bytes composedLineOutput(EngineVideo* engine) {
    UniRef<VideoComposer> out = engine->getComposer(VCOMP_LINE_0_OUT);
    Bytes frame;
    // The pixels are copied while the composed frame is still in scope, since the caller needs
    // them after both it and the composer reference are gone. When nothing was composed the result
    // is empty, which the size check in the format test catches.
    if (const ComposedFrame composed = out->composeFrame()) {
        frame.assign(composed.data(), composed.data() + static_cast<size_t>(composed.width()) *
                                                            composed.height() * 3 / 2);
    }
    out.reset();
    return frame;
}

TEST(EngineVideoInput, EveryCameraFormatReachesTheComposersAsI420) {
    TestOwner owner;
    EngineRef engine(owner, 1);
    // With the output at the camera's own size and shape the composer has nothing to scale, so its
    // picture can be held to the same tolerance as the source image.
    engine->setComposerOutputSize(VCOMP_LINE_0_OUT, kW, kH);
    Bytes picture = pattern(4);
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        Bytes camera = c.make(picture);
        // The copy is taken before delivery; without it a conversion done in place would change
        // both sides of the later comparison.
        const Bytes untouched = camera;
        const Bytes expected = c.back(camera);
        auto* capturer = new FakeCapturer(kW, kH, c.format);
        ASSERT_TRUE(engine->setCapturer(capturer, VIDEO_SRC_CAM));
        capturer->deliver(camera);
        // The capturer's buffer is read, never written (other listeners share it).
        EXPECT_EQ(camera, untouched);
        UniRef<UniImgBuffer> image = engine->getSourceImage(VIDEO_SRC_CAM);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width, kW);
        EXPECT_LE(worstDifference(image->getData(), expected.data(), expected.size()), c.tolerance);
        image.reset();
        // The line output shows it unchanged (same size and shape).
        const Bytes out = composedLineOutput(engine.engine);
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_LE(worstDifference(out.data(), expected.data(), expected.size()), c.tolerance);
        engine->setCapturer(nullptr, VIDEO_SRC_CAM);
        capturer->release();
    }
}

// A picture that carries its size and format is taken as it says, whatever
// the capturer reports by then (it may have switched formats since the
// picture left), and the capturer is not asked; a screen picture keeps its
// pixel aspect ratio.
TEST(EngineVideoInput, AFrameCarriesItsOwnFormat) {
    TestOwner owner;
    EngineRef engine(owner, 1);
    engine->setComposerOutputSize(VCOMP_LINE_0_OUT, kW, kH);
    struct Case {
        const char* name;
        int slot;
        double scale;
    };
    for (const Case& c :
         {Case{"camera", VIDEO_SRC_CAM, 1.0}, Case{"screen", VIDEO_SRC_SCREEN_GRABBER, 1.5}}) {
        SCOPED_TRACE(c.name);
        // What the capturer reports is wrong on purpose: 160 x 120 MJPG, while the delivered frame
        // is 320 x 240 I420. An engine that trusted the report would treat raw samples as a JPEG
        // of another size.
        auto* capturer = new FakeCapturer(kW / 2, kH / 2, PIXEL_FORMAT_MJPG);
        ASSERT_TRUE(engine->setCapturer(capturer, c.slot));
        const Bytes picture = pattern(3);
        // Counted after setCapturer, so that questions asked while attaching do not matter and
        // only those during the delivery would show.
        const int asked = capturer->calls.load();
        capturer->deliverFrame(picture, kW, kH, PIXEL_FORMAT_I420, c.scale);
        EXPECT_EQ(capturer->calls.load(), asked);
        UniRef<UniImgBuffer> image = engine->getSourceImage(c.slot);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, kW);
        EXPECT_EQ(image->height, kH);
        EXPECT_EQ(image->pixelFormat, PIXEL_FORMAT_I420);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), image->getData()));
        // Only the screen slot is held to the ratio it was given. Its 1.5 differs from square
        // pixels, so a ratio lost on the way would be noticed.
        if (c.slot != VIDEO_SRC_CAM) {
            EXPECT_DOUBLE_EQ(image->pixelAspectRatio, c.scale);
        }
        image.reset();
        engine->setCapturer(nullptr, c.slot);
        capturer->release();
    }
}

TEST(EngineVideoInput, DecodedPicturesOfTheLinesReachTheMainComposer) {
    // The pass-through main composer lets the decoded picture be compared byte for byte with what
    // the renderer holds, with no composing in between.
    TestOwner owner(MainKind::PassThrough);
    EngineRef engine(owner, 1);
    auto* decoder = new FakeCapturer(kW, kH, PIXEL_FORMAT_I420);
    engine->setCapturer(decoder, VIDEO_SRC_LINE_0_REMOTE);
    const Bytes picture = pattern(2);
    decoder->deliver(picture);
    UniRef<RendererVideoVComp> remote = engine->getMainRemoteRenderer();
    ASSERT_NE(remote, nullptr);
    // The cast is unchecked and holds only while the main remote renderer is of this class.
    UniRef<UniImgBuffer> image = static_cast<RendererVideoVComp_OSX*>(remote.get())->getImage();
    ASSERT_NE(image, nullptr);
    // The lock is held for the whole comparison, as the image belongs to a renderer that may be
    // given another picture.
    image->lock();
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), image->getData()));
    image->unlock();
    image.reset();
    remote.reset();
    engine->setCapturer(nullptr, VIDEO_SRC_LINE_0_REMOTE);
    decoder->release();
}

// Camera JPEGs made by ffmpeg's mjpeg encoder, decoded by the engine's MJPEG
// decoder, against ffmpeg's own decode.
TEST(EngineVideoInput, MjpgCameraFramesAreDecoded) {
    ScratchFolder folder;
    const std::string jpeg = folder / "frame.jpg";
    const std::string raw = folder / "frame.yuv";
    const std::string source = "-f lavfi -i testsrc2=size=320x240 -frames:v 1";
    // The full-range yuvj420p is named both here and in the decode below, so ffmpeg converts
    // neither range nor chroma layout and the reference differs from the JPEG only by its
    // decoding.
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y " + source +
                           " -pix_fmt yuvj420p -c:v mjpeg -q:v 3 -f mjpeg " + jpeg)
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i " + jpeg +
                           " -pix_fmt yuvj420p -f rawvideo " + raw)
                              .c_str()),
              0);
    const std::string bytes = test_files::readFile(jpeg);
    const std::string reference = test_files::readFile(raw);
    // Checked first because the comparison below reads as many bytes from the engine's image as
    // the reference holds.
    ASSERT_EQ(reference.size(), static_cast<size_t>(kN) * 3 / 2);
    TestOwner owner;
    EngineRef engine(owner, 1);
    auto* camera = new FakeCapturer(kW, kH, PIXEL_FORMAT_MJPG);
    engine->setCapturer(camera, VIDEO_SRC_CAM);
    camera->deliver(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    UniRef<UniImgBuffer> image = engine->getSourceImage(VIDEO_SRC_CAM);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, kW);
    // Decoders may round the inverse transform differently, so samples may be one apart.
    EXPECT_LE(worstDifference(image->getData(), reinterpret_cast<const uint8_t*>(reference.data()),
                              reference.size()),
              1);
    image.reset();
    // A frame of no size resets the decoder and is dropped.
    const int seen = owner.avSyncFrames.load();
    camera->setFrameFormat(0, kH, PIXEL_FORMAT_MJPG);
    // These are the bytes that decoded well above, so only the width of 0 can be the reason for
    // the drop. The owner's frame count staying put is the sign that nothing was passed on.
    camera->deliver(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    EXPECT_EQ(owner.avSyncFrames.load(), seen);
    // A broken JPEG is dropped too.
    camera->setFrameFormat(kW, kH, PIXEL_FORMAT_MJPG);
    // The filler has no JPEG start marker, so this time the size is valid and the data is not.
    const Bytes garbage(500, 0x42);
    camera->deliver(garbage);
    EXPECT_EQ(owner.avSyncFrames.load(), seen);
    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    camera->release();
}

// Frames shorter than their format and size need are refused with a counted
// log line and never read past; the picture stays the last good one.
TEST(EngineVideoInput, ShortFramesAreRefused) {
    LogCapture log("EngineVideo", UniLogger::LEVEL_WARN);
    TestOwner owner;
    EngineRef engine(owner, 1);
    auto* camera = new FakeCapturer(kW, kH, PIXEL_FORMAT_I420);
    engine->setCapturer(camera, VIDEO_SRC_CAM);
    const Bytes good = pattern(1);
    camera->deliver(good);
    // Each frame is one byte short of its need: 153599 of 153600 for YUY2, 115199 of 115200 for
    // the 4:2:0 formats. This pins the boundary of the length check.
    for (const auto& [format, bytes] :
         std::vector<std::pair<int, int>>{{PIXEL_FORMAT_YUY2, 2 * kN},
                                          {PIXEL_FORMAT_NV12, kN * 3 / 2},
                                          {PIXEL_FORMAT_YV12, kN * 3 / 2}}) {
        camera->setFrameFormat(kW, kH, format);
        // The exact length of the short frame, so that a read past it is caught.
        const Bytes shortFrame(static_cast<size_t>(bytes - 1), 200);
        camera->deliver(shortFrame);
    }
    UniRef<UniImgBuffer> image = engine->getSourceImage(VIDEO_SRC_CAM);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), image->getData()));
    image.reset();
    EXPECT_EQ(engine->getRefusedFrameCount(), 3);
    // Three refusals give one line, written at the first; the second and third are only counted.
    EXPECT_EQ(log.count("(1 times, logged every 100)"), 1);
    EXPECT_EQ(log.count("logged every 100"), 1);
    camera->setFrameFormat(kW, kH, PIXEL_FORMAT_YUY2);
    const Bytes shortFrame(100, 1);
    // With the 3 refused above, 98 more make 101, which is where the second line is due: one at
    // refusal 1, the next 100 later.
    for (int i = 0; i < 98; ++i) camera->deliver(shortFrame);
    EXPECT_EQ(log.count("(101 times, logged every 100)"), 1);
    EXPECT_EQ(log.count("logged every 100"), 2);
    // Sizes no frame has are refused too.
    camera->setFrameFormat(100000, 2, PIXEL_FORMAT_I420);
    camera->deliver(good);
    // The 101 short frames and this one.
    EXPECT_EQ(engine->getRefusedFrameCount(), 102);
    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    camera->release();
}

TEST(EngineVideoInput, DenoiseOnAndOff) {
    TestOwner owner;
    EngineRef engine(owner, 1);
    auto* camera = new FakeCapturer(kW, kH, PIXEL_FORMAT_I420);
    engine->setCapturer(camera, VIDEO_SRC_CAM);
    const Bytes clean = pattern(6);
    // The fixed seed makes every run draw the same noise, so the PSNR margins below do not vary
    // from run to run.
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0, 8);
    auto noisy = [&] {
        // Noise is added to all three planes. The clamp matters at the ends of the range: 250 plus
        // 9 would otherwise wrap from 259 to 3, an error far larger than the noise meant.
        Bytes f(clean);
        for (auto& b : f)
            b = static_cast<uint8_t>(
                std::clamp(static_cast<int>(std::lround(b + noise(rng))), 0, 255));
        return f;
    };
    // Compares clean.size() bytes, so it may only be called while the camera image is kW x kH; the
    // 160 x 120 step below looks at the image itself instead.
    auto camPsnr = [&] {
        UniRef<UniImgBuffer> image = engine->getSourceImage(VIDEO_SRC_CAM);
        const double p = video_test_pattern::psnr(clean.data(), image->getData(), clean.size());
        image.reset();
        return p;
    };
    Bytes frame = noisy();
    camera->deliver(frame);
    const double off = camPsnr();
    // With the filter off the source image must score what the delivered frame scores; the 1e-9
    // only allows for floating-point error.
    EXPECT_NEAR(off, video_test_pattern::psnr(clean.data(), frame.data(), clean.size()), 1e-9);
    ASSERT_TRUE(engine->setCameraDenoiseLevel(50, 0));
    ASSERT_TRUE(engine->enableCameraDenoise(true, 0));
    // Every round lays fresh noise over the same still picture, and the gain is asked for from the
    // first filtered frame on. Two dB more means a mean squared error of at most about 63 % of the
    // delivered frame's.
    for (int i = 0; i < 3; ++i) {
        frame = noisy();
        camera->deliver(frame);
        EXPECT_GT(camPsnr(),
                  video_test_pattern::psnr(clean.data(), frame.data(), clean.size()) + 2.0)
            << i;
    }
    // The unfiltered frame is kept as its own source.
    UniRef<UniImgBuffer> raw = engine->getSourceImage(VIDEO_SRC_CAM_UNFILTERED);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), raw->getData()));
    raw.reset();
    // A new camera size filters without reference, at the new size.
    camera->setFrameFormat(160, 120, PIXEL_FORMAT_I420);
    // The frame before this one was four times as large, so any reference the filter kept from it
    // does not fit the new size.
    camera->deliver(pattern(1, 160, 120));
    UniRef<UniImgBuffer> image = engine->getSourceImage(VIDEO_SRC_CAM);
    EXPECT_EQ(image->width, 160);
    image.reset();
    engine->enableCameraDenoise(false, 0);
    camera->setFrameFormat(kW, kH, PIXEL_FORMAT_I420);
    // Switching the filter off and returning to the first size must bring back the untouched
    // picture, with nothing left from the filtered frames.
    frame = noisy();
    camera->deliver(frame);
    EXPECT_NEAR(camPsnr(), video_test_pattern::psnr(clean.data(), frame.data(), clean.size()),
                1e-9);
    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    camera->release();
}

// During the AV sync test the camera picture carries the white frame at the
// 5-second boundaries and a legible clock box between, also in the line
// output the encoder sends.
TEST(EngineVideoInput, AvSyncTestFramesCarryTheFlashAndTheClock) {
    ManualClock clock;
    // The owner is given the manual clock, so the test decides at which millisecond each delivered
    // frame falls.
    TestOwner owner(MainKind::Software, true, &clock);
    EngineRef engine(owner, 1);
    const int w = 640, h = 480;
    engine->setComposerOutputSize(VCOMP_LINE_0_OUT, w, h);
    auto* camera = new FakeCapturer(w, h, PIXEL_FORMAT_I420);
    engine->setCapturer(camera, VIDEO_SRC_CAM);
    owner.avSync.setEnabled(true);
    const Bytes picture = pattern(3, w, h);
    // 235 is white in limited-range luma. Only the luma plane is looked at, and one sample of
    // another value is enough to fail.
    auto lumaIsWhite = [&](const Bytes& f) {
        for (int i = 0; i < w * h; ++i) {
            if (f[static_cast<size_t>(i)] != 235) return false;
        }
        return true;
    };
    // No time has been advanced yet, so this frame falls on the first boundary and is white.
    camera->deliver(picture);
    EXPECT_TRUE(lumaIsWhite(composedLineOutput(engine.engine)));
    clock.advance(2345);
    camera->deliver(picture);
    const Bytes grey = composedLineOutput(engine.engine);
    EXPECT_FALSE(lumaIsWhite(grey));
    const AVSyncTestGenerator::Box box = owner.avSync.boxFor(w, h);
    // The box's start is rounded down to a multiple of 16. As w is 640, itself such a multiple,
    // this only moves the start left within its row: x 100 would become 96. The reading must round
    // the same way as the drawing or the digit cells would be missed.
    const int start = (box.x + w * box.y) & ~15;
    std::string text;
    for (int place = 0; place < 10; ++place) {
        // Each character cell is 8 wide and 10 high, beginning 3 rows down and 8 samples in from
        // the start. A cell that reads as no digit gives a negative value and is written as a
        // dash, as expected at places 2 and 6.
        const int d = AVSyncDigits::read(grey.data() + start + 3 * w + 8 + 8 * place, w, 8, 10);
        text += d < 0 ? '-' : static_cast<char>('0' + d);
    }
    // 2345 ms reads as 2 seconds and 345 milliseconds.
    EXPECT_EQ(text, "02-345-000");
    // The index lies in the first row of the U plane, where 128 is the neutral value.
    EXPECT_EQ(grey[static_cast<size_t>(w) * h + 17], 128);  // no colour
    // Adds the remaining 2655 ms, landing exactly on 5000.
    clock.advance(5000 - 2345);
    camera->deliver(picture);
    EXPECT_TRUE(lumaIsWhite(composedLineOutput(engine.engine)));
    engine->setCapturer(nullptr, VIDEO_SRC_CAM);
    camera->release();
}

}  // namespace
