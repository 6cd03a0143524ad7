#include "rtp/queue/PacketsQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/container/BuffersAllocator.h"
#include "base/stream/Packet.h"
#include "rtp/queue/PacketWrapper.h"
#include "rtp/queue/PacketsQRX.h"
#include "rtp/queue/PacketsQTX.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr int kChunkSize = 1792;
constexpr int kVideoChunks = 500;
constexpr int kAudioChunks = 40;
constexpr const char* kSessionLogger = "libquenbitrtp.RtpSession";

// What a session owns for its queues: the pool and one wrapper ring per direction.
struct SessionStore {
    explicit SessionStore(int chunks) : allocator(chunks, kChunkSize, nullptr) {}

    BuffersAllocator allocator;
    std::unique_ptr<PacketWrapperRX[]> rxRing{new PacketWrapperRX[PacketsQ::kWrapperRingSize]};
    std::unique_ptr<PacketWrapperTX[]> txRing{new PacketWrapperTX[PacketsQ::kWrapperRingSize]};
};

// A packet outside the pool, described by a wrapper on the stack.
struct SourcePacket {
    explicit SourcePacket(int length, uint8_t fill = 0x5A)
        : bytes(static_cast<size_t>(length), fill) {
        wrapper.buffer_ = bytes.data();
        wrapper.length_ = length;
        wrapper.capacity_ = length;
        wrapper.type_ = Packet::TYPE_RTP;
    }
    std::vector<unsigned char> bytes;
    PacketWrapperRX wrapper;
};

class PacketsQTest : public ::testing::Test {
protected:
    LogCapture log_{kSessionLogger, UniLogger::LEVEL_DEBUG};
};

TEST(PacketsQKind, NamesAndDescriptions) {
    EXPECT_STREQ(PacketsQ::kindName(0), "PacketsQRX");
    EXPECT_STREQ(PacketsQ::kindName(1), "PacketsQTX");
    EXPECT_STREQ(PacketsQ::kindName(2), "PacketsQ??");
    EXPECT_STREQ(PacketsQ::kindName(-1), "PacketsQ??");

    SessionStore store(kAudioChunks);
    PacketsQRX rx(nullptr, &store.allocator, store.rxRing.get());
    PacketsQTX tx(nullptr, &store.allocator, store.txRing.get());
    SourcePacket packet(20);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rx.add(packet.wrapper));
    EXPECT_STREQ(rx.describe().c_str(), "PacketsQRX[3]");
    EXPECT_STREQ(tx.describe().c_str(), "PacketsQTX[0]");
    EXPECT_EQ(rx.kind(), 0);
    EXPECT_EQ(tx.kind(), 1);
}

TEST_F(PacketsQTest, AddStoresACopyOfBytesAndFields) {
    SessionStore store(kAudioChunks);
    PacketsQRX queue(log_.logger(), &store.allocator, store.rxRing.get());
    SourcePacket packet(100, 0x11);
    packet.wrapper.queuedAt_ = 77;
    packet.wrapper.done_ = true;
    packet.wrapper.ssrc_ = 0xCAFE;
    packet.wrapper.rtpExtSeqNum_ = 65537;
    ASSERT_TRUE(queue.add(packet.wrapper));
    std::memset(packet.bytes.data(), 0x22, packet.bytes.size());

    auto* entry = static_cast<PacketWrapperRX*>(queue.getAt(0));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(queue.ownsWrapper(entry));
    EXPECT_EQ(entry->getClaimCount(), 1u);
    EXPECT_NE(entry->buffer_, packet.bytes.data());
    EXPECT_EQ(entry->length_, 100);
    EXPECT_EQ(entry->capacity_, kChunkSize);
    EXPECT_EQ(entry->type_, Packet::TYPE_RTP);
    EXPECT_EQ(entry->queuedAt_, 77);
    EXPECT_TRUE(entry->done_);
    EXPECT_EQ(entry->ssrc_, 0xCAFEu);
    EXPECT_EQ(entry->rtpExtSeqNum_, 65537u);
    EXPECT_EQ(std::vector<unsigned char>(entry->buffer_, entry->buffer_ + 100),
              std::vector<unsigned char>(100, 0x11));
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks - 1);
}

