/*
 * Checks how RTP video packets turn into the byte stream a decoder reads, with control codes below
 * zero mixed in between the bytes. Tests push hand-made packets into a queue, mostly drain the
 * reader on the same thread and compare the ints that come out. The medium's capabilities give a
 * dynamic payload type its codec, so the rig sets them before the first read. Where a codec switch
 * matters, a listener plays the decoder, and the switch must be acknowledged before the new bytes
 * come. A watchdog thread ends a wait that lasts too long.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/container/FifoPacketsQ.h"
#include "base/object/UniRef.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideoH263.h"
#include "media/tests/support/HandlerFakes.h"
#include "media/tests/support/VideoRtpPackets.h"
#include "media/video/VideoDecoderReader.h"
#include "media/video/VideoDecoderReaderListener.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "rtp/queue/PacketsQRTP.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::MediumRig;
using handler_fakes::setOf;
using handler_fakes::TestHandler;
using video_rtp_test::Bytes;
using video_rtp_test::rtpPacket;
using video_rtp_test::RtpShape;
using VReader = VideoDecoderReader;

// Types 31 and 34 are fixed to H.261 and H.263 by the RTP audio/video profile, so a rig without
// capabilities can read them. 96 lies in the dynamic range (96 to 127) and has no codec of its own
// until a capability gives it one.
constexpr int kDynamicType = 96;
constexpr int kH261Type = 31;
constexpr int kH263Type = 34;

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What a reader gives: bytes 0..255 and codes below 0.
std::vector<int> outputOf(std::initializer_list<Bytes> parts) {
    // Widening to int keeps a byte such as 0xFF at 255, so it can't be taken for a negative code.
    std::vector<int> out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kStartCode = {0x00, 0x00, 0x00, 0x01};

// Payload headers of the bit-split codecs: H.261 (RFC 4587) and H.263 mode A
// (RFC 2190).
Bytes h261Header(int startBits, int endBits) {
    // The start bits fill the top three bits and the end bits the next three, so both must stay
    // within 0 to 7. (0, 3) gives 0x0C and (5, 0) gives 0xA0.
    return {static_cast<uint8_t>(startBits << 5 | endBits << 2), 0x00, 0x00, 0x00};
}
// The top bit, F, stays clear, which marks mode A. (0, 3) gives 0x03 and (5, 0) gives 0x28; in
// mode B the same arguments give 0x83 and 0xA8.
Bytes h263ModeAHeader(int startBits, int endBits) {
    return {static_cast<uint8_t>(startBits << 3 | endBits), 0x00, 0x00, 0x00};
}

// Mode B (F set): 8 bytes.
Bytes h263ModeBHeader(int startBits, int endBits) {
    Bytes header(8, 0x00);
    header[0] = static_cast<uint8_t>(0x80 | startBits << 3 | endBits);
    return header;
}

// The decoder's part as the reader sees it: a codec class that differs from
// the one decoding now switches the decoder and raises the switched flag.
class SwitchingListener : public VideoDecoderReaderListener {
public:
    void onCodecClass(int codecClass) override {
        // Recorded before the early return, so a class reported twice stands in the list twice and
        // a test notices the extra call.
        told.push_back(codecClass);
        if (codecClass == decoding) return;
        decoding = codecClass;
        reader->setCodecClass(codecClass);
        reader->setSwitched(true);
    }

    VReader* reader = nullptr;
    // -1 has to differ from CLASS_NONE: the test of the guessed payload type expects the report of
    // "no class" to count as a switch of its own.
    int decoding = -1;
    std::vector<int> told;
};

// Stops the reader if a test waits for bytes that never come, so that a
// fault shows as a wrong result instead of a hang.
class StopWatch {
public:
    explicit StopWatch(VReader& reader) {
        thread_ = std::thread([this, &reader] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate is checked before sleeping and after each wakeup, so a test that
            // finishes before this thread gets here isn't missed. The wait gives false only if ten
            // seconds pass with finished_ still unset.
            if (!done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) {
                reader.setStop(true);
            }
        });
    }
    ~StopWatch() {
        {
            // The flag changes under the mutex, so it can't slip in between the thread's check and
            // its sleep and lose the notification. The join then has to come before the mutex and
            // the condition variable are destroyed.
            std::lock_guard<std::mutex> guard(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// A video medium whose receive capabilities the test gives, its handler, the
// stream's packet queue (no playout delay) and the reader over both.
struct ReaderRig {
    explicit ReaderRig(std::vector<UniRef<Capability>> capabilities = {}, int receivedType = -1,
                       bool withListener = false)
        : media(TlcMedium::VIDEO),
          handler(UniRef<TestHandler>::adopt(
              new TestHandler(media.medium.get(), &media.owner, {Capability::TYPE_H264}))),
          queue(UniRef<PacketsQRTP>::adopt(new PacketsQRTP(
              PacketsQRTP::kVideoMaxPackets, PacketsQRTP::kVideoRingBytes, true, 0, 0))),
          reader(UniRef<VReader>::adopt(new VReader(queue.get(),
                                                    [medium = media.medium.get()] {
                                                        // The medium is asked at each call, not once: the
                                                        // reader is built before the constructor's body
                                                        // gives the medium its capabilities and its payload
                                                        // type.
                                                        return UniRef<Capability>::adopt(
                                                            medium->getCurrentRxCapability());
                                                    }))),
          watch(*reader) {
        UniRef<CapSet> set = UniRef<CapSet>::adopt(new CapSet());
        for (const UniRef<Capability>& capability : capabilities) set->add(capability.get());
        media.medium->setInputCapSet(set.get());
        media.medium->setDirection(TlcMedium::DIR_RXTX);
        // The medium learns the payload type received now from its session.
        if (receivedType >= 0) media.deliverRtp(receivedType);
        if (withListener) {
            // The pointer comes first, because the listener calls back through it as soon as a
            // class is reported.
            listener.reader = reader.get();
            reader->setListener(&listener);
        }
    }

    void push(const Bytes& packet) {
        ASSERT_TRUE(queue->push(packet.data(), static_cast<int>(packet.size())));
    }

    // Reads as a decoder does until nothing more has arrived; a switch is
    // taken as the decoder takes it (switched flag and pending code cleared).
    std::vector<int> drain() {
        // Collects bytes and codes in the order they came. Push at least one packet that yields
        // output before calling it; otherwise the read may have nothing to return until the watch
        // stops the reader.
        std::vector<int> out;
        uint8_t block[65536];
        for (;;) {
            const int n = reader->readBytes(block, sizeof block);
            if (n < 0) {
                out.push_back(n);
                if (n == VReader::CODE_STOPPED) return out;
                if (n == VReader::CODE_SWITCHED) {
                    // Without this the reader would repeat CODE_SWITCHED for as long as the flag
                    // stays set, and the loop would collect codes until the watch stops it.
                    reader->setSwitched(false);
                    reader->clearPending();
                }
                continue;
            }
            out.insert(out.end(), block, block + n);
            // A block that isn't full means the bytes ran out, but a code may still be waiting
            // behind them, so the loop ends only when nothing is pending as well.
            if (n < static_cast<int>(sizeof block) && reader->getPending() == 0) return out;
        }
    }

    // The order matters at both ends. The reader's function holds a plain pointer to the medium,
    // so media is built before the reader and destroyed after it. The watch comes last, so its
    // thread is joined while the reader it refers to still exists.
    MediumRig media;
    UniRef<TestHandler> handler;
    UniRef<PacketsQRTP> queue;
    UniRef<VReader> reader;
    SwitchingListener listener;
    StopWatch watch;
};

UniRef<Capability> h263PlusAt(int payloadType) {
    UniRef<Capability> capability = capabilityOf(Capability::TYPE_H263, payloadType);
    dynamic_cast<CapabilityVideoH263&>(*capability).setH263Level(2);
    return capability;
}

// ---- H.261 and H.263 (RFC 2190): bytes split across packets -----------------------------

TEST(VideoDecoderReader, BytesSplitAcrossPacketsAreJoined) {
    using HeaderOf = Bytes (*)(int, int);
    // The first packet ends in 0xB7 (1011 0111) with 3 end bits, so its valid part is 1011 0, or
    // 0xB0. With 5 start bits the next packet's 0x1C (0001 1100) adds its low three bits, 100, and
    // the joined byte is 0xB4. With 0 start bits nothing completes the byte: 0xB0 comes out alone
    // and 0x1C follows whole.
    const struct {
        const char* name;
        int payloadType;
        HeaderOf header;
        int secondStartBits;
        std::vector<int> expected;
    } rows[] = {
        // High five bits from the first packet, low three from the second.
        {"H.261 end 3, start 5", kH261Type, h261Header, 5, {0xAA, 0xB4, 0x33}},
        // The withheld byte alone, masked to its five valid bits.
        {"H.261 end 3, start 0", kH261Type, h261Header, 0, {0xAA, 0xB0, 0x1C, 0x33}},
        {"H.263 end 3, start 5", kH263Type, h263ModeAHeader, 5, {0xAA, 0xB4, 0x33}},
        {"H.263 end 3, start 0", kH263Type, h263ModeAHeader, 0, {0xAA, 0xB0, 0x1C, 0x33}},
        {"H.263 mode B end 3, start 5", kH263Type, h263ModeBHeader, 5, {0xAA, 0xB4, 0x33}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReaderRig rig;
        rig.push(rtpPacket(row.payloadType, 1, join({row.header(0, 3), {0xAA, 0xB7}})));
        rig.push(rtpPacket(row.payloadType, 2,
                           join({row.header(row.secondStartBits, 0), {0x1C, 0x33}})));
        EXPECT_EQ(row.expected, rig.drain());
        EXPECT_EQ(row.payloadType == kH261Type ? VReader::CLASS_H261 : VReader::CLASS_H263,
                  rig.reader->getCodecClass());
    }
}

// An RFC 2190 stream whose packets keep starting aligned after mid-byte ends,
// all in mode A without start bits, is taken for RFC 2429 from the eleventh.
TEST(VideoDecoderReader, AlignedModeAPacketsAfterMidByteEndsAreTakenForRfc2429) {
    // The bytes are the same whichever packetization is settled on; only the verdict differs. In
    // the last row the sequence runs 1 to 4 and then 6 to 12, so the gap leaves at most seven
    // packets in an unbroken run and the verdict stays RFC 2190. A gapBefore of 0 matches no
    // packet, since i starts at 1.
    const struct {
        const char* name;
        int packets;
        int gapBefore;
        int packetization;
    } rows[] = {
        {"ten packets", 10, 0, VReader::PACKETIZATION_RFC2190},
        {"eleven packets", 11, 0, VReader::PACKETIZATION_RFC2429},
        {"eleven with a sequence gap", 11, 5, VReader::PACKETIZATION_RFC2190},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReaderRig rig;
        uint16_t sequence = 1;
        for (int i = 1; i <= row.packets; ++i) {
            if (i == row.gapBefore) ++sequence;
            rig.push(rtpPacket(kH263Type, sequence++, join({h263ModeAHeader(0, 3), {0x5A, 0xFF}})));
        }
        // Each packet's withheld byte comes before the next packet, masked.
        std::vector<int> expected;
        for (int i = 1; i <= row.packets; ++i) {
            // 0xFF with 3 end bits keeps its top five, 0xF8. It goes in front of the following
            // packet's 0x5A, so the last packet's own 0xFF doesn't appear in the output.
            if (i > 1) expected.push_back(0xF8);
            expected.push_back(0x5A);
        }
        EXPECT_EQ(expected, rig.drain());
        EXPECT_EQ(row.packetization, rig.reader->getPacketization());
    }
}

// ---- H.263 of RFC 2429 and the guess for an unknown payload type ---------------------------

TEST(VideoDecoderReader, Rfc2429PictureStartsGetTheirZeroBytes) {
    // The two-byte header holds P (0x04), V (0x02), a six-bit picture header length and three more
    // bits. In the second row 0x06 0x18 sets P and V with length 3, so 0x55 and 01 02 03 go as
    // well. P says that the two zero bytes of a picture start code were left out in transit and
    // must be put back.
    const struct {
        const char* name;
        Bytes payload;
        std::vector<int> expected;
    } rows[] = {
        {"P set", {0x04, 0x00, 0x80, 0x02, 0x1C}, {0x00, 0x00, 0x80, 0x02, 0x1C}},
        // V and a 3-byte picture header are cut off with the 2-byte header.
        {"P with VRC and picture header",
         {0x06, 0x18, 0x55, 0x01, 0x02, 0x03, 0x80, 0x02, 0x1C},
         {0x00, 0x00, 0x80, 0x02, 0x1C}},
        {"P clear", {0x00, 0x00, 0x80, 0x02, 0x1C}, {0x80, 0x02, 0x1C}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReaderRig rig({h263PlusAt(kDynamicType)}, kDynamicType);
        rig.push(rtpPacket(kDynamicType, 1, row.payload));
        EXPECT_EQ(row.expected, rig.drain());
        EXPECT_EQ(VReader::PACKETIZATION_RFC2429, rig.reader->getPacketization());
    }
}

// The rig has neither a capability nor a received type, so the payload is all the reader can go
// by. The bytes looked at for the guess must still come out: the H.264 row expects its 0x67 behind
// the start code.
TEST(VideoDecoderReader, AnUnknownPayloadTypeIsGuessedFromItsFirstByte) {
    const struct {
        const char* name;
        Bytes payload;
        int guessed;
        std::vector<int> output;
    } rows[] = {
        {"0x67: H.264",
         {0x67, 0x42, 0x00, 0x1E},
         VReader::CLASS_H264,
         outputOf({kStartCode, {0x67, 0x42, 0x00, 0x1E}})},
        {"below 8: H.263 of RFC 2429",
         {0x04, 0x00, 0x80, 0x02},
         VReader::CLASS_H263,
         {0x00, 0x00, 0x80, 0x02}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log("VideoDecoder", UniLogger::LEVEL_INFO);
        ReaderRig rig({}, -1, true);
        rig.push(rtpPacket(kDynamicType, 1, row.payload));
        // Told "no class" at the decision, then the guess: each a switch,
        // and every byte after them.
        std::vector<int> expected = {VReader::CODE_SWITCHED, VReader::CODE_SWITCHED};
        expected.insert(expected.end(), row.output.begin(), row.output.end());
        EXPECT_EQ(expected, rig.drain());
        EXPECT_EQ((std::vector<int>{VReader::CLASS_NONE, row.guessed}), rig.listener.told);
        EXPECT_EQ(row.guessed, rig.reader->getCodecClass());
        EXPECT_EQ(1,
                  log.count("Cannot find capability for payload type 96", UniLogger::LEVEL_ERROR));
        EXPECT_EQ(1,
                  log.count(std::string("Heuristics assuming ") + Capability::typeName(row.guessed),
                            UniLogger::LEVEL_WARN));
    }
}

// ---- codec switches -------------------------------------------------------------------------

TEST(VideoDecoderReader, APayloadTypeChangeHoldsTheNewBytesUntilTheDecoderSwitched) {
    // Only type 96 is mapped here; type 31 needs no capability. The two packets therefore force
    // two switches, one to H.261 from nothing and one in the middle of the stream.
    ReaderRig rig({capabilityOf(Capability::TYPE_H264, kDynamicType)}, kDynamicType, true);
    rig.push(rtpPacket(kH261Type, 1, join({h261Header(0, 0), {0x11, 0x22}})));
    rig.push(rtpPacket(kDynamicType, 2, {0x65, 0x88, 0x99}));
    uint8_t block[64] = {};

    // The first packet decides H.261.
    EXPECT_EQ(VReader::CODE_SWITCHED, rig.reader->readBytes(block, sizeof block));
    EXPECT_EQ(VReader::CODE_SWITCHED, rig.reader->readByte());
    rig.reader->setSwitched(false);
    // The read asks for 64 bytes but ends after 2, because bytes of two codecs must not share a
    // block: the old decoder would be given data of the new one.
    ASSERT_EQ(2, rig.reader->readBytes(block, sizeof block));
    EXPECT_EQ(0x11, block[0]);
    EXPECT_EQ(0x22, block[1]);
    // The next packet's type is H.264: the marker, for as long as the flag stays.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(VReader::CODE_SWITCHED, rig.reader->readBytes(block, sizeof block)) << i;
    // The H.264 packet is still queued although the marker was returned three times, so asking
    // again doesn't use up the packet that caused the switch.
    EXPECT_EQ(1, rig.queue->getCount());
    rig.reader->setSwitched(false);
    rig.reader->clearPending();
    ASSERT_EQ(7, rig.reader->readBytes(block, sizeof block));
    EXPECT_EQ((Bytes{0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x99}), Bytes(block, block + 7));
    EXPECT_EQ((std::vector<int>{VReader::CLASS_H261, VReader::CLASS_H264}), rig.listener.told);
}

// ---- H.264 --------------------------------------------------------------------------------

TEST(VideoDecoderReader, FuAFragmentsComeBackAsOneUnitBehindAStartCode) {
    Bytes unit(3000);
    // The factor 7 is odd, so the values repeat only after 256 bytes and a lost, doubled or
    // swapped fragment shows in the comparison. The first byte is then set to a key picture's
    // header, which FU-A doesn't send as such: the reader has to rebuild it from the two fragment
    // header bytes.
    for (size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<uint8_t>(i * 7 + 3);
    unit[0] = 0x65;
    Bytes whole = rtpPacket(kDynamicType, 10, unit, {.marker = true});
    H264RtpDepacketizer packetizer;
    FifoPacketsQ fragments(16, 1 << 16, false);
    // Two fragments of at most 1100 bytes can't hold 3000, so there have to be three: a first, a
    // middle and a last one.
    ASSERT_EQ(3, packetizer.fragmentFuA(fragments, whole.data(), static_cast<int>(whole.size()),
                                        nullptr, 1100));

    ReaderRig rig({capabilityOf(Capability::TYPE_H264, kDynamicType)}, kDynamicType);
    Bytes fragment(1100);
    for (int n; (n = fragments.pop(fragment.data(), static_cast<int>(fragment.size()))) > 0;) {
        rig.push(Bytes(fragment.begin(), fragment.begin() + n));
    }
    // The frame's last packet (the marker bit) is followed by trailing zeros,
    // which end its unit for a byte-stream parser at once.
    const Bytes frameEnd(VReader::kFrameEndZeros, 0x00);
    EXPECT_EQ(outputOf({kStartCode, unit, frameEnd}), rig.drain());
}

TEST(VideoDecoderReader, AStapAGivesEachOfItsUnitsBehindAStartCode) {
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0x21};
    // Inside a STAP-A each unit follows its length in two bytes, high byte first. The high byte is
    // fixed at 0 here, so a unit may have at most 255 bytes.
    auto sized = [](const Bytes& u) { return join({{0x00, static_cast<uint8_t>(u.size())}, u}); };
    ReaderRig rig({capabilityOf(Capability::TYPE_H264, kDynamicType)}, kDynamicType);
    rig.push(rtpPacket(kDynamicType, 1, join({{0x78}, sized(sps), sized(pps), sized(idr)})));
    EXPECT_EQ(outputOf({kStartCode, sps, kStartCode, pps, kStartCode, idr}), rig.drain());
}

TEST(VideoDecoderReader, ResetH264DropsTheUnitBeingRebuiltAndClearQueueEmptiesTheQueue) {
    Bytes unit(2500, 0x5C);
    unit[0] = 0x65;
    Bytes whole = rtpPacket(kDynamicType, 10, unit, {.marker = true});
    H264RtpDepacketizer packetizer;
    FifoPacketsQ fragments(16, 1 << 16, false);
    ASSERT_EQ(3, packetizer.fragmentFuA(fragments, whole.data(), static_cast<int>(whole.size()),
                                        nullptr, 1000));
    std::vector<Bytes> pieces;
    Bytes fragment(1000);
    for (int n; (n = fragments.pop(fragment.data(), static_cast<int>(fragment.size()))) > 0;) {
        pieces.emplace_back(fragment.begin(), fragment.begin() + n);
    }
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset after the first fragment" : "no reset");
        ReaderRig rig({capabilityOf(Capability::TYPE_H264, kDynamicType)}, kDynamicType);
        rig.push(pieces[0]);
        // A complete unit gives drain() something to return while the first fragment is held
        // inside the reader. Numbers 9 and 13 leave 10 to 12 for the three fragments, so the
        // sequence has no gap of the test's making.
        rig.push(rtpPacket(kDynamicType, 9, {0x06, 0x01}));
        EXPECT_EQ(outputOf({kStartCode, {0x06, 0x01}}), rig.drain());
        // After the reset the remaining two fragments have no beginning. They must vanish without
        // output, and the whole unit behind them must still come through.
        if (reset) rig.reader->resetH264();
        rig.push(pieces[1]);
        rig.push(pieces[2]);
        rig.push(rtpPacket(kDynamicType, 13, {0x41, 0x02}));
        const std::vector<int> rest = rig.drain();
        const Bytes frameEnd(VReader::kFrameEndZeros, 0x00);
        EXPECT_EQ(reset ? outputOf({kStartCode, {0x41, 0x02}})
                        : outputOf({kStartCode, unit, frameEnd, kStartCode, {0x41, 0x02}}),
                  rest);
    }
    ReaderRig rig;
    rig.push(rtpPacket(kH261Type, 1, join({h261Header(0, 0), {0x11}})));
    rig.push(rtpPacket(kH261Type, 2, join({h261Header(0, 0), {0x22}})));
    rig.reader->clearQueue();
    EXPECT_EQ(0, rig.queue->getCount());
}

// ---- what the RTP header carries besides the payload ------------------------------------

TEST(VideoDecoderReader, CsrcsExtensionAndPaddingAreNotPayload) {
    // The full shape puts 8 bytes of CSRCs and 8 of extension (a 4-byte head and one word) behind
    // the fixed 12, so the payload starts at byte 28 and ends 3 before the packet does.
    const RtpShape full = {.csrcs = 2, .extension = true, .extensionWords = 1, .padding = 3};
    const RtpShape csrcsOnly = {.csrcs = 2};
    const RtpShape paddingOnly = {.padding = 4};
    const struct {
        const char* name;
        int payloadType;
        std::vector<Bytes> packets;
        std::vector<int> expected;
    } rows[] = {
        {"H.264 with CSRCs, extension and padding",
         kDynamicType,
         {rtpPacket(kDynamicType, 1, {0x65, 0x11, 0x22}, full)},
         outputOf({kStartCode, {0x65, 0x11, 0x22}})},
        {"H.264 with CSRCs",
         kDynamicType,
         {rtpPacket(kDynamicType, 1, {0x41, 0x9A}, csrcsOnly)},
         outputOf({kStartCode, {0x41, 0x9A}})},
        // The byte withheld for its end bits is the payload's last, not padding.
        {"H.261 split byte before padding",
         kH261Type,
         {rtpPacket(kH261Type, 1, join({h261Header(0, 3), {0xAA, 0xB7}}), paddingOnly),
          rtpPacket(kH261Type, 2, join({h261Header(5, 0), {0x1C}}), full)},
         {0xAA, 0xB4}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReaderRig rig({capabilityOf(Capability::TYPE_H264, kDynamicType)}, kDynamicType);
        for (const Bytes& packet : row.packets) rig.push(packet);
        EXPECT_EQ(row.expected, rig.drain());
    }
}

TEST(VideoDecoderReader, MalformedPacketsAreDroppedAndTheStreamGoesOn) {
    LogCapture log("VideoDecoder", UniLogger::LEVEL_WARN);
    ReaderRig rig({capabilityOf(Capability::TYPE_H264, kDynamicType)}, kDynamicType);
    // A padding count beyond the payload; an extension longer than the packet.
    Bytes overPadded = rtpPacket(kDynamicType, 1, {0x65, 0x01});
    // 0x20 is the padding bit, and the last byte then counts the padding: 40 bytes in a packet
    // with 2 of payload.
    overPadded[0] |= 0x20;
    overPadded.back() = 40;
    Bytes overExtended =
        rtpPacket(kDynamicType, 2, {0x65, 0x02}, {.extension = true, .extensionWords = 0});
    // Without CSRCs the extension head is at bytes 12 to 15 and its last two bytes give the length
    // in words. 9 words would be 36 bytes, but only the two payload bytes follow.
    overExtended[15] = 9;
    rig.push(overPadded);
    rig.push(overExtended);
    rig.push(rtpPacket(kDynamicType, 3, {0x65, 0x03}));
    EXPECT_EQ(outputOf({kStartCode, {0x65, 0x03}}), rig.drain());
    // Logged the first time and every 100th.
    EXPECT_EQ(1, log.count("Dropping a received video packet"));
    EXPECT_EQ(1, log.count("(1 times, logged every 100)"));
}

// ---- VP8 ----------------------------------------------------------------------------------

TEST(VideoDecoderReader, Vp8LosesItsDescriptorAndMarksFrameStarts) {
    constexpr int kVp8Type = 100;
    const std::vector<int> frameHead = {
        VReader::CODE_VP8_FRAME, 255, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes frame = {0x9D, 0x01, 0x2A};
    // A frame starts only where S (0x10) is set and the partition number in the low bits is 0, so
    // 0x11 doesn't count. X (0x80) adds a byte that says which fields follow. In 0x90 0x80 0x81
    // 0x23 that is a picture id, two bytes long because 0x81 has its top bit set: four bytes to
    // cut off. In 0x90 0xF0 0x12 0x05 0x20 the id is one byte and two more fields follow: five
    // bytes.
    const struct {
        const char* name;
        Bytes descriptor;
        bool starts;
    } rows[] = {
        {"S, partition 0", {0x10}, true},
        {"S, partition 1", {0x11}, false},
        {"X with a 15-bit picture id", {0x90, 0x80, 0x81, 0x23}, true},
        {"X with picture id, TL0PICIDX and TID", {0x90, 0xF0, 0x12, 0x05, 0x20}, true},
        {"X with TL0PICIDX and TID, no start", {0x80, 0x60, 0x05, 0x20}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReaderRig rig({capabilityOf(Capability::TYPE_VP8, kVp8Type)}, kVp8Type);
        rig.push(rtpPacket(kVp8Type, 1, join({row.descriptor, frame})));
        std::vector<int> expected = row.starts ? frameHead : std::vector<int>{};
        expected.insert(expected.end(), frame.begin(), frame.end());
        EXPECT_EQ(expected, rig.drain());
        EXPECT_EQ(VReader::CLASS_VP8, rig.reader->getCodecClass());
    }
}

// ---- stopping -----------------------------------------------------------------------------

TEST(VideoDecoderReader, StopEndsTheWaitOnAnEmptyQueue) {
    ReaderRig rig;
    // No packet is pushed, so readByte() has no byte to return and 1 can only mean that it hasn't
    // returned yet.
    std::atomic<int> result{1};
    std::thread decoder([&] { result.store(rig.reader->readByte()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1, result.load()) << "returned without a packet";
    const auto stopped = std::chrono::steady_clock::now();
    rig.reader->setStop(true);
    decoder.join();
    // The limit of one second is far below the watch's ten, so a pass shows that setStop() itself
    // woke the reader.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_EQ(VReader::CODE_STOPPED, result.load());
    uint8_t block[8];
    EXPECT_EQ(VReader::CODE_STOPPED, rig.reader->readBytes(block, sizeof block));
}

// ---- a real stream --------------------------------------------------------------------------

// libx264's stream as RTP packets, with its parameter sets alone or
// aggregated in one STAP-A.
std::vector<Bytes> packetsOf(const std::string& stream, bool aggregateSets) {
    uint16_t sequence = 1;
    return video_rtp_test::h264RtpPackets(video_test::splitAnnexB(stream), aggregateSets,
                                          kDynamicType, sequence);
}

// The packets read back through the queue and decoded by our FFmpeg decoder:
// every picture equals FFmpeg's own decode of the stream.
TEST(VideoDecoderReader, APacketizedH264StreamDecodesToTheSamePictures) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kFrames = 12;
    ScratchFolder folder;
    const std::string path = folder / "s.h264";
    // A key picture every 6 frames makes two in 12, each with its parameter sets in front, hence
    // the two STAP-A packets expected below. Baseline has no B pictures, so pictures come out in
    // the order of the reference file.
    const std::string stream =
        video_test::makeH264(path, kWidth, kHeight, kFrames, "-profile:v baseline -g 6");
    ASSERT_FALSE(stream.empty());
    const std::string reference = video_test::referenceYuv(path, folder / "ref.yuv");
    const size_t frameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    ASSERT_EQ(frameSize * kFrames, reference.size());

    for (const bool aggregateSets : {false, true}) {
        SCOPED_TRACE(aggregateSets ? "parameter sets in a STAP-A" : "parameter sets alone");
        const std::vector<Bytes> packets = packetsOf(stream, aggregateSets);
        int kinds[32] = {};
        // These packets have no CSRCs or extension, so byte 12 is the first of the payload and its
        // low five bits are the unit type.
        for (const Bytes& packet : packets) ++kinds[packet[12] & 0x1F];
        EXPECT_GE(kinds[H264RtpDepacketizer::kNalTypeFuA], 2);
        EXPECT_EQ(aggregateSets ? 2 : 0, kinds[H264RtpDepacketizer::kNalTypeStapA]);

        ReaderRig rig({capabilityOf(Capability::TYPE_H264, kDynamicType)}, kDynamicType);
        for (const Bytes& packet : packets) rig.push(packet);
        UniRef<DecoderAVH264> decoder =
            UniRef<DecoderAVH264>::adopt(new DecoderAVH264(rig.reader.get(), 0));
        Bytes picture(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, 3840, 2176)));
        int decoded = 0;
        // A call may return without a picture, so the calls are limited, and a reader stopped by
        // the watch ends the loop too. Either way the count after the loop reports what is
        // missing.
        for (int call = 0; call < 200 && decoded < kFrames; ++call) {
            const int r = decoder->getFrame(picture.data(), PIXEL_FORMAT_I420);
            if (r == NF_SUCCESS) {
                ASSERT_EQ(kWidth, decoder->getWidth());
                ASSERT_EQ(kHeight, decoder->getHeight());
                EXPECT_EQ(0, std::memcmp(picture.data(), reference.data() + frameSize * decoded,
                                         frameSize))
                    << "picture " << decoded;
                ++decoded;
            } else if (rig.reader->isStopped()) {
                break;
            }
        }
        EXPECT_EQ(kFrames, decoded);
    }
}

}  // namespace
