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

// The three strings travel together from one ffmpeg run into the comparison. The reference and
// source pictures lie back to back in equal sizes, so picture i starts at byte i * size. When
// ffmpeg fails, all three are empty.
struct H261Clip {
    std::string stream;     // raw H.261 bits
    std::string reference;  // FFmpeg's decode, I420 pictures
    std::string source;     // the pictures encoded
};

// Makes the clip in two steps: raw test pictures first, then their H.261 encoding. The file names
// come from the picture size, so clips of different sizes can share one folder.
H261Clip makeH261Clip(const ScratchFolder& folder, const std::string& size, int frames,
                      const std::string& rate) {
    const std::string src = folder / (size + ".yuv");
    const std::string bits = folder / (size + ".h261");
    int status = 0;
    video_test::runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
            ":rate=15 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + src,
        &status);
    // An empty clip is the only failure signal; the caller must check that the stream is not empty
    // before using it.
    if (status != 0) return {};
    video_test::runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + size +
            " -r 15 -i " + src + " -c:v h261 -b:v " + rate + " -f h261 " + bits,
        &status);
    if (status != 0) return {};
    // The reference is decoded from the encoded bits, not taken from the source, so the encoder's
    // losses do not count against our decoder.
    return {test_files::readFile(bits), video_test::referenceYuv(bits, folder / (size + ".ff.yuv")),
            test_files::readFile(src)};
}

// Decodes every picture of the stream; the pictures, one after another.
std::vector<std::string> decodeAll(const std::string& stream, int width, int height,
                                   std::string* diagnostics) {
    BitReaderMem* reader = new BitReaderMem(reinterpret_cast<const unsigned char*>(stream.data()),
                                            static_cast<int>(stream.size()));
    UniRef<BitReaderMem> hold = UniRef<BitReaderMem>::adopt(reader);
    UniRef<DecoderH261QB> decoder = UniRef<DecoderH261QB>::adopt(new DecoderH261QB(reader, 0));
    std::vector<std::string> pictures;
    // I420 holds a full luma plane and two chroma planes of a quarter size each: 176 x 144 gives
    // 25344 + 12672 = 38016 bytes.
    const size_t size = static_cast<size_t>(width) * height * 3 / 2;
    // Until the capture ends, everything on standard output lands in the diagnostics, including
    // gtest's own message if a size check in the loop fails.
    testing::internal::CaptureStdout();
    // The bound only stops a decoder that never ends; normally the first result other than
    // NF_SUCCESS leaves the loop.
    for (int i = 0; i < 1000; ++i) {
        // A new zeroed buffer for each picture keeps pixels of the previous one from hiding an
        // area the decoder did not write.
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
    // QCIF and CIF are the two picture formats H.261 defines for video.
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
        // Exact equality also guards the pointer arithmetic below, which reads picture i of the
        // reference at i * size.
        ASSERT_EQ(clip.reference.size(), size * frames);
        std::string diagnostics;
        std::vector<std::string> pictures = decodeAll(clip.stream, c.width, c.height, &diagnostics);
        // The stream's last group ends at the end of the data, not at a start
        // code; nothing else is reported.
        EXPECT_EQ(diagnostics,
                  "ERROR SYNCING\nStream error/EOF while syncing to start code.\nDECODER: Stream "
                  "reader error.\n");
        ASSERT_EQ(pictures.size(), static_cast<size_t>(frames));
        // Both minimums start far above the 45 dB limit, so the worst picture decides and one bad
        // picture cannot be averaged away.
        double worst = 1000;
        double worstSource = 1000;
        for (int i = 0; i < frames; ++i) {
            const auto* ours = reinterpret_cast<const uint8_t*>(pictures[i].data());
            double p = video_test::psnr(
                ours, reinterpret_cast<const uint8_t*>(clip.reference.data()) + i * size, size);
            double s = video_test::psnr(
                ours, reinterpret_cast<const uint8_t*>(clip.source.data()) + i * size, size);
            worst = std::min(worst, p);
            worstSource = std::min(worstSource, s);
        }
        // The size is part of the key because gtest keeps one value per key; without it the CIF
        // result would replace the QCIF one.
        RecordProperty(std::string("psnr_vs_ffmpeg_") + c.size, std::to_string(worst));
        RecordProperty(std::string("psnr_vs_source_") + c.size, std::to_string(worstSource));
        std::printf("[ H.261 %s ] worst PSNR ours vs FFmpeg decode %.2f dB, vs source %.2f dB\n",
                    c.size, worst, worstSource);
        // The limit is high but not exact, since H.261 lets inverse transforms differ slightly
        // between decoders. The figure against the source is only recorded, as it depends on the
        // encoder's bit rate.
        EXPECT_GE(worst, 45.0);
    }
}

