/*
 * Decodes small BMP files with DecoderBMP and compares the results with ImageMagick's reading of
 * the same file, or with libyuv's conversion of that reading. A test gets file bytes from
 * magick(), patches header fields or cuts the end where it wants a bad file, and wraps them in a
 * reader. The decoder judges the headers while it is constructed, so errorFlags, the native format
 * and the width can be checked before the first getFrame(). The tests drop their own reader
 * reference straight after construction, so the decoder has to hold one for its later reads.
 */
#include <gtest/gtest.h>

#include <libyuv.h>

#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "video/decoder/DecoderBMP.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/tests/support/VideoTestMedia.h"

using video_test::ChunkReader;

namespace {

using Bytes = std::vector<uint8_t>;

// A BMP written by ImageMagick and ImageMagick's own reading of its pixels.
struct MagickImage {
    std::string file;
    std::string pixels;  // top-down, in the asked channel order
};

// Writes the BMP with one convert run and reads its pixels back with a second, so the reference
// comes from the finished file and not from the drawing commands. The hash of arguments and format
// in the name keeps several images apart within one folder. BMP3 as the format asks for the
// 40-byte info header, which puts 24-bit pixel data at 14 + 40 = 54.
MagickImage magick(const ScratchFolder& folder, const std::string& makeArgs,
                   const std::string& format, const std::string& channels) {
    const std::string path =
        folder / ("image." + std::to_string(std::hash<std::string>()(makeArgs + format)) + ".bmp");
    int status = 0;
    video_test::runCommand("convert " + makeArgs + " " + format + ":" + path, &status);
    MagickImage m;
    // A failed convert gives an empty image, so a test has to assert on the sizes before it
    // compares anything.
    if (status != 0) return m;
    m.file = test_files::readFile(path);
    // With no channel order given the second run is skipped and pixels stays empty, for the tests
    // that need just the file.
    if (!channels.empty())
        m.pixels = video_test::runCommand("convert " + path + " -depth 8 " + channels + ":-");
    return m;
}

// The single green point at 1,1 breaks the symmetry of the gradient, so mirrored columns or
// flipped rows would not match.
const char* const kGradient = "-size 6x4 gradient:red-blue -fill green -draw 'point 1,1'";

// Reports its size as unknown. A file cut short then gets past the comparison of header and file
// length that refuses 1000 x 1000 further down, and the decoder meets the end while it reads
// pixels.
class SizelessReader : public ChunkReader {
public:
    using ChunkReader::ChunkReader;
    long getSize() override { return -1; }
};

TEST(DecoderBMP, TwentyFourBitFilesInEveryFormat) {
    ScratchFolder folder;
    const MagickImage img = magick(folder, kGradient, "BMP3", "bgr");
    ASSERT_EQ(img.file.size(), 54u + 4 * 20);  // rows of 18 bytes plus 2 padding
    ASSERT_EQ(img.pixels.size(), 6u * 4 * 3);
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(img.file));
    auto bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 0));
    reader.reset();
    EXPECT_EQ(bmp->errorFlags, 0u);
    EXPECT_EQ(bmp->getNativePixelFormat(), PIXEL_FORMAT_RGB24);
    EXPECT_EQ(bmp->getWidth(), 6);
    EXPECT_EQ(bmp->getHeight(), 4);
    // 96 bytes, enough for the largest format asked for here, RGB32; RGB24 fills the first 72.
    Bytes out(6 * 4 * 4);
    ASSERT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 72), img.pixels);
    // With 0 as the second constructor argument the one image is given again at each request, so a
    // single decoder serves all formats.
    ASSERT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB32), NF_SUCCESS);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[4 * i]), 3),
                  img.pixels.substr(3 * i, 3));
        // The file has no alpha, so the fourth byte has to come out opaque.
        EXPECT_EQ(out[4 * i + 3], 255);
    }
    // 24 luma bytes, then U and V of 3 x 2 = 6 bytes each, which puts the planes at 0, 24 and 30.
    Bytes i420(36), ref(36);
    ASSERT_EQ(bmp->getFrame(i420.data(), PIXEL_FORMAT_I420), NF_SUCCESS);
    // libyuv's RGB24 is blue first in memory, the same order as the bgr reading, so the reference
    // needs no swap.
    libyuv::RGB24ToI420(reinterpret_cast<const uint8_t*>(img.pixels.data()), 18, ref.data(), 6,
                        ref.data() + 24, 3, ref.data() + 30, 3, 6, 4);
    EXPECT_EQ(i420, ref);
    Bytes i420a(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420A, 6, 4)), 0);
    ASSERT_EQ(bmp->getFrame(i420a.data(), PIXEL_FORMAT_I420A), NF_SUCCESS);
    EXPECT_EQ(Bytes(i420a.begin(), i420a.begin() + 36), ref);
    // The alpha plane follows the 36 bytes of I420 and is opaque for a source without alpha.
    EXPECT_EQ(Bytes(i420a.begin() + 36, i420a.end()), Bytes(i420a.size() - 36, 255));
    EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB16), NF_UNSUPPORTED_FORMAT);
    bmp.reset();
}