TEST_F(PacketsQTest, FiveHundredthEntryIsTheLast) {
    SessionStore store(600);
    PacketsQRX queue(log_.logger(), &store.allocator, store.rxRing.get());
    SourcePacket packet(12);
    for (int i = 0; i < PacketsQ::kMaxEntries; ++i) ASSERT_TRUE(queue.add(packet.wrapper)) << i;
    EXPECT_FALSE(queue.add(packet.wrapper));
    EXPECT_EQ(queue.getCount(), 500);
    EXPECT_EQ(
        log_.count("PacketsQRX[500]: Cannot add packet. Queue saturation.", UniLogger::LEVEL_ERROR),
        1);
    EXPECT_EQ(store.allocator.getFreeCount(), 100);  // the refused packet took no chunk
}

TEST_F(PacketsQTest, ExhaustedPoolIsLoggedOncePerHundredFailures) {
    SessionStore store(kAudioChunks);
    {
        PacketsQRX queue(log_.logger(), &store.allocator, store.rxRing.get());
        SourcePacket packet(160);
        for (int i = 0; i < kAudioChunks; ++i) ASSERT_TRUE(queue.add(packet.wrapper));
        EXPECT_FALSE(queue.add(packet.wrapper));
        EXPECT_EQ(log_.count("PacketsQRX[40]: ", UniLogger::LEVEL_ERROR), 1);
        EXPECT_EQ(log_.count("Cannot allocate packet. Out of buffers (tot=1)."), 1);
        for (int i = 0; i < 99; ++i) EXPECT_FALSE(queue.add(packet.wrapper));
        EXPECT_EQ(log_.count("Out of buffers"), 1);
        EXPECT_FALSE(queue.add(packet.wrapper));
        EXPECT_EQ(log_.count("Cannot allocate packet. Out of buffers (tot=101)."), 1);
        EXPECT_EQ(queue.getOutOfBuffersCount(), 101);
        // A wrapper was never taken for a refused packet.
        int claimed = 0;
        for (int i = 0; i < PacketsQ::kWrapperRingSize; ++i)
            claimed += queue.ringAt(i)->getClaimCount();
        EXPECT_EQ(claimed, kAudioChunks);

        queue.remove(queue.getAt(0), 0);
        EXPECT_TRUE(queue.add(packet.wrapper));
        EXPECT_EQ(queue.getOutOfBuffersCount(), 0);
        EXPECT_FALSE(queue.add(packet.wrapper));
        EXPECT_EQ(log_.count("Destroying, Out of buffers count="), 0);
    }
    EXPECT_EQ(log_.count("Destroying, Out of buffers count=1."), 1);
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks);  // entries returned on destruction
}

struct LengthCase {
    int kind;
    int length;
    bool accepted;
    const char* logged;
};

