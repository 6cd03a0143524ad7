/*
 * Runs DecoderAVH264 and DecoderH264IPP over generated H.264 streams and compares their pictures
 * byte for byte with FFmpeg's decoding of the same stream. makeMedia() supplies the stream and the
 * reference, a reader feeds the stream to the decoder, and pullAll() or a loop of the test's own
 * collects result codes and frames. The RTP tests send the stream through packetise() and
 * depacketise() first. Result codes matter as much as pictures: DecoderAVH264 answers
 * NF_CODEC_ERROR when it starts or restarts its library, so a caller has to go on asking after it.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/container/FifoPacketsQ.h"
#include "base/object/UniErrorCode.h"
#include "base/object/UniRef.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/decoder/DecoderH264IPP.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/tests/support/VideoTestMedia.h"

using video_test::ChunkReader;

namespace {

// The consumer's buffer: one I420 frame of 3840 x 2176, exactly.
const int kConsumerBytes = computeFrameSize(PIXEL_FORMAT_I420, 3840, 2176);

// results has one entry per call, frames one per NF_SUCCESS, so their indexes do not correspond.
// The sizes stay 0 when no picture arrived.
struct Decoded {
    std::vector<std::string> frames;
    std::vector<int> results;
    int widthOfLast = 0;
    int heightOfLast = 0;
};

// Pulls frames until the end of the stream (or maxCalls).
Decoded pullAll(FrameProducer& decoder, int maxCalls = 2000) {
    Decoded d;
    std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes));
    for (int i = 0; i < maxCalls; ++i) {
        const int r = decoder.getFrame(buffer.data(), PIXEL_FORMAT_I420);
        d.results.push_back(r);
        if (r == NF_SUCCESS) {
            // The size is asked for after each success, because it is unknown before the first
            // picture and may change within a stream.
            const int size =
                computeFrameSize(PIXEL_FORMAT_I420, decoder.getWidth(), decoder.getHeight());
            d.frames.emplace_back(reinterpret_cast<char*>(buffer.data()),
                                  static_cast<size_t>(size));
            d.widthOfLast = decoder.getWidth();
            d.heightOfLast = decoder.getHeight();
        }
        // NF_CODEC_ERROR does not end the loop, since it also reports a start or restart with
        // pictures still to come. maxCalls bounds the loop for a decoder that reaches neither of
        // these two results.
        if (r == NF_END_OF_STREAM || r == NF_CODEC_NOT_AVAILABLE) break;
    }
    return d;
}

// Cuts raw I420 into frames of w x h x 3 / 2 bytes, 460,800 for 640 x 480. An incomplete frame at
// the end is dropped and empty input gives no frames. Width and height must be positive, or the
// loop would not advance.
std::vector<std::string> splitFrames(const std::string& yuv, int w, int h) {
    const size_t size = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<std::string> frames;
    for (size_t at = 0; at + size <= yuv.size(); at += size) frames.push_back(yuv.substr(at, size));
    return frames;
}

// Owns the folder along with the data, so the files on disk last as long as the stream and
// reference made from them.
struct Media {
    ScratchFolder folder;
    std::string stream;
    std::vector<std::string> reference;
};

std::unique_ptr<Media> makeMedia(int w, int h, int frames, const std::string& options) {
    auto m = std::make_unique<Media>();
    const std::string path = m->folder / "s.h264";
    m->stream = video_test::makeH264(path, w, h, frames, options);
    // The reference is decoded from the encoded file and not taken from the source pictures. H.264
    // defines the decoded samples exactly, so equality holds despite lossy coding. The width and
    // height have to be those of the encoded stream, or the frames would be cut at the wrong
    // places.
    m->reference = splitFrames(video_test::referenceYuv(path, m->folder / "ref.yuv"), w, h);
    return m;
}

int countOf(const std::vector<int>& v, int x) {
    return static_cast<int>(std::count(v.begin(), v.end(), x));
}

TEST(DecoderAVH264, DecodesLibx264StreamsIdenticallyToFFmpeg) {
    for (const char* profile : {"baseline", "main", "high"}) {
        SCOPED_TRACE(profile);
        // Two B-frames make the decoding order differ from the display order in main and high;
        // baseline has no B-frames and so nothing to reorder.
        auto media = makeMedia(640, 480, 10, std::string("-profile:v ") + profile + " -bf 2 -g 5");
        ASSERT_FALSE(media->stream.empty());
        ASSERT_EQ(media->reference.size(), 10u);
        auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
        auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
        reader.reset();
        std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes));
        // The first request only starts the library.
        EXPECT_EQ(decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420), NF_CODEC_ERROR);
        EXPECT_EQ(decoder->getWidth(), -1);
        // The start was already answered by the call above, so these results begin after it.
        const Decoded d = pullAll(*decoder);
        EXPECT_EQ(d.results.back(), NF_END_OF_STREAM);
        EXPECT_EQ(d.widthOfLast, 640);
        EXPECT_EQ(d.heightOfLast, 480);
        // Pictures the library still holds for reordering when the stream
        // ends are dropped with it (two with two B-frames).
        const size_t held = std::string(profile) == "baseline" ? 0 : 2;
        // Eight of the ten pictures for main and high, all ten for baseline. The missing ones are
        // the last in display order, so the indexes below still match the reference.
        ASSERT_EQ(d.frames.size() + held, media->reference.size());
        for (size_t i = 0; i < d.frames.size(); ++i)
            EXPECT_TRUE(d.frames[i] == media->reference[i]) << "frame " << i;
        decoder.reset();
    }
}

TEST(DecoderAVH264, ASizeChangeRestartsTheLibraryAndDecodesTheNewSize) {
    auto small = makeMedia(640, 480, 4, "-profile:v baseline");
    auto large = makeMedia(1280, 720, 4, "-profile:v baseline");
    ASSERT_FALSE(small->stream.empty());
    ASSERT_FALSE(large->stream.empty());
    // Joined into one stream, the second SPS arrives while the decoder is running at 640 x 480.
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(small->stream + large->stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    const Decoded d = pullAll(*decoder);
    // The start, then the restart at the new SPS.
    EXPECT_EQ(countOf(d.results, NF_CODEC_ERROR), 2);
    // All four pictures on both sides of the change are required, so the restart may not cost the
    // units around it.
    ASSERT_EQ(d.frames.size(), 8u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(d.frames[i] == small->reference[i]) << i;
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(d.frames[4 + i] == large->reference[i]) << i;
    EXPECT_EQ(d.widthOfLast, 1280);
    decoder.reset();
}

// ---- through RTP ----

constexpr int kMaxRtpPacket = 1200;

// A fixed 12-byte header: 0x80 is version 2 without padding, extension or contributing sources,
// and the payload type 96 shares its byte with the marker bit. The sequence number is big-endian,
// so 1000 becomes 03 E8. Timestamp and source identifier stay zero.
std::string rtpHeader(uint16_t sequence, bool marker) {
    std::string h(12, '\0');
    h[0] = '\x80';
    h[1] = static_cast<char>(96 | (marker ? 0x80 : 0));
    h[2] = static_cast<char>(sequence >> 8);
    h[3] = static_cast<char>(sequence & 0xFF);
    return h;
}

// Packetises the stream's units: SPS and PPS together in one STAP-A, other
// units as single NAL unit packets, those longer than the packet as FU-A.
std::vector<std::string> packetise(const std::string& stream) {
    std::vector<std::string> packets;
    uint16_t sequence = 1000;
    H264RtpDepacketizer rtp;
    FifoPacketsQ queue(4096, 4 << 20, false);
    std::vector<std::string> pendingSets;
    for (const std::string& nal : video_test::splitAnnexB(stream)) {
        // The low five bits of the first byte are the unit type; 7 is a sequence and 8 a picture
        // parameter set.
        const int type = nal[0] & 0x1F;
        if (type == 7 || type == 8) {
            pendingSets.push_back(nal);
            // The sets are held back until two are waiting and then leave as one packet.
            if (pendingSets.size() == 2) {
                // 0x18 is type 24, STAP-A. The packet takes its number here and advances the
                // counter itself.
                std::string stap = rtpHeader(sequence++, false) + "\x18";
                for (const std::string& u : pendingSets) {
                    // Each unit in the aggregate is preceded by its length in 16 bits, high byte
                    // first: 25 bytes give 00 19.
                    stap += static_cast<char>(u.size() >> 8);
                    stap += static_cast<char>(u.size() & 0xFF);
                    stap += u;
                }
                packets.push_back(stap);
                pendingSets.clear();
            }
            continue;
        }
        // The counter is not advanced here, because fragmentFuA() receives its address. The marker
        // is set for each unit, also when a picture has several slices.
        std::string packet = rtpHeader(sequence, true) + nal;
        rtp.fragmentFuA(queue, reinterpret_cast<uint8_t*>(packet.data()),
                        static_cast<int>(packet.size()), &sequence, kMaxRtpPacket);
        std::vector<uint8_t> one(65536);
        // The queue is emptied before the next unit. Aggregates go straight to the list, so
        // packets left waiting here would end up behind them and out of order.
        while (queue.getCount() > 0) {
            const int n = queue.pop(one.data(), static_cast<int>(one.size()));
            // Without this stop a pop that returns nothing would leave the count unchanged and the
            // loop running.
            if (n <= 0) break;
            packets.emplace_back(reinterpret_cast<const char*>(one.data()), static_cast<size_t>(n));
        }
    }
    return packets;
}

// The receive side: RTP packets back to an Annex B stream (aggregates are
// written whole; the parser splits them).
std::string depacketise(const std::vector<std::string>& packets) {
    // One object for the whole stream, since the fragments of a unit are collected over several
    // calls.
    H264RtpDepacketizer rtp;
    std::string stream;
    std::vector<uint8_t> out(H264RtpDepacketizer::kOutputBufferSize);
    for (const std::string& p : packets) {
        // The payload begins at byte 12, after the fixed header, so a packet has to be longer than
        // that.
        const int type = p[12] & 0x1F;
        if (type == H264RtpDepacketizer::kNalTypeFuA) {
            const int r = rtp.reassembleFuA(out.data(), static_cast<int>(out.size()),
                                            reinterpret_cast<const uint8_t*>(p.data()),
                                            static_cast<int>(p.size()));
            // A result above 12 is a finished unit behind its RTP header; for other results
            // nothing is written and the next packet is taken. The start code needs its explicit
            // length because it begins with zero bytes.
            if (r > 12)
                stream += std::string("\0\0\0\1", 4) +
                          std::string(reinterpret_cast<char*>(out.data()) + 12, r - 12);
            continue;
        }
        stream += std::string("\0\0\0\1", 4) + p.substr(12);
    }
    return stream;
}

TEST(DecoderAVH264, SingleFuAAndStapAPacketsDecodeToTheSamePictures) {
    auto media = makeMedia(640, 480, 6, "-profile:v baseline -x264-params slices=2");
    ASSERT_FALSE(media->stream.empty());
    const std::vector<std::string> packets = packetise(media->stream);
    // Masking with 0x1F gives 0 to 31, so the 32 counters cover the possible types.
    int kinds[32] = {};
    for (const std::string& p : packets) ++kinds[p[12] & 0x1F];
    // These counts prove that the three packet forms occurred: 24 is STAP-A, 28 is FU-A with at
    // least a first and a last fragment, and 1 and 5 are slices sent whole. Without them the
    // comparison could pass with a path unused.
    EXPECT_GE(kinds[24], 1);
    EXPECT_GE(kinds[28], 2);
    EXPECT_GE(kinds[1] + kinds[5], 1);
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(depacketise(packets)));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    const Decoded d = pullAll(*decoder);
    // Two slices per picture arrive as separate units; an equal count shows that they were joined
    // into one picture.
    ASSERT_EQ(d.frames.size(), media->reference.size());
    for (size_t i = 0; i < d.frames.size(); ++i)
        EXPECT_TRUE(d.frames[i] == media->reference[i]) << i;
    decoder.reset();
}

TEST(DecoderAVH264, ALostPacketIsRepairedByTheNextIdr) {
    // IDR every 6 frames; one fragment of the third picture is lost.
    auto media = makeMedia(640, 480, 12, "-profile:v baseline -g 6 -keyint_min 6 -sc_threshold 0");
    ASSERT_FALSE(media->stream.empty());
    std::vector<std::string> packets = packetise(media->stream);
    int pictures = 0;
    size_t lost = 0;
    // Looks for a fragment to drop: FU-A, without the marker and so not the last of its unit,
    // after two packets with the marker have gone by. The search runs on the packets because the
    // loss has to happen before reassembly.
    for (size_t i = 0; i < packets.size(); ++i) {
        const int type = packets[i][12] & 0x1F;
        const bool lastOfPicture = (static_cast<uint8_t>(packets[i][1]) & 0x80) != 0;
        if (pictures == 2 && type == 28 && !lastOfPicture) {
            lost = i;
            break;
        }
        if (lastOfPicture) ++pictures;
    }
    // Zero means that no such fragment was found.
    ASSERT_GT(lost, 0u);
    // The other fragments of the unit stay in the list, so the reassembly meets a gap in the
    // sequence numbers.
    packets.erase(packets.begin() + static_cast<long>(lost));
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(depacketise(packets)));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    const Decoded d = pullAll(*decoder);
    EXPECT_EQ(d.results.back(), NF_END_OF_STREAM);
    // The pictures of the second IDR period are whole again.
    ASSERT_GE(d.frames.size(), 6u);
    // Counted from the end, because the number of frames given for the damaged period is left
    // open. The last six have to equal reference pictures 6 to 11, the second period.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(d.frames[d.frames.size() - 6 + i] == media->reference[6 + i]) << i;
    }
    decoder.reset();
}

TEST(DecoderAVH264, TheAspectRatioComesFromTheSequenceParameterSet) {
    auto media = makeMedia(352, 288, 3, "-profile:v baseline -vf setsar=12/11");
    ASSERT_FALSE(media->stream.empty());
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes));
    // Before a picture has been decoded the ratio is the neutral 1.0.
    EXPECT_DOUBLE_EQ(decoder->getPixelAspectRatio(), 1.0);
    int r = 0;
    // The first calls may answer with the library start or an SEI unit, so the loop allows 20
    // calls to reach a picture.
    for (int i = 0; i < 20 && r != NF_SUCCESS; ++i)
        r = decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420);
    ASSERT_EQ(r, NF_SUCCESS);
    EXPECT_DOUBLE_EQ(decoder->getPixelAspectRatio(), 12.0 / 11.0);
    EXPECT_EQ(decoder->getLastFrameType(), 1);
    // Goes on to the second picture; its type has to differ from that of the first, which shows
    // that the value follows the latest frame.
    for (int i = 0;
         i < 20 && (r = decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420)) != NF_SUCCESS;)
        ++i;
    EXPECT_EQ(decoder->getLastFrameType(), 8);
    decoder.reset();
}

TEST(DecoderAVH264, SeiUnitsArriveAsSeiResults) {
    auto media = makeMedia(320, 240, 2, "-profile:v baseline");  // x264 writes its SEI first
    ASSERT_FALSE(media->stream.empty());
    std::string seiPayload;
    for (const std::string& nal : video_test::splitAnnexB(media->stream)) {
        if ((nal[0] & 0x1F) == 6) {
            // The decoder hands out the SEI unit without its one-byte header, so the expected
            // bytes start at the second.
            seiPayload = nal.substr(1);
            break;
        }
    }
    ASSERT_FALSE(seiPayload.empty());
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    const Decoded d = pullAll(*decoder);
    ASSERT_EQ(countOf(d.results, NF_SUCCESS_SEI), 1);
    // A reference into the decoder, so it has to be used before the decoder is released.
    const TUniVector<unsigned char>& sei = decoder->getSEIData();
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(sei.begin()), static_cast<size_t>(sei.size())),
        seiPayload);
    decoder.reset();
}

TEST(DecoderAVH264, OddWidthsGetRowsRoundedToEightFilledWith128) {
    auto media = makeMedia(1366, 64, 2, "-profile:v baseline");
    ASSERT_FALSE(media->stream.empty());
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    const Decoded d = pullAll(*decoder);
    ASSERT_EQ(d.frames.size(), 2u);
    // 1366 is rounded up to the next multiple of 8, 171 x 8 = 1368, and getWidth() reports the
    // rounded value. A consumer that takes its row step from there reads the rows correctly.
    EXPECT_EQ(d.widthOfLast, 1368);
    const std::string& f = d.frames[0];
    const std::string& ref = media->reference[0];
    for (int row = 0; row < 64; ++row) {
        // Rows start 1368 bytes apart in the frame and 1366 apart in the reference. The first 1366
        // bytes must agree and the two left over hold 128; the luma plane is the one compared.
        EXPECT_EQ(f.substr(static_cast<size_t>(row) * 1368, 1366),
                  ref.substr(static_cast<size_t>(row) * 1366, 1366));
        EXPECT_EQ(f.substr(static_cast<size_t>(row) * 1368 + 1366, 2), std::string("\x80\x80"));
    }
    decoder.reset();
}

TEST(DecoderAVH264, OtherFormatsGetABlackFrameAndUnsupported) {
    auto media = makeMedia(320, 240, 2, "-profile:v baseline");
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    // Filled with 7, a value that black does not use, so that bytes the decoder leaves alone can
    // be told apart.
    std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes), 7);
    int r = NF_CODEC_ERROR;
    for (int i = 0; i < 20 && r != NF_UNSUPPORTED_FORMAT; ++i)
        r = decoder->getFrame(buffer.data(), PIXEL_FORMAT_RGB24);
    EXPECT_EQ(r, NF_UNSUPPORTED_FORMAT);
    // The black frame has I420 layout although RGB24 was asked for: 76,800 luma bytes of 0, then
    // 38,400 chroma bytes of 128. Byte 115,200 still holds 7, so the write ends exactly there.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[320 * 240 - 1], 0);
    EXPECT_EQ(buffer[320 * 240], 128);
    EXPECT_EQ(buffer[320 * 240 * 3 / 2 - 1], 128);
    EXPECT_EQ(buffer[320 * 240 * 3 / 2], 7);
    decoder.reset();
}

TEST(DecoderAVH264, APictureLargerThanTheConsumerBufferIsRefused) {
    // 4096 x 2304 takes 14,155,776 bytes in I420 and the buffer has 12,533,760, so the picture
    // must be refused before it is copied.
    auto media = makeMedia(4096, 2304, 1, "-profile:v high -preset ultrafast");
    ASSERT_FALSE(media->stream.empty());
    LogCapture log("Decoder.H264", 3);
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    const Decoded d =
        pullAll(*decoder);  // the buffer is exactly 3840 x 2176: ASan sees any overrun
    EXPECT_TRUE(d.frames.empty());
    EXPECT_TRUE(log.contains("Refusing a 4096x2304 picture"));
    decoder.reset();
}

TEST(DecoderAVH264, AHundredUnitsWithoutAPictureRestartSilently) {
    auto media = makeMedia(320, 240, 1, "-profile:v baseline");
    std::string sps, pps;
    // The parameter sets come from a real encoding, so the decoder has valid units to count and
    // just the pictures are absent.
    for (const std::string& nal : video_test::splitAnnexB(media->stream)) {
        if ((nal[0] & 0x1F) == 7) sps = nal;
        if ((nal[0] & 0x1F) == 8) pps = nal;
    }
    std::string stream = std::string("\0\0\0\1", 4) + sps;
    // One SPS and 150 PPS make 151 units: enough to reach the limit of 100 once, while the rest
    // stays below it.
    for (int i = 0; i < 150; ++i) stream += std::string("\0\0\0\1", 4) + pps;
    LogCapture log("Decoder.H264", 2);
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    const Decoded d = pullAll(*decoder);
    // The start, then one restart after 100 units.
    EXPECT_EQ(countOf(d.results, NF_CODEC_ERROR), 2);
    // The restart shows in the result codes and must leave no such line in the log.
    EXPECT_EQ(log.count("Heuristics"), 0);
    EXPECT_EQ(d.results.back(), NF_END_OF_STREAM);
    decoder.reset();
}

TEST(DecoderH264IPP, GivesTheSamePicturesForBaselineStreams) {
    auto media = makeMedia(640, 480, 8, "-profile:v baseline -x264-params slices=2");
    ASSERT_FALSE(media->stream.empty());
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderH264IPP>::adopt(new DecoderH264IPP(reader.get(), 2097152));
    reader.reset();
    std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes));
    // Neither a request without a buffer nor one for another format may use up a picture: all
    // eight are still expected below.
    EXPECT_EQ(decoder->getFrame(nullptr, PIXEL_FORMAT_I420), NF_SUCCESS);
    EXPECT_EQ(decoder->getFrame(buffer.data(), PIXEL_FORMAT_RGB24), NF_UNSUPPORTED_FORMAT);
    Decoded d;
    int intra = 0;
    // A loop of its own instead of pullAll(), because the frame type has to be read after each
    // success, before the next call replaces it.
    for (int i = 0; i < 200; ++i) {
        const int r = decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420);
        d.results.push_back(r);
        if (r == NF_SUCCESS) {
            d.frames.emplace_back(reinterpret_cast<char*>(buffer.data()), 640 * 480 * 3 / 2);
            if (decoder->getLastFrameType() == 1) ++intra;
        }
        if (r == NF_END_OF_STREAM) break;
    }
    EXPECT_EQ(d.results.back(), NF_END_OF_STREAM);
    EXPECT_EQ(countOf(d.results, NF_SUCCESS_SEI), 1);
    // Of the eight pictures exactly one may report type 1.
    EXPECT_EQ(intra, 1);
    ASSERT_EQ(d.frames.size(), media->reference.size());
    for (size_t i = 0; i < d.frames.size(); ++i)
        EXPECT_TRUE(d.frames[i] == media->reference[i]) << i;
    EXPECT_EQ(decoder->getWidth(), 640);
    decoder.reset();
}

TEST(DecoderH264IPP, APictureLargerThanTheConsumerBufferIsRefused) {
    auto media = makeMedia(4096, 2304, 1, "-profile:v baseline -preset ultrafast");
    ASSERT_FALSE(media->stream.empty());
    LogCapture log("Decoder.H264", 3);
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderH264IPP>::adopt(new DecoderH264IPP(reader.get(), 2097152));
    reader.reset();
    std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes));
    std::vector<int> results;
    for (int i = 0; i < 50; ++i) {
        results.push_back(decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420));
        if (results.back() == NF_END_OF_STREAM) break;
    }
    // No call may succeed, and the refusal has to show both as a codec error and in the log.
    EXPECT_EQ(countOf(results, NF_SUCCESS), 0);
    EXPECT_GE(countOf(results, NF_CODEC_ERROR), 1);
    EXPECT_TRUE(log.contains("Refusing a 4096x2304 picture")) << log.text();
    decoder.reset();
}

TEST(DecoderH264IPP, ANothingYetReaderAnswersNotYetAvailable) {
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader("", false));
    auto decoder = UniRef<DecoderH264IPP>::adopt(new DecoderH264IPP(reader.get(), 2097152));
    reader.reset();
    std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes));
    // The answer has to differ from NF_END_OF_STREAM, at which the loops in these tests stop: a
    // reader that is merely waiting must not end the playback.
    EXPECT_EQ(decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420), NF_NOT_YET_AVAILABLE);
    decoder.reset();
}

// Threads of this process now.
int processThreads() {
    int n = 0;
    // Linux lists one entry per thread in this directory; the names starting with a dot are the
    // directory itself and its parent.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

// Units come one at a time, so the library's slice threads never work side
// by side: a decoder runs one worker beside the caller whatever the number
// of processors (left to the library it started one per processor, each a
// call's cost in memory), and pictures of several slices still decode
// exactly as FFmpeg decodes them.
TEST(DecoderAVH264, OneWorkerThreadWhateverTheProcessors) {
    auto media = makeMedia(640, 360, 8, "-profile:v baseline -x264-params slices=4");
    ASSERT_FALSE(media->stream.empty());
    // Taken before the decoder exists, so threads that the test process already runs are not
    // charged to it.
    const int before = processThreads();
    auto reader = UniRef<ChunkReader>::adopt(new ChunkReader(media->stream));
    auto decoder = UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    reader.reset();
    std::vector<uint8_t> buffer(static_cast<size_t>(kConsumerBytes));
    std::vector<std::string> frames;
    int most = before;
    for (int i = 0; i < 2000; ++i) {
        const int r = decoder->getFrame(buffer.data(), PIXEL_FORMAT_I420);
        // Sampled after each call and kept as a maximum, because the library starts during the
        // first requests and its threads may be gone again by the end.
        most = std::max(most, processThreads());
        if (r == NF_SUCCESS) {
            // 345,600 bytes. 360 is not a multiple of 16, so the stream codes 368 rows and crops
            // them; the chroma planes match the reference only if the cropped height was used.
            frames.emplace_back(reinterpret_cast<char*>(buffer.data()),
                                static_cast<size_t>(640 * 360 * 3 / 2));
        }
        if (r == NF_END_OF_STREAM || r == NF_CODEC_NOT_AVAILABLE) break;
    }
    EXPECT_LE(most, before + 1);
    ASSERT_EQ(frames.size(), media->reference.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == media->reference[i]) << i;
    decoder.reset();
}

}  // namespace
