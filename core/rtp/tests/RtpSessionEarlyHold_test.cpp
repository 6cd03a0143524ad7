// RTP that reaches a session requiring protection before its receiving key
// is installed: held (bounded in number and age) and delivered through the
// normal intake, authentication included, once the key comes; given up and
// counted otherwise.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/detail/RtpEarlyHold.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"
#include "support/SrtpTestKeys.h"

namespace early_hold {

using Wire = std::vector<unsigned char>;
using Intake = RtpSession::Intake;

constexpr uint32_t kSsrc = 0x5eed;

// SRTP packets first..first+count-1 of one stream as a sender keyed with
// seed puts them on the wire.
std::vector<Wire> protectedPackets(int first, int count, unsigned char seed = 1) {
    RtpStats stats;
    SrtpProcessor sender(nullptr, &stats);
    SrtpProfileInfo info;
    EXPECT_TRUE(sender.setEncryptContext(rtp_test::makeSrtpContext(true, seed, &info), &info));
    std::vector<Wire> wire;
    for (int sn = first; sn < first + count; ++sn) {
        Wire bytes = rtp_test::makeRtp(static_cast<uint16_t>(sn), sn * 160u, kSsrc);
        int length = static_cast<int>(bytes.size());
        bytes.resize(bytes.size() + 16);
        EXPECT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                  sender.protectRtp(bytes.data(), &length, static_cast<int>(bytes.size())));
        bytes.resize(static_cast<size_t>(length));
        wire.push_back(std::move(bytes));
    }
    return wire;
}

Intake feed(LoopbackRtpSession* session, const Wire& packet) {
    return session->onRtpDatagram(packet.data(), static_cast<int>(packet.size()), session->nowMs());
}

bool installReceiveKey(RtpSession* session, unsigned char seed = 1) {
    SrtpProfileInfo info;
    return session->setKeyDecrypt(rtp_test::makeSrtpContext(false, seed, &info), &info, true);
}

std::vector<int> delivered(const FakeRtpSessionListener& listener) {
    std::vector<int> numbers;
    for (const auto& rtp : listener.rtp()) numbers.push_back(rtp.sequenceNumber);
    return numbers;
}

std::vector<int> range(int first, int last) {
    std::vector<int> numbers;
    for (int sn = first; sn <= last; ++sn) numbers.push_back(sn);
    return numbers;
}

TEST(RtpSessionEarlyHold, PacketsBeforeTheKeyAreDeliveredOnceInOrderWhenItComes) {
    const std::vector<Wire> wire = protectedPackets(1, 7);
    SessionPair pair;
    RtpSession* b = pair.b;
    b->setSrtpOn(true);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Intake::HELD, feed(pair.b, wire[i]));
    pair.run(5);
    EXPECT_TRUE(pair.listenerB.rtp().empty());
    EXPECT_EQ(5, b->getEarlyHeldCount());
    RtpStats stats = b->getCurrentStats();
    EXPECT_EQ(5, stats.rxUdpPacketsCount);
    EXPECT_EQ(0, stats.rxSrtpDroppedUnsecureCount);
    EXPECT_EQ(0, stats.rxSrtpDecryptedCount);

    ASSERT_TRUE(installReceiveKey(b));
    EXPECT_EQ(0, b->getEarlyHeldCount());
    for (int i = 5; i < 7; ++i) EXPECT_EQ(Intake::QUEUED, feed(pair.b, wire[i]));
    pair.run(5);
    EXPECT_EQ(range(1, 7), delivered(pair.listenerB));
    const auto rtp = pair.listenerB.rtp();
    ASSERT_EQ(7u, rtp.size());
    EXPECT_EQ(std::vector<unsigned char>(160, 1), rtp[0].payload);
    stats = b->getCurrentStats();
    // Each counted once as received, each decrypted once, none dropped.
    EXPECT_EQ(7, stats.rxUdpPacketsCount);
    EXPECT_EQ(7, stats.rxSrtpDecryptedCount);
    EXPECT_EQ(7, stats.rxRtpPacketsCount);
    EXPECT_EQ(0, stats.rxSrtpDroppedUnsecureCount);
    EXPECT_EQ(0, stats.rxSrtpDecryptErrors);
}