class PacketsQLengthTest : public PacketsQTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PacketsQLengthTest, PacketLongerThanAChunkIsRefused) {
    const LengthCase& c = GetParam();
    SessionStore store(kAudioChunks);
    PacketsQRX rx(log_.logger(), &store.allocator, store.rxRing.get());
    PacketsQTX tx(log_.logger(), &store.allocator, store.txRing.get());
    SourcePacket packet(c.length);
    const bool accepted =
        c.kind == PacketsQ::KIND_RX ? rx.add(packet.wrapper) : tx.add(packet.wrapper, -1);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(rx.getCount() + tx.getCount(), c.accepted ? 1 : 0);
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks - (c.accepted ? 1 : 0));
    if (c.logged[0]) {
        EXPECT_EQ(log_.count(c.logged, UniLogger::LEVEL_ERROR), 1);
    } else {
        EXPECT_EQ(log_.total(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketsQLengthTest,
    ::testing::Values(
        // Transmission keeps 100 bytes of room behind the packet.
        LengthCase{PacketsQ::KIND_TX, 1692, true, ""},
        LengthCase{
            PacketsQ::KIND_TX, 1693, false,
            "PacketsQTX[0]: Cannot allocate packet. Length (1793) exceeds chunk size (1792)."},
        LengthCase{PacketsQ::KIND_RX, 1792, true, ""},
        LengthCase{
            PacketsQ::KIND_RX, 1793, false,
            "PacketsQRX[0]: Cannot allocate packet. Length (1793) exceeds chunk size (1792)."},
        LengthCase{PacketsQ::KIND_RX, 0, false, "Source holds no bytes"}));

TEST_F(PacketsQTest, TransmitAddInsertsAtAnIndex) {
    SessionStore store(kAudioChunks);
    PacketsQTX queue(log_.logger(), &store.allocator, store.txRing.get());
    const auto add = [&](uint8_t tag, int index) {
        SourcePacket packet(8, tag);
        return queue.add(packet.wrapper, index);
    };
    ASSERT_TRUE(add('A', -1));
    ASSERT_TRUE(add('B', -1));
    ASSERT_TRUE(add('C', 0));
    ASSERT_TRUE(add('D', 2));
    EXPECT_FALSE(add('X', 5));  // past the end
    ASSERT_TRUE(add('E', 4));   // at the end
    std::string order;
    for (int i = 0; i < queue.getCount(); ++i)
        order += static_cast<char>(queue.getAt(i)->buffer_[0]);
    EXPECT_EQ(order, "CADBE");
    EXPECT_EQ(queue.getAt(0)->capacity_, kChunkSize);
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks - 5);
}

TEST_F(PacketsQTest, RemoveFreesTheWrapperAndItsChunk) {
    SessionStore store(kAudioChunks);
    PacketsQRX queue(log_.logger(), &store.allocator, store.rxRing.get());
    for (uint8_t tag = 'a'; tag <= 'e'; ++tag) {
        SourcePacket packet(8, tag);
        ASSERT_TRUE(queue.add(packet.wrapper));
    }
    PacketWrapper* b = queue.getAt(1);
    PacketWrapper* d = queue.getAt(3);
    queue.remove(b, 1);        // by index
    queue.remove(d, -1);       // by wrapper
    queue.remove(nullptr, 0);  // the entry at an index
    PacketWrapper* e = queue.getAt(1);
    queue.remove(e, 0);  // an index that holds another wrapper: the wrapper goes
    ASSERT_EQ(queue.getCount(), 1);
    EXPECT_EQ(queue.getAt(0)->buffer_[0], 'c');
    for (PacketWrapper* freed : {b, d, e}) {
        EXPECT_EQ(freed->getClaimCount(), 0u);
        EXPECT_EQ(freed->buffer_, nullptr);
        EXPECT_EQ(freed->type_, Packet::TYPE_RAWBYTES);
        EXPECT_EQ(freed->length_, 0);
    }
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks - 1);

    // Removing a free wrapper again must not free it twice.
    queue.remove(b, -1);
    EXPECT_EQ(b->getClaimCount(), 0u);
    EXPECT_EQ(log_.count("Wrapper is not claimed."), 1);
    // Nor may a wrapper of another ring be taken apart.
    PacketWrapperRX stranger;
    ASSERT_TRUE(stranger.tryClaim());
    queue.remove(&stranger, -1);
    EXPECT_EQ(stranger.getClaimCount(), 1u);
    EXPECT_EQ(log_.count("Not a wrapper of this queue."), 1);
    EXPECT_EQ(queue.getCount(), 1);
}

// Two queues of one ring counting into one counter: each entry counts once
// while held, whichever queue holds it; refused adds, a second removal and the
// entries freed with a queue are all accounted for.
TEST_F(PacketsQTest, SharedHeldCountFollowsEveryEntry) {
    SessionStore store(4);
    std::atomic<int> held{0};
    auto first = std::make_unique<PacketsQRX>(log_.logger(), &store.allocator, store.rxRing.get());
    PacketsQRX second(log_.logger(), &store.allocator, store.rxRing.get());
    first->countHeldIn(&held);
    second.countHeldIn(&held);
    SourcePacket packet(8);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(first->add(packet.wrapper));
    ASSERT_TRUE(second.add(packet.wrapper));
    EXPECT_EQ(held.load(), 4);
    EXPECT_FALSE(second.add(packet.wrapper));  // the pool is empty
    SourcePacket tooLong(kChunkSize + 1);
    EXPECT_FALSE(first->add(tooLong.wrapper));
    EXPECT_EQ(held.load(), 4);

    PacketWrapper* freed = second.getAt(0);
    second.remove(freed, 0);
    second.remove(freed, -1);  // already free: refused, not counted again
    EXPECT_EQ(held.load(), 3);
    first.reset();
    EXPECT_EQ(held.load(), 0);
    EXPECT_EQ(store.allocator.getFreeCount(), 4);
}
TEST_F(PacketsQTest, RecoveredEntryReturnsItsWholeChunk) {
    SessionStore store(kAudioChunks);
    PacketsQRX queue(log_.logger(), &store.allocator, store.rxRing.get());
    SourcePacket packet(40);
    ASSERT_TRUE(queue.add(packet.wrapper));
    auto* entry = static_cast<PacketWrapperRX*>(queue.getAt(0));
    // FEC rebuilds a packet 12 bytes into its chunk.
    entry->buffer_ += PacketWrapperRX::RECOVERED_BUFFER_OFFSET;
    entry->recovered_ = true;
    queue.remove(entry, 0);
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks);
    EXPECT_FALSE(entry->recovered_);
    EXPECT_EQ(log_.total(), 0);
}

