// The H.261 front-end's held packet: the last byte of a packet that ends on a
// partial byte is taken from the next packet, and the last held packet leaves
// when the front-end stops.
#include <gtest/gtest.h>

#include <vector>

#include "base/object/UniRef.h"
#include "video/h261/EncoderH261QB.h"
#include "video/h261/VideoEncoderH261.h"
#include "video/tests/support/VideoSendFakes.h"

namespace {

using video_send_test::FakeOwner;

std::vector<uint8_t> h261FePacket(uint16_t seq, uint8_t sbitEbit, std::vector<uint8_t> payload) {
    std::vector<uint8_t> p = {0x80,
                              31,
                              static_cast<uint8_t>(seq >> 8),
                              static_cast<uint8_t>(seq),
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              sbitEbit,
                              0,
                              0,
                              0};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

TEST(VideoEncoderH261, HoldsOnePacketAndSendsItWithTheSharedByte) {
    FakeOwner owner;
    UniRef<VideoEncoderH261> fe = UniRef<VideoEncoderH261>::adopt(
        new VideoEncoderH261(&owner, nullptr, 320000, 352, 288, 30.0, nullptr));
    EXPECT_EQ(fe->getMaxMvSearchRange(), 31);
    EXPECT_DOUBLE_EQ(fe->applyFrameRate(15), 30.0);
    EXPECT_EQ(fe->h261()->frameSkip(), 2);
    int w = 0;
    fe->h261()->getSize(&w, nullptr);
    EXPECT_EQ(w, 352);

    // EBIT 4: the first packet's last byte is only half final.
    auto first = h261FePacket(0, 0x01 | (4 << 2), {0x11, 0x22, 0x30});
    auto second = h261FePacket(1, 0x01 | (4 << 5), {0x3C, 0x44});
    EXPECT_EQ(fe->sendRtpPacket(first.data(), static_cast<int>(first.size())), 0);
    EXPECT_EQ(owner.packetCount(), 0u);  // held
    EXPECT_EQ(fe->sendRtpPacket(second.data(), static_cast<int>(second.size())), 0);
    auto sent = owner.takePackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), first.size());
    EXPECT_EQ(sent[0].bytes.back(), 0x3C);  // from the second packet
    EXPECT_EQ(sent[0].bytes[17], 0x22);

    // Too large to hold: refused, the encoder stops on it.
    std::vector<uint8_t> big(VideoEncoderH261::kHeldCapacity + 1, 0);
    EXPECT_EQ(fe->onEncodedPacket(big.data(), static_cast<int>(big.size())), -1);

    // Stopping sends the packet still held.
    EXPECT_EQ(fe->heldLength(), static_cast<int>(second.size()));
    fe->stopThread();
    sent = owner.takePackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), second.size());
    EXPECT_EQ(fe->heldLength(), 0);
    fe->stop();
}

}  // namespace