// The hold keeps at most kMaxPackets (fewer where the receive queues take
// fewer at once: audio), none older than kMaxAgeMs; the oldest go first and
// each one given up counts as unprotected media dropped.
// While the held packets are handed on, the hold still counts them: an
// arrival on the receive thread that saw a count of 0 would pass the hold
// without its lock and overtake the ones still being handed on (a key
// installed while media flows once lost the first five packets so).
TEST(RtpSessionEarlyHold, TheCountStaysUntilEveryHeldPacketIsHandedOn) {
    RtpEarlyHold hold(RtpEarlyHold::kMaxPackets);
    const unsigned char payload[4] = {1, 2, 3, 4};
    std::lock_guard<UniMutex> guard(hold.mutex());
    for (uint16_t sn = 1; sn <= 3; ++sn) {
        RtpHeader header;
        header.sequenceNumber = sn;
        hold.add(header, payload, 4, 0, [](const RtpEarlyHold::Packet&) { FAIL(); });
    }
    std::vector<int> countsSeen;
    std::vector<int> order;
    hold.drain([&](const RtpEarlyHold::Packet& packet) {
        countsSeen.push_back(hold.count());
        order.push_back(packet.header.sequenceNumber);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(countsSeen, (std::vector<int>{3, 3, 3}));
    EXPECT_EQ(hold.count(), 0);
}

TEST(RtpSessionEarlyHold, BoundAndAgeLimit) {
    constexpr int kMax = RtpEarlyHold::kMaxPackets;
    constexpr uint32_t kAge = RtpEarlyHold::kMaxAgeMs;
    {
        SessionPair audio;
        EXPECT_EQ(audio.b->getReceiveInputLimit(), audio.b->getEarlyHoldCapacity());
        EXPECT_LT(audio.b->getEarlyHoldCapacity(), kMax);
    }
    const int audioMax = SessionPair().b->getEarlyHoldCapacity();
    struct Case {
        const char* name;
        const char* logId;
        int early;          // packets fed before the key, at one time
        uint32_t waitMs;    // then the clock moves on
        int late;           // then packets fed before the key, after the wait
        int heldBeforeKey;  // what the hold has when the key comes
        int dropped;        // counted as unprotected media dropped
    };
    const Case cases[] = {
        {"full: the oldest go", "VIDEO", kMax + 6, 0, 0, kMax, 6},
        {"exactly full", "VIDEO", kMax, 0, 0, kMax, 0},
        {"audio: full at its pool's share", "AUDIO", audioMax + 3, 0, 0, audioMax, 3},
        {"as old as allowed", "VIDEO", 10, kAge, 0, 10, 0},
        {"too old when the key comes", "VIDEO", 10, kAge + 1, 0, 10, 10},
        {"too old when the next one comes", "VIDEO", 10, kAge + 1, 3, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int total = c.early + c.late;
        const std::vector<Wire> wire = protectedPackets(1, total);
        SessionPair pair(c.logId, c.logId);
        RtpSession* b = pair.b;
        b->setSrtpOn(true);
        for (int i = 0; i < c.early; ++i) EXPECT_EQ(Intake::HELD, feed(pair.b, wire[i]));
        pair.b->advance(c.waitMs);
        for (int i = c.early; i < total; ++i) EXPECT_EQ(Intake::HELD, feed(pair.b, wire[i]));
        EXPECT_EQ(c.heldBeforeKey, b->getEarlyHeldCount());
        ASSERT_TRUE(installReceiveKey(b));
        EXPECT_EQ(0, b->getEarlyHeldCount());
        pair.run(50);
        const std::vector<int> expected = range(c.dropped + 1, total);
        EXPECT_EQ(expected, delivered(pair.listenerB));
        const RtpStats stats = b->getCurrentStats();
        EXPECT_EQ(c.dropped, stats.rxSrtpDroppedUnsecureCount);
        EXPECT_EQ(static_cast<int>(expected.size()), stats.rxSrtpDecryptedCount);
        EXPECT_EQ(total, stats.rxUdpPacketsCount);
        EXPECT_EQ(0, stats.rxRtpDroppedQueueFullCount);
    }
}

// Held packets meet the key's check like any other: a changed byte or
// another key is refused, the rest delivered.
TEST(RtpSessionEarlyHold, HeldPacketsThatFailAuthenticationAreRefused) {
    std::vector<Wire> wire = protectedPackets(1, 4);
    const std::vector<Wire> otherKey = protectedPackets(3, 1, 7);
    wire[1][20] ^= 0x01;    // SN 2: payload changed on the way
    wire[2] = otherKey[0];  // SN 3: under a key not ours
    SessionPair pair;
    RtpSession* b = pair.b;
    b->setSrtpOn(true);
    for (const Wire& packet : wire) EXPECT_EQ(Intake::HELD, feed(pair.b, packet));
    ASSERT_TRUE(installReceiveKey(b));
    // The gap they leave is waited for before SN 4 goes on.
    pair.run(500);
    EXPECT_EQ((std::vector<int>{1, 4}), delivered(pair.listenerB));
    const RtpStats stats = b->getCurrentStats();
    EXPECT_EQ(2, stats.rxSrtpDecryptedCount);
    EXPECT_EQ(2, stats.rxSrtpDecryptErrors);
    EXPECT_EQ(0, stats.rxSrtpDroppedUnsecureCount);
    // Replaying a delivered one after the key is still a replay.
    EXPECT_EQ(Intake::AUTH_FAILED, feed(pair.b, wire[0]));
}

// Without a key to come, what is held is given up and counted: when the
// session closes, when protection is switched off (the packets were never
// checked), when the key is reset.
TEST(RtpSessionEarlyHold, HeldPacketsAreGivenUpWithoutAKey) {
    enum class End { CLOSE, PROTECTION_OFF, KEY_RESET };
    for (End end : {End::CLOSE, End::PROTECTION_OFF, End::KEY_RESET}) {
        SCOPED_TRACE(static_cast<int>(end));
        const std::vector<Wire> wire = protectedPackets(1, 5);
        SessionPair pair;
        RtpSession* b = pair.b;
        b->setSrtpOn(true);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Intake::HELD, feed(pair.b, wire[i]));
        if (end == End::CLOSE) b->close();
        if (end == End::PROTECTION_OFF) b->setSrtpOn(false);
        if (end == End::KEY_RESET) {
            EXPECT_TRUE(b->setKeyDecrypt(nullptr));
        }
        EXPECT_EQ(0, b->getEarlyHeldCount());
        EXPECT_EQ(4, b->getCurrentStats().rxSrtpDroppedUnsecureCount);
        if (end == End::CLOSE) {
            // A closed session holds nothing more.
            b->setSrtpOn(true);
            EXPECT_EQ(Intake::UNSECURE, feed(pair.b, wire[4]));
            EXPECT_EQ(5, b->getCurrentStats().rxSrtpDroppedUnsecureCount);
        }
        pair.run(5);
        EXPECT_TRUE(pair.listenerB.rtp().empty());
        EXPECT_EQ(0, b->getCurrentStats().rxSrtpDecryptedCount);
    }
}

TEST(RtpSessionEarlyHold, NothingIsHeldOnAPlainSession) {
    SessionPair pair;
    RtpSession* b = pair.b;
    const Wire clear = rtp_test::makeRtp(1, 160, kSsrc);
    EXPECT_EQ(Intake::QUEUED, feed(pair.b, clear));
    EXPECT_EQ(0, b->getEarlyHeldCount());
    pair.run(5);
    EXPECT_EQ(std::vector<int>{1}, delivered(pair.listenerB));
    EXPECT_EQ(0, b->getCurrentStats().rxSrtpDroppedUnsecureCount);
}

// On an endpoint's threads: the far side sends from the start, the key is
// installed from another thread while media flows. Every packet is delivered
// once, in order; none is dropped as unprotected.
TEST(RtpSessionEarlyHoldThreads, KeyInstalledWhileMediaFlows) {
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
    EndpointSessionPair pair(1, "VIDEO");
    LoopbackRtpSession* a = pair.a;
    LoopbackRtpSession* b = pair.b;
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    SrtpProfileInfo info;
    ASSERT_TRUE(a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    b->setSrtpOn(true);

    constexpr int kPackets = 120;
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int sn = 1; sn <= kPackets; ++sn) {
            auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(sn), sn * 160u, kSsrc);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            EXPECT_EQ(RtpSession::ERROR_NO_ERROR, rtp_test::sendRtpWaitingForRoom(a, rtp));
            sent.store(sn);
            UniThread::sleepMs(1);
        }
    });
    // The key comes while packets arrive: after some are held, well before
    // the hold fills.
    while (b->getEarlyHeldCount() < 5 && sent.load() < 40) UniThread::sleepMs(1);
    EXPECT_GT(b->getEarlyHeldCount(), 0);
    EXPECT_TRUE(installReceiveKey(b));
    sender.join();
    EXPECT_TRUE(listenerB.waitForRtp(kPackets, 10000));
    EXPECT_EQ(range(1, kPackets), delivered(listenerB));
    const RtpStats stats = b->getCurrentStats();
    EXPECT_EQ(0, stats.rxSrtpDroppedUnsecureCount);
    EXPECT_EQ(0, stats.rxSrtpDecryptErrors);
    EXPECT_EQ(kPackets, stats.rxSrtpDecryptedCount);
    EXPECT_EQ(0, b->getEarlyHeldCount());
}

}  // namespace early_hold