// Writes hand-made H.261 bits.
class H261Bits {
public:
    // The buffer has a fixed size, so one hand-made stream must fit in 4096 bytes.
    H261Bits() : buf_(4096, 0), w_(buf_.data(), 31, static_cast<int>(buf_.size())) {}
    H261Bits& bits(unsigned v, int n) {
        w_.writeBits(v, n);
        return *this;
    }
    // Writes a code as the standard's tables print it: spaces are skipped, "1" writes a one and
    // any other character a zero. "0000 0001 111" becomes 11 bits.
    H261Bits& code(const char* s) {
        for (; *s; ++s) {
            if (*s != ' ') w_.writeBit(*s == '1');
        }
        return *this;
    }
    // Picture start code, TR, PTYPE (QCIF or CIF), no PEI.
    H261Bits& picture(bool cif, unsigned tr = 1) {
        // The 16-bit prefix and four zero bits form the start code; the header is 16 + 4 + 5 + 6 +
        // 1 = 32 bits. The two PTYPE values differ only in the bit that selects CIF.
        return bits(0x0001, 16).bits(0, 4).bits(tr, 5).bits(cif ? 0x07 : 0x03, 6).bits(0, 1);
    }
    H261Bits& group(unsigned gn, unsigned gquant = 8) {
        // The group number takes the place of the picture header's four zero bits, so 0 would read
        // as a picture start. The header is 26 bits.
        return bits(0x0001, 16).bits(gn, 4).bits(gquant, 5).bits(0, 1);
    }
    // An intra macroblock at address difference mba whose blocks hold only INTRADC dc.
    H261Bits& intraMb(const char* mba, unsigned dc) {
        code(mba).code("0001");
        // Four luma and two chroma blocks, each an 8-bit DC followed by "10", the end of block.
        for (int b = 0; b < 6; ++b) bits(dc, 8).code("10");
        return *this;
    }
    std::string done() {
        // The flush has to come before the position is read, so that bits of an unfinished last
        // byte are counted.
        w_.flush();
        return std::string(reinterpret_cast<const char*>(buf_.data()),
                           static_cast<size_t>(w_.getBytePosition()));
    }

private:
    // Must stay declared before the writer: members are initialised in declaration order, and the
    // writer is given this buffer's address.
    std::vector<uint8_t> buf_;
    BitWriterMem w_;
};

struct H261Run {
    int result;
    uint32_t errors;
    int frameType;
    int mvX;
    std::string out;
    std::string picture;
};

// Makes a single getFrame call and copies the decoder's state into the result, since the decoder
// is gone when this returns.
H261Run decodeOne(const std::string& stream, bool withBuffer = true) {
    UniRef<BitReaderMem> reader = UniRef<BitReaderMem>::adopt(new BitReaderMem(
        reinterpret_cast<const unsigned char*>(stream.data()), static_cast<int>(stream.size())));
    UniRef<DecoderH261QB> decoder =
        UniRef<DecoderH261QB>::adopt(new DecoderH261QB(reader.get(), 0));
    H261Run run;
    // Large enough for CIF, so both formats fit. The 0x55 fill tells untouched bytes from pixels
    // the decoder delivered as 0.
    run.picture.assign(352 * 288 * 3 / 2, '\x55');
    testing::internal::CaptureStdout();
    run.result = decoder->getFrame(
        withBuffer ? reinterpret_cast<uint8_t*>(run.picture.data()) : nullptr, PIXEL_FORMAT_I420);
    run.out = testing::internal::GetCapturedStdout();
    run.errors = decoder->errorFlags;
    run.frameType = decoder->getLastFrameType();
    run.mvX = decoder->mvX;
    return run;
}

TEST(H261Decoder, IntraDcEscapeStuffingAndQcifCompletion) {
    H261Bits b;
    // A QCIF picture consists of groups 1, 3 and 5, each 11 x 3 macroblocks.
    b.picture(false)
        .group(1)
        .code("0000 0001 111")
        .intraMb("1", 255);                            // MBA stuffing, then the macroblock
    b.bits(0, 4);                                      // zero stuffing before the next start code
    // Group 5 starts at luma row 96. Its macroblock 33 is the last of the third row, covering
    // columns 160 to 175 and rows 128 to 143.
    b.group(3).group(5).intraMb("0000 0011 000", 64);  // macroblock 33 of group 5
    // This header also gives group 5 a start code to end at, which is why no syncing message is
    // expected.
    b.picture(false, 2);                               // the next picture: not read
    H261Run r = decodeOne(b.done());
    EXPECT_EQ(r.result, NF_SUCCESS);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(r.frameType, 1);
    EXPECT_EQ(static_cast<uint8_t>(r.picture[0]), 128);  // 255 stands for 128: DC 1024
    EXPECT_EQ(static_cast<uint8_t>(r.picture[176 * 15 + 15]), 128);
    // The DC code counts in steps of 8: 64 gives 512, and a block with only that DC has pixels of
    // 512 / 8 = 64.
    EXPECT_EQ(static_cast<uint8_t>(r.picture[176 * 143 + 175]), 64);  // last macroblock of group 5
    EXPECT_EQ(static_cast<uint8_t>(r.picture[176 * 16]), 0);          // not coded
    EXPECT_EQ(decodeOne(b.done(), false).result, NF_SUCCESS);         // null buffer: nothing copied
}

