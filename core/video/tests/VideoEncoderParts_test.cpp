/*
 * Checks the stages that turn a coded picture into RTP packets: SEI message headers, the H.264 RTP
 * output and the encoder layer beneath them. The output tests build an Annex B access unit from
 * nal() and concat(), pass it to sendAccessUnit and inspect the packets that reach a listener. The
 * listeners differ in what they offer: Collect only stores packets, while CallSink and
 * CountingSink also supply header fields through sendFields and receive finished packets in
 * onRtpPacket. The last test drives the encoder directly with pattern pictures and looks at
 * picture types, QP and a too small output buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capability/CapabilityVideoH264.h"
#include "log/json/JSON_object.h"
#include "platform/umc_h264/H264EncoderThreads.h"
#include "platform/umc_h264/UmcH264Encoder.h"
#include "video/encoder/EncoderH264IPP.h"
#include "video/encoder/H264RtpOutput.h"
#include "video/encoder/PacketSEI.h"
#include "video/encoder/VideoEncoderH264.h"
#include "video/image/FrameRescaler.h"
#include "video/tests/support/VideoSendFakes.h"

using video_send_test::FakeOwner;
using video_send_test::PatternSource;

namespace {

// ---- SEI messages ----

TEST(PacketSEITest, HeaderCodesRoundTrip) {
    uint8_t buf[600] = {};
    PacketSEI out(buf, sizeof buf);
    // Type and length are each coded as a run of 0xFF bytes worth 255 plus one final byte below
    // 255. 300 becomes FF 2D, since 255 + 45 = 300, and 255 becomes FF 00, because the closing
    // byte is needed even when nothing remains. Header and payload together make 4 + 255 = 259
    // bytes.
    out.payloadType = 300;
    out.setPayloadLength(255);
    ASSERT_EQ(out.serialize(false), 4);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0x2D);
    EXPECT_EQ(buf[2], 0xFF);
    EXPECT_EQ(buf[3], 0x00);
    PacketSEI in(buf, sizeof buf);
    EXPECT_EQ(in.parse(), 4);
    EXPECT_EQ(in.payloadType, 300);
    EXPECT_EQ(in.getPayloadLength(), 255);
    EXPECT_EQ(in.getLength(), 259);
    // Two 0xFF bytes leave the type code without its closing byte, so decoding has to stop at the
    // end of the buffer.
    uint8_t shortBuf[2] = {0xFF, 0xFF};
    PacketSEI cut(shortBuf, 2);
    EXPECT_EQ(cut.decode(), Packet::RESULT_BUF_TOO_SMALL);
}

TEST(PacketSEITest, TaveshMessageTable) {
    uint8_t buf[64] = {};
    PacketSEI_Tavesh out(buf, sizeof buf);
    out.tag = PacketSEI_Tavesh::kTagVara;
    out.setPayloadLength(5);
    // The text is put in place before serialize, which fills in the 10 header bytes in front of it
    // and leaves it untouched.
    std::memcpy(out.getPayload(), "hello", 5);
    ASSERT_EQ(out.serialize(false), 10);
    // The SEI length also covers the 8 bytes this message adds ahead of its text: 8 + 5 = 13, the
    // 0x0D below. Parsing takes the 8 off again and reports 5.
    EXPECT_EQ(out.payloadSize, 13);
    const uint8_t expect[] = {0x04, 0x0D, 0x59, 0x00, 0x51, 0x42, 0x43, 0x4F,
                              0x4E, 0x4A, 'h',  'e',  'l',  'l',  'o'};
    EXPECT_EQ(0, std::memcmp(buf, expect, sizeof expect));
    PacketSEI_Tavesh in(buf, 15);
    EXPECT_EQ(in.parse(), 10);
    EXPECT_EQ(in.tag, PacketSEI_Tavesh::kTagVara);
    EXPECT_EQ(in.getPayloadLength(), 5);
    EXPECT_EQ(in.getPayload(), buf + 2 + 8);

    struct Case {
        std::vector<uint8_t> bytes;
        int result;
    };
    // Each row breaks one thing only. The first two have a consistent length of 9 for 8 bytes and
    // one character, so the type or the marker alone is the cause; the third has both right but
    // ends before the 10 header bytes are complete.
    const Case cases[] = {
        {{0x05, 0x09, 0x59, 0x00, 0x51, 0x42, 1, 2, 3, 4, 'x'},
         Packet::RESULT_MALFORMED},  // type 5
        {{0x04, 0x09, 0x59, 0x00, 0x00, 0x00, 1, 2, 3, 4, 'x'},
         Packet::RESULT_MALFORMED},  // marker
        {{0x04, 0x06, 0x59, 0x00, 0x51, 0x42, 1, 2},
         Packet::RESULT_BUF_TOO_SMALL},  // 8 bytes in all
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.bytes;
        PacketSEI_Tavesh p(b.data(), static_cast<int>(b.size()));
        EXPECT_EQ(p.decode(), c.result);
    }
}

// ---- RTP output ----

struct Collect : EncoderListener {
    // Copies the bytes, so that the checks made after sendAccessUnit do not depend on the output's
    // own buffer. The 0 reports success.
    int onEncodedPacket(uint8_t* rtp, int length) override {
        packets.emplace_back(rtp, rtp + length);
        return 0;
    }
    std::vector<std::vector<uint8_t>> packets;
};

// Builds one unit with a 4-byte start code and a header with NRI 3. The length counts the header
// byte but not the start code, so nal(6, 20) is 24 bytes long, and it must be at least 1 or the
// header itself is cut off. The fill should not be 0, which could form a start code inside the
// unit.
std::vector<uint8_t> nal(int type, int length, uint8_t fill = 0x55) {
    std::vector<uint8_t> v = {0, 0, 0, 1, static_cast<uint8_t>(0x60 | type)};
    v.resize(static_cast<size_t>(4 + length), fill);
    return v;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(H264RtpOutputTest, OrderWithPendingSeiAndMarker) {
    Collect sink;
    H264RtpOutput output(&sink, 1250, false);
    const auto sei = nal(6, 20);
    // The SEI is only stored here and waits for the next access unit. It then leaves after the
    // parameter sets and before the slice, while the delimiter of type 9 is dropped: 9, 7, 8, 5
    // goes out as 7, 8, 6, 5.
    output.storeSei(sei.data(), static_cast<int>(sei.size()), false);
    const auto au = concat({nal(9, 2), nal(7, 10), nal(8, 4), nal(5, 300)});
    EXPECT_EQ(output.sendAccessUnit(au.data(), static_cast<int>(au.size()), 9000, false), 4);
    ASSERT_EQ(sink.packets.size(), 4u);
    const int types[] = {7, 8, 6, 5};
    for (size_t i = 0; i < 4; ++i) {
        // The RTP header is 12 bytes long, so byte 12 is the first of the payload and its low five
        // bits are the unit type.
        EXPECT_EQ(sink.packets[i][12] & 0x1F, types[i]);
        EXPECT_EQ((sink.packets[i][1] & 0x80) != 0, i == 3);
        EXPECT_EQ(sink.packets[i][7], 9000 & 0xFF);
        EXPECT_EQ(sink.packets[i][3], static_cast<uint8_t>(i));  // numbered in order
    }
    EXPECT_FALSE(output.isSeiPending());
    sink.packets.clear();
    // An access unit that ends in an SEI gets no marker on either packet, not even on the slice.
    const auto endsInSei = concat({nal(1, 100), nal(6, 10)});
    output.sendAccessUnit(endsInSei.data(), static_cast<int>(endsInSei.size()), 0, false);
    ASSERT_EQ(sink.packets.size(), 2u);
    for (const auto& p : sink.packets) EXPECT_EQ(p[1] & 0x80, 0);
}

TEST(H264RtpOutputTest, SingleNalAgainstFuAAtTheLimit) {
    struct Case {
        int nalBytes;
        size_t packets;
    };
    // The boundary between one packet and two: a unit of 1253 bytes goes out whole, 1265 bytes
    // with the RTP header, and one byte more is split into two FU-A fragments of type 28.
    for (const Case c : {Case{1253, 1}, Case{1254, 2}}) {
        Collect sink;
        H264RtpOutput output(&sink, 1250, false);
        const auto au = nal(5, c.nalBytes);
        output.sendAccessUnit(au.data(), static_cast<int>(au.size()), 0, false);
        ASSERT_EQ(sink.packets.size(), c.packets) << c.nalBytes;
        for (const auto& p : sink.packets) EXPECT_LE(p.size(), 1266u);
        if (c.packets == 2) {
            EXPECT_EQ(sink.packets[0][12] & 0x1F, 28);
        }
        EXPECT_NE(sink.packets.back()[1] & 0x80, 0);
    }
}

// A unit beyond the 131060-byte unit buffer still goes out whole, in FU-A
// fragments, and so does what follows it in the access unit.
TEST(H264RtpOutputTest, HugeUnitIsFragmentedWhole) {
    Collect sink;
    H264RtpOutput output(&sink, 1250, false);
    std::vector<uint8_t> big = nal(5, 300000, 0);
    // Starts after the start code and header, and writes values from 1 to 200 only, so no start
    // code can appear inside the unit. The changing values make a lost or swapped fragment show in
    // the comparison.
    for (size_t i = 5; i < big.size(); ++i) big[i] = static_cast<uint8_t>(1 + i % 200);
    const auto au = concat({big, nal(1, 50)});
    EXPECT_GT(output.sendAccessUnit(au.data(), static_cast<int>(au.size()), 0, false), 0);
    std::vector<video_send_test::SentPacket> sent;
    for (auto& p : sink.packets) sent.push_back({p, (p[1] & 0x80) != 0, 0, 0});
    // Joining the fragments again must give back the access unit byte for byte, including the
    // small unit after the huge one.
    const std::string rebuilt = video_send_test::depacketize(sent);
    EXPECT_EQ(rebuilt, std::string(au.begin(), au.end()));
    for (const auto& p : sink.packets) EXPECT_LE(p.size(), 1266u);
    EXPECT_NE(sink.packets.back()[1] & 0x80, 0);
}

// A unit too large for the queue, last in its access unit: every fragment
// carries the unit's timestamp, only the last one the marker; the FU
// indicator keeps the unit's NRI with type 28, the FU header its type with
// S on the first piece and E on the last.
TEST(H264RtpOutputTest, HugeLastUnitFragmentsCarryItsTimestampAndMarker) {
    Collect sink;
    H264RtpOutput output(&sink, 1250, false);
    const uint32_t timestamp = 0x12345678;
    const auto au = nal(5, 300000, 0x33);
    ASSERT_GT(output.sendAccessUnit(au.data(), static_cast<int>(au.size()), timestamp, false), 0);
    // At least three fragments are needed, so that a middle piece with neither S nor E is checked
    // too.
    ASSERT_GT(sink.packets.size(), 2u);
    for (size_t i = 0; i < sink.packets.size(); ++i) {
        const std::vector<uint8_t>& p = sink.packets[i];
        ASSERT_GE(p.size(), 15u);
        const bool last = i + 1 == sink.packets.size();
        // The timestamp is in network byte order. Widening each byte to uint32_t before the shift
        // keeps the top byte out of the sign bit of an int.
        const uint32_t stamped =
            (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
        EXPECT_EQ(stamped, timestamp) << i;
        EXPECT_EQ((p[1] & 0x80) != 0, last) << i;
        EXPECT_EQ(p[12], 0x60 | 28) << i;
        // For type 5 the first piece reads 0x85, the middle ones 0x05 and the last 0x45.
        EXPECT_EQ(p[13], 5 | (i == 0 ? 0x80 : 0) | (last ? 0x40 : 0)) << i;
    }
}

// A listener that knows the call's fields gets every header written with
// them, once, through onRtpPacket: single units, queued FU-A fragments and
// the fragments of a unit too large for the queue alike. Nothing comes
// through onEncodedPacket, which would have the fields written again.
struct CallSink : EncoderListener {
    int onEncodedPacket(uint8_t*, int) override {
        ++rewritten;
        return 0;
    }
    int onRtpPacket(uint8_t* rtp, int length) override {
        packets.emplace_back(rtp, rtp + length);
        return 0;
    }
    RtpSendFields sendFields() override { return fields; }
    RtpSendFields fields;
    std::vector<std::vector<uint8_t>> packets;
    int rewritten = 0;
};

TEST(H264RtpOutputTest, HeadersCarryTheListenersPayloadTypeAndClockOffset) {
    struct Case {
        int nalBytes;
        size_t minPackets;
    };
    // One size for each way out: 300 bytes fit a single packet, 5000 are fragmented through the
    // queue, and 300000 exceed it. At 1250 bytes a packet the last needs about 240, so 200 is a
    // cautious lower bound.
    for (const Case c : {Case{300, 1}, Case{5000, 4}, Case{300000, 200}}) {
        CallSink sink;
        sink.fields.payloadType = 109;
        // Added to the access unit's 0x200 this gives 0x100000100, of which 32 bits keep 0x100.
        sink.fields.timestampOffset = 0xFFFFFF00u;  // wraps past 2^32
        H264RtpOutput output(&sink, 1250, false);
        const auto au = nal(5, c.nalBytes, 0x21);
        ASSERT_GT(output.sendAccessUnit(au.data(), static_cast<int>(au.size()), 0x200, false), 0);
        ASSERT_GE(sink.packets.size(), c.minPackets) << c.nalBytes;
        EXPECT_EQ(sink.rewritten, 0);
        for (size_t i = 0; i < sink.packets.size(); ++i) {
            const std::vector<uint8_t>& p = sink.packets[i];
            ASSERT_GE(p.size(), 13u);
            EXPECT_EQ(p[0], 0x80) << i;  // version 2, no padding, extension or CSRC
            EXPECT_EQ(p[1] & 0x7F, 109) << c.nalBytes << " " << i;
            const uint32_t stamped =
                (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
            EXPECT_EQ(stamped, 0x100u) << c.nalBytes << " " << i;
            EXPECT_EQ((p[1] & 0x80) != 0, i + 1 == sink.packets.size()) << i;
        }
    }
}

// The stream's one count, as the medium handler keeps it: each header is
// written with the number the listener gives, across a restart of the
// encoder (a new output) and the wrap at 65535, so that no packet needs a
// number of its own written into it afterwards.
struct CountingSink : EncoderListener {
    int onEncodedPacket(uint8_t*, int) override { return 0; }
    int onRtpPacket(uint8_t* rtp, int length) override {
        const uint16_t sequence = static_cast<uint16_t>((rtp[2] << 8) | rtp[3]);
        if (sequence != next) ++misnumbered;
        // The count advances when a packet arrives and not when the fields are asked for, so
        // asking twice uses up no number. A number that was not refreshed between two packets
        // shows up as misnumbered.
        ++next;
        (void)length;
        ++packets;
        return 0;
    }
    RtpSendFields sendFields() override {
        RtpSendFields fields;
        fields.sequence = next;
        return fields;
    }
    // Six packets use up 65530 to 65535, so the 16-bit wrap to 0 comes early in the first round.
    uint16_t next = 65530;
    int packets = 0;
    int misnumbered = 0;
};

TEST(H264RtpOutputTest, HeadersCarryTheStreamsSequenceAcrossRestarts) {
    // Lives outside the loop, so the count carries on while each round builds a new output. An
    // output that numbered packets by itself would start again in the second round and be caught.
    CountingSink sink;
    for (int restart = 0; restart < 2; ++restart) {
        H264RtpOutput output(&sink, 1250, false);
        const auto sei = nal(6, 20, 0x11);
        output.storeSei(sei.data(), static_cast<int>(sei.size()), false);
        for (const int bytes : {300, 5000, 300000}) {
            const auto au = concat({nal(7, 10), nal(8, 4), nal(5, bytes, 0x21)});
            ASSERT_GT(output.sendAccessUnit(au.data(), static_cast<int>(au.size()), 0x200, false),
                      0)
                << bytes;
        }
    }
    // Two rounds with a 300000-byte unit make about 480 packets at 1250 bytes each, so more than
    // 400 shows that the huge units really passed through the count.
    EXPECT_GT(sink.packets, 400);
    EXPECT_EQ(sink.misnumbered, 0) << "of " << sink.packets;
}

}  // namespace

namespace {

// The layer's key frames on request and the QP it reads back from the slices.
TEST(UmcH264EncoderTest, KeyFramesAndQpReadBack) {
    const int w = 640;
    const int h = 360;
    umc::H264VideoEncoder encoder;
    umc::H264EncParams params;
    params.width = w;
    params.height = h;
    params.bitrate = 2000000;
    params.maxSliceSize = 1250;
    ASSERT_EQ(encoder.Init(params), umc::kEncOk);
    std::vector<uint8_t> frame(static_cast<size_t>(w * h * 3 / 2));
    std::vector<uint8_t> out(1 << 20);
    umc::EncPicture in;
    in.width = w;
    in.height = h;
    // The three planes lie one after another in the frame: luma takes 640 * 360 = 230400 bytes,
    // the second plane starts there and the third at 288000, with rows half as long. The pointers
    // stay valid only as long as the vector is not resized.
    in.planes[0] = frame.data();
    in.planes[1] = frame.data() + w * h;
    in.planes[2] = frame.data() + w * h * 5 / 4;
    in.pitches[0] = w;
    in.pitches[1] = in.pitches[2] = w / 2;
    umc::EncOutput o;
    o.buffer = out.data();
    o.capacity = static_cast<int>(out.size());
    for (int n = 0; n < 6; ++n) {
        PatternSource::pattern(n, w, h, frame.data());
        in.timeMs = n * 33.3;
        ASSERT_EQ(encoder.GetFrame(&in, o), umc::kEncOk);
        // Only the first picture is intra without being asked for; the five after it are
        // predicted, which makes the intra picture after the request below meaningful.
        EXPECT_EQ(encoder.GetLastFrameType(), n == 0 ? umc::ENC_I : umc::ENC_P);
        EXPECT_GE(encoder.GetLastQp(), 1);
    }
    // The request is kept, together with its QP of 45, until the next GetFrame. The QP finally
    // used is only checked to lie within 1 to 51, not to equal 45.
    encoder.RequestKeyFrame(45);
    EXPECT_EQ(encoder.GetRequestedKeyQp(), 45);
    PatternSource::pattern(6, w, h, frame.data());
    ASSERT_EQ(encoder.GetFrame(&in, o), umc::kEncOk);
    EXPECT_EQ(encoder.GetLastFrameType(), umc::ENC_I);
    // The QP is read back from the slice header.
    const int qp = encoder.GetLastQp();
    EXPECT_GE(qp, 1);
    EXPECT_LE(qp, 51);
    // A picture larger than the output: nothing written, the next is intra.
    o.capacity = 50;
    PatternSource::pattern(7, w, h, frame.data());
    EXPECT_EQ(encoder.GetFrame(&in, o), umc::kEncOutputTooSmall);
    EXPECT_EQ(o.size, 0);
    // The frame still holds pattern 7, so the same picture is submitted again, now with enough
    // room.
    o.capacity = static_cast<int>(out.size());
    ASSERT_EQ(encoder.GetFrame(&in, o), umc::kEncOk);
    EXPECT_EQ(encoder.GetLastFrameType(), umc::ENC_I);
}

}  // namespace