TEST_F(PacketsQTest, TakeFreeWrapperWalksTheRingAndWraps) {
    SessionStore store(kAudioChunks);
    PacketsQRX first(log_.logger(), &store.allocator, store.rxRing.get());
    PacketsQRX second(log_.logger(), &store.allocator, store.rxRing.get());
    EXPECT_EQ(first.takeFreeWrapper(), &store.rxRing[0]);
    EXPECT_EQ(first.takeFreeWrapper(), &store.rxRing[1]);
    // Another queue over the same ring skips what is claimed.
    EXPECT_EQ(second.takeFreeWrapper(), &store.rxRing[2]);
    for (int i = 3; i < PacketsQ::kWrapperRingSize; ++i)
        ASSERT_NE(first.takeFreeWrapper(), nullptr);
    EXPECT_EQ(first.takeFreeWrapper(), nullptr);
    store.rxRing[7].release();
    EXPECT_EQ(first.takeFreeWrapper(), &store.rxRing[7]);
    store.rxRing[1].release();
    EXPECT_EQ(first.takeFreeWrapper(), &store.rxRing[1]);  // from 500 back to 1
    for (int i = 0; i < PacketsQ::kWrapperRingSize; ++i) store.rxRing[i].release();
}

TEST_F(PacketsQTest, PoolChunkGoesBackWhenNoWrapperIsFree) {
    SessionStore store(kAudioChunks);
    PacketsQTX queue(log_.logger(), &store.allocator, store.txRing.get());
    for (int i = 0; i < PacketsQ::kWrapperRingSize; ++i) ASSERT_TRUE(store.txRing[i].tryClaim());
    SourcePacket packet(10);
    EXPECT_FALSE(queue.add(packet.wrapper, -1));
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks);
    EXPECT_EQ(log_.count("PacketsQTX[0]: Cannot add packet. No free wrapper."), 1);
    for (int i = 0; i < PacketsQ::kWrapperRingSize; ++i) store.txRing[i].release();
}

// A transmit queue on a clock the test sets.
class ClockedTxQueue : public PacketsQTX {
public:
    using PacketsQTX::PacketsQTX;
    int32_t now = 0;

protected:
    int32_t nowMs() const override { return now; }
};