TEST(H261Decoder, MotionVectorDifferencesWrap) {
    H261Bits b;
    b.picture(false).group(1);
    b.code("1").code("0000 0000 1").code("0000 0011 100").code("1");  // MC, vector (14, 0)
    // The code for 5 also stands for -27. From the previous vector 14, 14 + 5 = 19 is outside the
    // range of -15 to 15, so 14 - 27 = -13 applies.
    b.code("1").code("0000 0000 1").code("0000 1010").code("1");      // MVD (5, 0): 19 wraps to -13
    b.group(3).group(5).picture(false, 2);
    H261Run r = decodeOne(b.done());
    EXPECT_EQ(r.result, NF_SUCCESS);
    EXPECT_EQ(r.mvX, -13);
    EXPECT_EQ(r.frameType, 8);  // a non-intra macroblock
}

TEST(H261Decoder, RunPastTheBlockEndIsNotStoredAndResyncs) {
    H261Bits b;
    b.picture(false).group(1);
    // An escape code, a 6-bit run and an 8-bit level. The DC fills position 0, so the run starts
    // at 1 and reaches 1 + 63 = 64, one past the last position, 63.
    b.code("1").code("0001").bits(100, 8).code("000001").bits(63, 6).bits(
        5, 8);  // run 63 after position 1
    // The start code of group 3 is where decoding resumes. The group begins at luma row 48, so its
    // first pixel is at 176 * 48.
    b.group(3).intraMb("1", 32).group(5).picture(false, 2);
    H261Run r = decodeOne(b.done());
    EXPECT_EQ(r.result, NF_SUCCESS);
    EXPECT_EQ(r.out, "ERROR SYNCING\n");
    EXPECT_EQ(r.errors, static_cast<uint32_t>(H261_ERR_DEC_RUN_OVERFLOW));
    EXPECT_EQ(r.frameType, 8);
    EXPECT_EQ(static_cast<uint8_t>(r.picture[0]), 0);  // the broken macroblock is not stored
    EXPECT_EQ(static_cast<uint8_t>(r.picture[176 * 48]), 32);  // group 3 decoded after the resync
}

TEST(H261Decoder, GroupNumbersBeyondTheFormat) {
    H261Bits ok;
    ok.picture(true);
    // Twelve groups without macroblocks still make a complete CIF picture, with no error.
    for (unsigned gn = 1; gn <= 12; ++gn) ok.group(gn);
    ok.picture(true, 2);
    H261Run r = decodeOne(ok.done());
    EXPECT_EQ(r.result, NF_SUCCESS);
    EXPECT_EQ(r.errors, 0u);

    H261Bits bad;
    bad.picture(true).group(13).group(12).picture(true, 2);
    r = decodeOne(bad.done());
    EXPECT_EQ(r.result, NF_SUCCESS);
    EXPECT_EQ(r.errors, static_cast<uint32_t>(H261_ERR_DEC_ILLEGAL_GOB_NUMBER));
    // The message shows one less than the number in the stream: group 13 is reported as 12.
    // Decoding then finds group 12 and the picture still succeeds.
    EXPECT_EQ(r.out, "DECODER ERROR: GOB number too big: curGOB:12  totGOB:12\nERROR SYNCING\n");
}

TEST(H261Decoder, NoPictureBeforeData) {
    H261Run r = decodeOne(std::string());
    EXPECT_EQ(r.result, NF_END_OF_STREAM);
    EXPECT_EQ(r.errors, static_cast<uint32_t>(H261_ERR_STREAM_READER));
    EXPECT_EQ(static_cast<uint8_t>(r.picture[0]), 0x55);  // nothing delivered
    UniRef<BitReaderMem> reader = UniRef<BitReaderMem>::adopt(new BitReaderMem(nullptr, 0));
    UniRef<DecoderH261QB> decoder =
        UniRef<DecoderH261QB>::adopt(new DecoderH261QB(reader.get(), 0));
    // The reader has no data either, so this result shows that the format is rejected before the
    // stream's end is noticed.
    EXPECT_EQ(decoder->getFrame(nullptr, 1), NF_UNSUPPORTED_FORMAT);
    EXPECT_EQ(decoder->getWidth(), -1);
}

}  // namespace