TEST(DecoderBMP, ThirtyTwoBitFilesKeepTheirAlpha) {
    ScratchFolder folder;
    const MagickImage img =
        magick(folder,
               std::string(kGradient) +
                   " -alpha set -channel A -evaluate set 40% +channel -define bmp3:alpha=true",
               "BMP3", "bgra");
    ASSERT_EQ(img.pixels.size(), 6u * 4 * 4);
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(img.file));
    auto bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 1));
    reader.reset();
    EXPECT_EQ(bmp->getNativePixelFormat(), PIXEL_FORMAT_RGB32);
    Bytes out(96);
    ASSERT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB32),
              NF_SUCCESS);  // straight into the buffer
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 96), img.pixels);
    EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB32), NF_END_OF_STREAM);  // frame limit 1
    bmp.reset();

    // The first decoder has used up its limit of one frame, so the other formats need a new one
    // over a new reader.
    reader = UniRef<ChunkReader>::adopt(new ChunkReader(img.file));
    bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 0));
    reader.reset();
    ASSERT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_I420A), NF_SUCCESS);
    // The alpha plane starts at 24 + 6 + 6 = 36 and takes the fourth byte of each source pixel.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(out[36 + i], static_cast<uint8_t>(img.pixels[4 * i + 3]));
    ASSERT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_SUCCESS);
    // Three bytes per pixel on the output side against four in the reference: the alpha is dropped
    // and the colours stay.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[3 * i]), 3),
                  img.pixels.substr(4 * i, 3));
    bmp.reset();
}

TEST(DecoderBMP, FilesTheDecoderDoesNotTake) {
    ScratchFolder folder;
    // The expected outcome of one file: flags right after construction, native format, and the
    // results for I420 and RGB16. A null message marks the cases that are checked for a log count
    // of zero instead.
    struct Case {
        const char* name;
        std::string file;
        uint32_t flags;
        int native;
        int i420, rgb16;
        const char* message;
    };
    std::string topDown = magick(folder, kGradient, "BMP3", "").file;
    const int32_t negative = -4;
    // Offset 22 is the height: 14 bytes of file header, then the 4-byte header size and the 4-byte
    // width. A negative height declares rows stored from the top down.
    std::memcpy(&topDown[22], &negative, 4);
    std::string notBmp = topDown;
    // This copy carries the negative height too, yet flag 4 alone is expected, so the signature
    // decides.
    notBmp[0] = 'X';
    // The first four cases pass the header checks with no flag set and fail when a frame is asked
    // for; the last three are already flagged by the constructor.
    const Case cases[] = {
        {"16-bit bit fields",
         magick(folder,
                std::string(kGradient) + " -type TrueColor -depth 5 -define bmp:subtype=RGB555",
                "BMP3", "")
             .file,
         0, PIXEL_FORMAT_RGB16, NF_CODEC_ERROR, NF_CODEC_ERROR,
         "Cannot decode: Unsupported compression format."},
        {"palettised",
         magick(folder, std::string(kGradient) + " -colors 4 -type Palette", "BMP3", "").file, 0, 0,
         NF_CODEC_ERROR, NF_UNSUPPORTED_FORMAT, nullptr},
        {"RLE",
         magick(folder, std::string(kGradient) + " -colors 4 -type Palette -compress RLE", "BMP3",
                "")
             .file,
         0, 0, NF_CODEC_ERROR, NF_UNSUPPORTED_FORMAT, nullptr},
        {"top-down", topDown, 0, PIXEL_FORMAT_RGB24, NF_CODEC_ERROR, NF_CODEC_ERROR, nullptr},
        {"not BM", notBmp, 4, 0, NF_CODEC_ERROR, NF_CODEC_ERROR, "Not a BMP image."},
        {"info header of 124 bytes",
         magick(folder, std::string(kGradient) + " -alpha set", "BMP", "").file, 8, 0,
         NF_CODEC_ERROR, NF_CODEC_ERROR, "Invalid info header."},
        {"short file header", std::string("BM\1\2", 4), 2, 0, NF_CODEC_ERROR, NF_CODEC_ERROR,
         "Invalid file header size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty file would be refused as well and hide that ImageMagick did not produce the
        // case.
        ASSERT_FALSE(c.file.empty());
        LogCapture log("Decoder.BMP", 4);
        auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(c.file));
        auto bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 0));
        reader.reset();
        // Read before any getFrame(), so these flags come from the headers alone.
        EXPECT_EQ(bmp->errorFlags & 0xFFu, c.flags);
        EXPECT_EQ(bmp->getNativePixelFormat(), c.native);
        Bytes out(256);
        EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_I420), c.i420);
        EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB16), c.rgb16);
        if (c.message != nullptr)
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        else
            EXPECT_EQ(log.count("", 1), 0) << log.text();
        bmp.reset();
    }
}