TEST_F(PacketsQTest, PurgeRemovesStaleEntriesAndCountsTheUnsent) {
    SessionStore store(kAudioChunks);
    ClockedTxQueue queue(log_.logger(), &store.allocator, store.txRing.get());
    queue.now = 5;  // just after the millisecond tick wrapped
    struct Entry {
        int dueIn;
        bool done;
    };
    const Entry entries[] = {{-300, false}, {-250, true}, {-100, false}, {50, false}, {0, false}};
    for (const Entry& e : entries) {
        SourcePacket packet(10, static_cast<uint8_t>(e.dueIn & 0xFF));
        packet.wrapper.dueAt_ = queue.now + e.dueIn;
        packet.wrapper.queuedAt_ = queue.now + e.dueIn - 20;
        packet.wrapper.done_ = e.done;
        ASSERT_TRUE(queue.add(packet.wrapper, -1));
    }
    const PacketWrapper* oldest = queue.getAt(0);
    EXPECT_EQ(queue.purgeOlderThan(200), 1);
    EXPECT_EQ(queue.getCount(), 3);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Dropping a packet (ptr: %p type: RTP, size: 10) that is not processed. "
                  "Packet was queued 320 ms ago, due to send delta 300 ms.",
                  static_cast<const void*>(oldest));
    EXPECT_EQ(log_.count(expected, UniLogger::LEVEL_ERROR), 1);

    // With no age limit every entry whose time has passed goes.
    EXPECT_EQ(queue.purgeOlderThan(0), 1);
    ASSERT_EQ(queue.getCount(), 2);
    EXPECT_EQ(queue.getAt(0)->dueAt_, 55);
    EXPECT_EQ(queue.getAt(1)->dueAt_, 5);
    EXPECT_EQ(log_.count("Dropping a packet"), 2);
    EXPECT_EQ(store.allocator.getFreeCount(), kAudioChunks - 2);
}

// Receive and transmit sides of sessions run on several threads: two queues
// share one ring and pool, two threads share each queue under its write lock.
// Claims that fail on a held wrapper never show in its count: a queue
// scanning the shared ring must not make another queue's entry look claimed
// twice, nor a freed one look held.
TEST(PacketsQThreads, FailedClaimsLeaveTheCountAlone) {
    PacketWrapperRX wrapper;
    ASSERT_TRUE(wrapper.tryClaim());
    std::atomic<bool> stop{false};
    std::atomic<int> stolen{0};
    std::atomic<int> attempts{0};
    std::vector<std::thread> claimers;
    for (int t = 0; t < 2; ++t) {
        claimers.emplace_back([&] {
            while (!stop.load()) {
                stolen += wrapper.tryClaim() ? 1 : 0;
                ++attempts;
            }
        });
    }
    // Sampled for as long as the claimers are at it.
    int wrong = 0;
    while (attempts.load() < 200000) wrong += wrapper.getClaimCount() != 1;
    stop = true;
    for (std::thread& thread : claimers) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(stolen.load(), 0);
    wrapper.release();
    EXPECT_EQ(wrapper.getClaimCount(), 0u);
    EXPECT_TRUE(wrapper.tryClaim());
    EXPECT_FALSE(wrapper.tryClaim());
    wrapper.release();
}

TEST(PacketsQThreads, SharedRingAndPoolNeverHandOneWrapperTwice) {
    SessionStore store(kVideoChunks);
    PacketsQRX queues[2] = {PacketsQRX(nullptr, &store.allocator, store.rxRing.get()),
                            PacketsQRX(nullptr, &store.allocator, store.rxRing.get())};
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    constexpr int kWords = 8;
    std::vector<int> corrupt(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PacketsQRX& queue = queues[t % 2];
            for (int round = 0; round < kRounds; ++round) {
                uint32_t words[kWords];
                for (uint32_t& word : words) word = static_cast<uint32_t>(t * 1000000 + round);
                PacketWrapperRX source;
                source.buffer_ = reinterpret_cast<unsigned char*>(words);
                source.length_ = sizeof words;
                queue.lockWrite();
                if (queue.add(source) && queue.getCount() > 100) {
                    PacketWrapper* head = queue.getAt(0);
                    uint32_t stored[kWords];
                    std::memcpy(stored, head->buffer_, sizeof stored);
                    for (uint32_t word : stored) corrupt[t] += word != stored[0];
                    corrupt[t] += head->getClaimCount() != 1;
                    queue.remove(head, 0);
                }
                queue.unlockWrite();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(corrupt[t], 0) << t;
    EXPECT_LE(queues[0].getCount() + queues[1].getCount(), 202);
    EXPECT_EQ(store.allocator.getFreeCount(),
              kVideoChunks - queues[0].getCount() - queues[1].getCount());
    for (PacketsQRX& queue : queues) {
        while (queue.getCount() > 0) queue.remove(queue.getAt(0), 0);
    }
    EXPECT_EQ(store.allocator.getFreeCount(), kVideoChunks);
    for (int i = 0; i < PacketsQ::kWrapperRingSize; ++i)
        EXPECT_EQ(store.rxRing[i].getClaimCount(), 0u);
}

}  // namespace