namespace early_hold {

// The sending side's twin: media queued before the sending key waits for
// it, and the key is installed from another thread while the sender goes
// on. Every packet arrives once, in order, protected; none is lost and no
// new picture is asked for.
TEST(RtpSessionEarlyHoldThreads, SendingKeyInstalledWhileMediaFlows) {
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
    EndpointSessionPair pair(2, "VIDEO");
    LoopbackRtpSession* a = pair.a;
    LoopbackRtpSession* b = pair.b;
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    a->setSrtpOn(true);
    ASSERT_TRUE(installReceiveKey(b));

    constexpr int kPackets = 120;
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int sn = 1; sn <= kPackets; ++sn) {
            auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(sn), sn * 160u, kSsrc);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            EXPECT_EQ(RtpSession::ERROR_NO_ERROR, rtp_test::sendRtpWaitingForRoom(a, rtp));
            sent.store(sn);
            UniThread::sleepMs(1);
        }
    });
    while (sent.load() < 10) UniThread::sleepMs(1);
    EXPECT_EQ(0, a->getRtpWrites());
    SrtpProfileInfo info;
    EXPECT_TRUE(a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    sender.join();
    EXPECT_TRUE(listenerB.waitForRtp(kPackets, 10000));
    EXPECT_EQ(range(1, kPackets), delivered(listenerB));
    EXPECT_EQ(kPackets, b->getCurrentStats().rxSrtpDecryptedCount);
    EXPECT_EQ(0, a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
    EXPECT_TRUE(listenerA.fastUpdates().empty());
}

}  // namespace early_hold