TEST(DecoderBMP, HeadersThatPromiseTooMuchAreRefusedBeforeAnySizeIsComputed) {
    ScratchFolder folder;
    const std::string good = magick(folder, kGradient, "BMP3", "").file;
    struct Case {
        const char* name;
        int32_t w, h;
    };
    // 70000 x 70000 is 4,900,000,000, which wraps to 605,032,704 in 32 bits. The second product
    // still fits in a signed 64-bit value as a pixel count, but not at three bytes per pixel. 1000
    // x 1000 overflows nothing and needs 3,000,000 bytes from a file of 134.
    const Case cases[] = {{"32-bit overflow", 70000, 70000},
                          {"64-bit overflow", 0x7FFFFFF0, 0x7FFFFFF0},
                          {"beyond the file", 1000, 1000},
                          {"negative width", -6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = good;
        // Width and height sit next to each other at 18 and 22; the rest of the file stays valid,
        // so the refusal can come from nothing else.
        std::memcpy(&file[18], &c.w, 4);
        std::memcpy(&file[22], &c.h, 4);
        LogCapture log("Decoder.BMP", 4);
        auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(file));
        auto bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 0));
        reader.reset();
        Bytes out(64);
        EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_CODEC_ERROR);
        // For the negative width just the failed frame is required, not a particular flag or
        // message.
        if (c.w > 0) {
            EXPECT_EQ(bmp->errorFlags, DecoderBMP::ERROR_DIMENSIONS);
            EXPECT_EQ(bmp->getWidth(), -1);
            EXPECT_TRUE(log.contains("Invalid image dimensions")) << log.text();
        }
        bmp.reset();
    }
}

// Files whose width times height overflows even 64-bit products (pixels x 4,
// padded rows x height): refused at the header, whatever format is asked for.
TEST(DecoderBMP, FilesWhoseSizeProductsOverflowAreRefused) {
    for (const char* name : {"bmp_size_overflow_wild_write.bmp", "bmp_size_check_overflow.bmp"}) {
        SCOPED_TRACE(name);
        const std::string file = test_files::readFile(std::string(UNI_TEST_DATA_DIR) + "/" + name);
        // 54 bytes hold both headers, so a missing or cut test file cannot pass for a refused one.
        ASSERT_GE(file.size(), 54u);
        LogCapture log("Decoder.BMP", 4);
        auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(file));
        auto bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 0));
        reader.reset();
        EXPECT_EQ(bmp->errorFlags, DecoderBMP::ERROR_DIMENSIONS);
        EXPECT_EQ(bmp->getWidth(), -1);
        EXPECT_TRUE(log.contains("the frame size overflows")) << log.text();
        Bytes out(1024);
        for (int format :
             {PIXEL_FORMAT_RGB24, PIXEL_FORMAT_RGB32, PIXEL_FORMAT_I420, PIXEL_FORMAT_I420A}) {
            EXPECT_EQ(bmp->getFrame(out.data(), format), NF_CODEC_ERROR);
        }
        bmp.reset();
    }
}

TEST(DecoderBMP, AShortPixelStreamStillGivesAFrameAndFrameLimitsHold) {
    ScratchFolder folder;
    const std::string good = magick(folder, kGradient, "BMP3", "").file;
    // Of the 134 bytes 104 remain, which leaves 50 bytes of pixels: two rows of 20 and half of the
    // third. Rows are stored from the bottom up, so it is the upper part of the picture that is
    // missing.
    auto reader =
        UniRef<SizelessReader>::adopt(new SizelessReader(good.substr(0, good.size() - 30)));
    auto bmp = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader.get(), 3));
    reader.reset();
    LogCapture log("Decoder.BMP", 4);
    Bytes out(72, 0xAA);
    EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_SUCCESS);
    EXPECT_EQ(bmp->errorFlags, DecoderBMP::ERROR_END_OF_STREAM);
    EXPECT_TRUE(log.contains("Decode error: Unexpected end of stream."));
    EXPECT_STREQ(bmp->getErrorFlagName(128), "Unexpected end of stream");
    // The image stays available after the short read; the flag does not turn later requests into
    // errors.
    EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_SUCCESS);
    // A request without a buffer succeeds and does not count against the limit: the three frames
    // are the first, second and fourth calls, and the fifth meets the end.
    EXPECT_EQ(bmp->getFrame(nullptr, PIXEL_FORMAT_RGB24), NF_SUCCESS);
    EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_SUCCESS);
    EXPECT_EQ(bmp->getFrame(out.data(), PIXEL_FORMAT_RGB24), NF_END_OF_STREAM);
    bmp.reset();
}

}  // namespace
