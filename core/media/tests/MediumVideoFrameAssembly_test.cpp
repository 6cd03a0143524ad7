/*
 * Feeds RTP packets one at a time to the frame assembly and checks which of them reach the decoder
 * queue, and that they do so as whole frames. A table of cases covers losses, duplicates,
 * reordering and full queues; a case is turned into packet bytes, fed in order of arrival and
 * compared by sequence numbers, by the packets that asked for a fast update or emptied the queue,
 * and byte for byte. Further tests cover the resets on a direction change and the sampled queue
 * sizes. The last one sends an H.264 stream with one packet missing through the assembly into a
 * decoder and compares the pictures with a reference decode.
 */
#include "media/handler/MediumVideoFrameAssembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "capability/Capability.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTargetColumn.h"
#include "media/tests/support/HandlerFakes.h"
#include "media/tests/support/VideoRtpPackets.h"
#include "media/video/VideoDecoderReader.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketsQRTP.h"
#include "rtp/tests/support/RtpTestPackets.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/tests/support/VideoTestMedia.h"

namespace {

using Assembly = MediumVideoFrameAssembly;
using Bytes = std::vector<unsigned char>;

constexpr const char* kPrefix = "Line[0] MediumHandler_VIDEO";
constexpr uint32_t kSsrc = 0x5151AAAA;
// A source of its own, so that sequencesOf can tell fillers from the tested stream whatever their
// sequence numbers are.
constexpr uint32_t kFillerSsrc = 0x0F0F0F0F;
constexpr int kVideoType = 96;
constexpr int kHeader = PacketsQRTP::kRtpHeaderSize;
// What one packet takes in either queue besides its bytes.
constexpr int kRecord = FifoPacketsQ::LENGTH_PREFIX_SIZE;

// The handler's decoder queue, with a clock the test sets (so that frames
// leave at once, whatever their timestamps) and a record of every packet
// that ever entered it, even those emptied away later.
class DecoderQueue : public PacketsQRTP {
public:
    DecoderQueue()
        : PacketsQRTP(kVideoMaxPackets, kVideoRingBytes, true, kVideoDefaultDelayMs, 0) {}

    // Records after the base class has taken the packet, so a refused one leaves no trace in
    // entered. The bytes are copied, which keeps the record intact when the queue is popped or
    // emptied.
    bool push(const void* data, int size) override {
        const bool pushed = PacketsQRTP::push(data, size);
        if (pushed) {
            const auto* bytes = static_cast<const unsigned char*>(data);
            entered.emplace_back(bytes, bytes + size);
        }
        return pushed;
    }

    // Everything the queue holds, its time come; the packets in order.
    std::vector<Bytes> drain() {
        // Without the jump pop could hold packets back until their time came, and the loop below
        // would end early.
        now.store(now.load() + 1000000);
        std::vector<Bytes> out;
        Bytes buffer(1 << 18);
        for (int n; (n = pop(buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
            out.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        return out;
    }

    std::vector<Bytes> entered;
    // Atomic because the queue is used by more than one thread in the real stream test, where the
    // stopper thread calls into it during decoding.
    std::atomic<uint32_t> now{100000};

protected:
    uint32_t nowMs() const override { return now.load(); }
};

// ---- packet sequences -------------------------------------------------------------------------

struct Sent {
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    int size;  // the whole packet, header included
};

// A frame of count packets from sequence first, the last with the marker.
std::vector<Sent> frame(int first, int count, uint32_t timestamp, int size = 112,
                        bool marker = true) {
    // The cast wraps at 16 bits: first 65534 and count 3 give 65534, 65535, 0. With marker false
    // no packet has the marker, so the frame's end shows at the next timestamp at the earliest.
    std::vector<Sent> packets;
    for (int i = 0; i < count; ++i) {
        packets.push_back(
            {static_cast<uint16_t>(first + i), timestamp, marker && i == count - 1, size});
    }
    return packets;
}

// The order of the parts is the order of arrival. A part may be a single packet, which is how the
// reordering case puts 3 before 2.
std::vector<Sent> join(std::initializer_list<std::vector<Sent>> parts) {
    std::vector<Sent> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The packets without those of the sequence numbers given (lost on the way).
std::vector<Sent> without(std::vector<Sent> packets, std::initializer_list<int> lost) {
    // Packets are removed after numbering, so the others keep their numbers and a real hole is
    // left. Losing a frame's last packet also loses its marker, which then moves to no other
    // packet.
    std::erase_if(packets, [&](const Sent& p) {
        return std::find(lost.begin(), lost.end(), p.sequence) != lost.end();
    });
    return packets;
}

Bytes bytesOf(const Sent& sent) {
    // makeRtp is given the payload's size, so the header comes off here to make the whole packet
    // sent.size bytes long; size must not be below kHeader.
    return rtp_test::makeRtp(sent.sequence, sent.timestamp, kSsrc, kVideoType, sent.size - kHeader,
                             sent.marker);
}

uint16_t sequenceOf(const Bytes& packet) {
    return PacketRtp::peekSequenceNumber(packet.data(), static_cast<int>(packet.size()));
}

// Feeds one packet as the session hands it over: a decoded packet over the
// received bytes.
Assembly::Outcome feed(Assembly& assembly, Bytes bytes, DecoderQueue& queue) {
    // bytes is this function's own copy and packet works on its memory, so packet is valid up to
    // the return, and the caller's bytes stay as sent for later comparison.
    PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_GT(packet.decode(), 0);
    return assembly.onPacket(packet, queue);
}

// Fills the decoder queue with packets of another stream until it has
// exactly this many free packet places or free bytes left.
void fillPlaces(DecoderQueue& queue, int freePlaces) {
    // Fillers without payload take up places at the least cost in bytes, so that the packet count
    // is what runs out. The numbers from 40000 on lie far from those of the cases that use
    // fillers.
    uint16_t sequence = 40000;
    while (queue.getMaxPackets() - queue.getCount() > freePlaces) {
        const Bytes filler = rtp_test::makeRtp(sequence++, 0, kFillerSsrc, kVideoType, 0);
        ASSERT_TRUE(queue.push(filler.data(), static_cast<int>(filler.size())));
    }
}

void fillBytes(DecoderQueue& queue, int freeBytes) {
    constexpr int kFillerSize = 10000;
    uint16_t sequence = 40000;
    // A full-size filler goes in only while a smaller last one will still fit behind it. After a
    // pass the excess over freeBytes is still more than kHeader + kRecord, so the last packet gets
    // a payload of at least one byte.
    while (queue.getFreeSpace() - freeBytes > kFillerSize + kRecord + kHeader + kRecord) {
        const Bytes filler =
            rtp_test::makeRtp(sequence++, 0, kFillerSsrc, kVideoType, kFillerSize - kHeader);
        ASSERT_TRUE(queue.push(filler.data(), static_cast<int>(filler.size())));
    }
    // The last filler's own length prefix comes off too; with it the queue ends at exactly
    // freeBytes. Leaving it out would make the exact-fit cases miss by kRecord bytes.
    const int last = queue.getFreeSpace() - freeBytes - kRecord;
    const Bytes filler = rtp_test::makeRtp(sequence, 0, kFillerSsrc, kVideoType, last - kHeader);
    ASSERT_TRUE(queue.push(filler.data(), static_cast<int>(filler.size())));
    ASSERT_EQ(freeBytes, queue.getFreeSpace());
}

// fillers picks the side: false gives the tested stream's numbers, true the fillers'. The order of
// the packets is kept.
std::vector<int> sequencesOf(const std::vector<Bytes>& packets, bool fillers = false) {
    std::vector<int> out;
    for (const Bytes& packet : packets) {
        const bool filler =
            PacketRtp::peekSsrc(packet.data(), static_cast<int>(packet.size())) == kFillerSsrc;
        if (filler == fillers) out.push_back(sequenceOf(packet));
    }
    return out;
}

// Both ends belong to the result: range(4, 6) is 4, 5, 6.
std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int s = first; s <= last; ++s) out.push_back(s);
    return out;
}

// ---- the receive table ------------------------------------------------------------------------

struct Case {
    const char* name;
    std::vector<Sent> arrived;  // in the order of arrival
    // This can be more than the queue holds at the end. In the last case 1 and 2 are handed over
    // when 3 brings a new timestamp, but 3 is as large as the whole frame queue and with its
    // prefix too big to keep. That empties the decoder queue, so 1 and 2 have entered and 5 alone
    // is held.
    std::vector<int> entered;   // every packet that reached the decoder queue, in order
    // What the decoder queue holds at the end (when it differs from entered).
    std::optional<std::vector<int>> held = std::nullopt;
    // Counted by packet, not by frame. Arrivals 1, 3, 2, 4 ask at 3, 2 and 4: tracking moves to
    // the number that came last, so after 2 the next expected is 3 and 4 is a gap again. An empty
    // list means that no packet may ask.
    std::vector<int> fastUpdateAt = {};  // sequence numbers whose packet asked for one
    // With three free places a frame of four fails when its marker, packet 4, starts the
    // hand-over; the queue is emptied, so 5 and 6 find room. If a new timestamp starts the
    // hand-over, the packet carrying it is lost with the old frame, and the rest of its own frame
    // is discarded up to the marker.
    std::vector<int> emptiedAt = {};     // and those that emptied the decoder queue
    // A marker ends the discarding but is dropped itself: of 1, 3, 4 with the marker on 4 nothing
    // passes, and 5 is accepted. Without a marker the state lasts until a new timestamp, so a
    // sequence that stops before either ends with true.
    bool discarding = false;             // at the end
    const char* logged = nullptr;        // a line the case writes, behind the prefix
    // -1 leaves the queue as it is, while 0 would fill it completely. The table sets at most one
    // of this and freeBytes in a case.
    int freePlaces = -1;                 // the decoder queue filled to this many places
    // 2 * (500 + kRecord) just lets a frame of two 500-byte packets in. One byte less turns away
    // the whole frame, although its first packet alone would fit.
    int freeBytes = -1;                  // or to this many bytes
};

constexpr int kMoveLimit = Assembly::kCopyBufferBytes;

// The sizes follow from the assembly's own limits, so the cases stay on the edge if those change.
// kRest is what an empty frame queue has left after twelve of the largest packets with their
// prefixes, less the thirteenth's prefix: a thirteenth packet of kRest bytes fills the queue, and
// one of kRest + 1 is a byte too many.
const std::vector<Case>& cases() {
    // Packets of the largest size the move buffer takes: twelve and a rest
    // fill an empty frame queue to its last byte.
    const int kRest =
        FifoPacketsQ(Assembly::kFramePackets, Assembly::kFrameBytes, false).getFreeSpace() -
        12 * (kMoveLimit + kRecord) - kRecord;
    // The marker decides which frame a single lost packet belonged to. In 1, 2, 4 with a new
    // timestamp at 4, packet 2 had no marker, so 3 counts as the old frame's end: that frame is
    // lost and 4 starts a whole one. Had 2 carried the marker, 3 would be the new frame's first
    // packet, so 4 and 5 are discarded and 6 passes. With two packets lost before a new timestamp
    // the new frame is discarded as well.
    static const std::vector<Case> table = {
        {.name = "whole frames pass as they came",
         .arrived = join({frame(1, 3, 1000), frame(4, 2, 2000)}),
         .entered = range(1, 5)},
        {.name = "a frame without marker ends at the next timestamp",
         .arrived = join({frame(1, 2, 1000, 112, false), frame(3, 2, 2000)}),
         .entered = range(1, 4)},
        {.name = "sequence numbers wrap from 65535 to 0 without a gap",
         .arrived = join({frame(65534, 3, 1000), frame(1, 1, 2000)}),
         .entered = {65534, 65535, 0, 1}},
        {.name = "a lost last packet loses only its frame",
         .arrived = without(join({frame(1, 3, 1000), frame(4, 2, 2000), frame(6, 1, 3000)}), {3}),
         .entered = range(4, 6),
         .fastUpdateAt = {4},
         .logged = "Gap in sequence number: current=4, last good=2."},
        {.name = "a frame's lost first packet after a whole frame discards that frame",
         .arrived = without(join({frame(1, 2, 1000), frame(3, 3, 2000), frame(6, 1, 3000)}), {3}),
         .entered = {1, 2, 6},
         .fastUpdateAt = {4},
         .logged = "Packets will be discarded up to the next end of frame."},
        {.name = "a lost middle packet discards up to the marker, which is dropped too",
         .arrived = without(join({frame(1, 4, 1000), frame(5, 2, 2000)}), {2}),
         .entered = {5, 6},
         .fastUpdateAt = {3},
         .logged = "Frame change detected (RTP marker found). Next packets will be accepted."},
        {.name = "a lost middle packet without marker discards up to a new timestamp in sequence",
         .arrived = without(join({frame(1, 4, 1000, 112, false), frame(5, 2, 2000)}), {2}),
         .entered = {5, 6},
         .fastUpdateAt = {3},
         .logged = "Frame change detected (different RTP TS found). Start accepting packets."},
        {.name = "while discarding, a new timestamp after one lost packet that the frame "
                 "before lacked as its marker starts a whole frame",
         .arrived = without(join({frame(1, 4, 1000), frame(5, 2, 2000)}), {2, 4}),
         .entered = {5, 6},
         .fastUpdateAt = {3, 5},
         .logged = "Frame change detected (different RTP TS found). Start accepting packets."},
        {.name = "a frame whose first packet went in a gap is discarded whole",
         .arrived =
             without(join({frame(1, 4, 1000), frame(5, 3, 2000), frame(8, 1, 3000)}), {2, 5}),
         .entered = {8},
         .fastUpdateAt = {3, 6}},
        {.name = "a marker packet after a gap is dropped and the next frame passes",
         .arrived = without(join({frame(1, 3, 1000), frame(4, 3, 2000)}), {2}),
         .entered = {4, 5, 6},
         .fastUpdateAt = {3}},
        {.name = "a gap before the end of the packets leaves the assembly discarding",
         .arrived = without(frame(1, 4, 1000, 112, false), {2}),
         .entered = {},
         .fastUpdateAt = {3},
         .discarding = true},
        {.name = "a duplicate is a gap",
         .arrived = join({frame(1, 2, 1000, 112, false), frame(2, 2, 1000), frame(4, 1, 2000)}),
         .entered = {4},
         .fastUpdateAt = {2},
         .logged = "Packets will be discarded up to the next end of frame."},
        {.name = "reordered packets are gaps",
         .arrived = join({frame(1, 1, 1000, 112, false), frame(3, 1, 1000, 112, false),
                          frame(2, 1, 1000, 112, false), frame(4, 1, 1000), frame(5, 1, 2000)}),
         .entered = {5},
         .fastUpdateAt = {3, 2, 4}},
        {.name = "more than one packet lost before a new timestamp discards that frame",
         .arrived = without(
             join({frame(1, 2, 1000), frame(3, 2, 2000), frame(5, 2, 3000), frame(7, 1, 4000)}),
             {3, 4}),
         .entered = {1, 2, 7},
         .fastUpdateAt = {5}},
        {.name = "a frame that fills the free packet places exactly passes",
         .arrived = frame(1, 3, 1000),
         .entered = range(1, 3),
         .freePlaces = 3},
        {.name = "a frame over the free packet places is dropped whole and the queue emptied",
         .arrived = join({frame(1, 4, 1000), frame(5, 2, 2000)}),
         .entered = {5, 6},
         .fastUpdateAt = {4},
         .emptiedAt = {4},
         .logged = "Decoder queue saturation. Dropping frame.",
         .freePlaces = 3},
        {.name = "a frame ended by a new timestamp that cannot be handed over takes the new "
                 "frame's first packet with it",
         .arrived = join({frame(1, 3, 1000, 112, false), frame(4, 2, 2000), frame(6, 1, 3000)}),
         .entered = {6},
         .fastUpdateAt = {4},
         .emptiedAt = {4},
         .freePlaces = 2},
        {.name = "a frame that fills the free bytes exactly passes (each packet with its length)",
         .arrived = frame(1, 2, 1000, 500),
         .entered = {1, 2},
         .freeBytes = 2 * (500 + kRecord)},
        {.name = "a frame over the free bytes by its lengths alone is dropped whole",
         .arrived = join({frame(1, 2, 1000, 500), frame(3, 2, 2000)}),
         .entered = {3, 4},
         .fastUpdateAt = {2},
         .emptiedAt = {2},
         .logged = "Decoder queue saturation. Dropping frame.",
         .freeBytes = 2 * (500 + kRecord) - 1},
        {.name = "a packet the size of the move buffer passes",
         .arrived = frame(1, 2, 1000, kMoveLimit),
         .entered = {1, 2}},
        {.name = "a packet over the move buffer loses its frame before any of it moves",
         .arrived = join(
             {frame(1, 1, 1000, 112, false), frame(2, 1, 1000, kMoveLimit + 1), frame(3, 2, 2000)}),
         .entered = {3, 4},
         .fastUpdateAt = {2},
         .emptiedAt = {2},
         .logged = "Decoder packet buffer not large enough. Emptying frame packets queue."},
        {.name = "a frame of 600 packets passes",
         .arrived = frame(1, 600, 1000, 20),
         .entered = range(1, 600)},
        {.name = "the 601st packet of a frame loses the frame",
         .arrived = join({frame(1, 601, 1000, 20), frame(602, 2, 2000)}),
         .entered = {602, 603},
         .fastUpdateAt = {601},
         .emptiedAt = {601},
         .logged = "Current frame RTP queue saturation. Dropping frame (before frame copy)."},
        {.name = "a frame that fills the frame queue's bytes exactly passes",
         .arrived = join({frame(1, 12, 1000, kMoveLimit, false), frame(13, 1, 1000, kRest)}),
         .entered = range(1, 13)},
        {.name = "a frame over the frame queue's bytes is discarded to its marker",
         .arrived = join({frame(1, 12, 1000, kMoveLimit, false), frame(13, 2, 1000, kRest + 1),
                          frame(15, 1, 2000)}),
         .entered = {15},
         .fastUpdateAt = {13},
         .emptiedAt = {13},
         .logged = "Current frame RTP queue saturation. Dropping frame (before frame copy)."},
        {.name = "a packet that starts a frame but cannot be kept empties the queue",
         .arrived =
             join({frame(1, 2, 1000, 112, false), frame(3, 1, 2000, Assembly::kFrameBytes, false),
                   frame(4, 1, 2000), frame(5, 1, 3000)}),
         .entered = {1, 2, 5},
         .held = std::vector<int>{5},
         .fastUpdateAt = {3},
         .emptiedAt = {3},
         .logged = "Current frame RTP queue saturation. Dropping frame (after frame copy)."},
    };
    return table;
}

// A new assembly and a new queue for each case keep sequence tracking and the discarding state
// from carrying over. A new case therefore needs no more than a row in the table.
TEST(MediumVideoFrameAssembly, ReceivedSequencesReachTheDecoderAsWholeFrames) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        CapturingLogger log;
        Assembly assembly(log.logger(), kPrefix);
        UniRef<DecoderQueue> queue = UniRef<DecoderQueue>::adopt(new DecoderQueue());
        // The fillers have to be in before the first packet, since the room left in the decoder
        // queue is what decides whether a frame can be handed over.
        if (c.freePlaces >= 0) fillPlaces(*queue, c.freePlaces);
        if (c.freeBytes >= 0) fillBytes(*queue, c.freeBytes);
        // Splits entered in two: fillers lie before this index, packets that came through the
        // assembly from it on.
        const size_t fillers = queue->entered.size();

        std::vector<Bytes> sent;
        std::vector<int> fastUpdates;
        std::vector<int> emptied;
        for (const Sent& packet : c.arrived) {
            const Bytes bytes = bytesOf(packet);
            const Assembly::Outcome outcome = feed(assembly, bytes, *queue);
            if (outcome.fastUpdate) fastUpdates.push_back(packet.sequence);
            if (outcome.decoderQueueEmptied) emptied.push_back(packet.sequence);
            sent.push_back(bytes);
        }
        const std::vector<Bytes> entered(queue->entered.begin() + fillers, queue->entered.end());
        EXPECT_EQ(c.entered, sequencesOf(entered));
        EXPECT_EQ(c.fastUpdateAt, fastUpdates);
        EXPECT_EQ(c.emptiedAt, emptied);
        EXPECT_EQ(c.discarding, assembly.isDiscarding());
        if (c.logged) {
            EXPECT_TRUE(log.has(std::string(kPrefix) + ": " + c.logged));
        }

        const std::vector<Bytes> held = queue->drain();
        // A case that sets no held list expects the queue to keep all that entered it.
        EXPECT_EQ(c.held.value_or(c.entered), sequencesOf(held));
        // The fillers of another stream went when the queue was emptied.
        EXPECT_EQ(c.emptiedAt.empty() ? fillers : 0, sequencesOf(held, true).size());
        // Every packet that entered is the one that was sent, header and all.
        for (const Bytes& packet : entered) {
            bool found = false;
            for (const Bytes& original : sent) found = found || original == packet;
            EXPECT_TRUE(found) << "packet " << sequenceOf(packet) << " changed on its way";
        }
    }
}

// Direction changes: the frame being assembled is emptied, and sequence
// tracking starts again, so that the first packet after it is no gap.
TEST(MediumVideoFrameAssembly, DirectionChangesEmptyTheFrameAndRestartTheSequence) {
    CapturingLogger log;
    Assembly assembly(log.logger(), kPrefix);
    UniRef<DecoderQueue> queue = UniRef<DecoderQueue>::adopt(new DecoderQueue());
    // No packet has the marker and the timestamp stays the same, so all three remain in the frame
    // queue and can be counted there.
    for (const Sent& packet : frame(1, 3, 1000, 112, false)) {
        EXPECT_FALSE(feed(assembly, bytesOf(packet), *queue).dropped);
    }
    EXPECT_EQ(3, assembly.framePackets());
    EXPECT_EQ(3 * (112 + kRecord), assembly.frameBytes());
    assembly.clearFrame();
    EXPECT_EQ(0, assembly.framePackets());
    EXPECT_EQ(0, assembly.frameBytes());

    // The pass without a restart has to come first: it shows that clearFrame left the last number
    // at 3. Packet 5000 is then a gap, and 5001 is dropped as the marker of the discarded frame,
    // so nothing arrives. The second pass sets tracking back to -1, which leaves 9000 nothing to
    // be compared with, and both of its packets get through.
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restarted" : "tracking on");
        if (restart) assembly.restartSequence();
        EXPECT_EQ(restart ? -1 : 3, assembly.lastSequence());
        const uint16_t first = restart ? 9000 : 5000;
        const std::vector<Sent> next = frame(first, 2, first * 10);
        const Assembly::Outcome outcome = feed(assembly, bytesOf(next[0]), *queue);
        EXPECT_EQ(!restart, outcome.fastUpdate);
        EXPECT_EQ(!restart, outcome.dropped);
        feed(assembly, bytesOf(next[1]), *queue);
        const std::vector<int> expected =
            restart ? std::vector<int>{9000, 9001} : std::vector<int>{};
        EXPECT_EQ(expected, sequencesOf(queue->drain()));
    }
}

// The four samples carry both queues' contents under the line's names, and
// only while the repository samples.
TEST(MediumVideoFrameAssembly, SamplesNameBothQueuesWithTheLine) {
    ScratchFolder folder;
    ManualClock clock;
    MeasureRepo repo(1, &clock);
    const char* names[] = {"video.rx.line.1.curFramePacketsQ.contentSize",
                           "video.rx.line.1.curFramePacketsQ.packetNum",
                           "video.rx.line.1.inPacketsQ.contentSize",
                           "video.rx.line.1.inPacketsQ.packetNum"};
    MeasureTarget::Columns columns;
    std::vector<MeasureTargetColumn*> list;
    for (const char* name : names) {
        // The test holds a reference to each column and gives it back in the loop at the end,
        // after the values were read. list keeps the order of names, which expected relies on as
        // well.
        list.push_back(new MeasureTargetColumn(UniStr(name), MEASURE_LAST));
        columns.add(list.back());
    }
    repo.addTarget(UniStr("queues"), &columns, UniStr(folder.file("q.csv").c_str()), 3600000);

    CapturingLogger log;
    Assembly assembly(log.logger(), kPrefix);
    UniRef<DecoderQueue> queue = UniRef<DecoderQueue>::adopt(new DecoderQueue());
    // The first frame ends with its marker and moves to the decoder queue; the second has none and
    // stays in the frame queue. Different counts and sizes, three of 200 against two of 300, would
    // show up a mix-up of the two queues.
    for (const Sent& packet : join({frame(1, 3, 1000, 200), frame(4, 2, 2000, 300, false)})) {
        feed(assembly, bytesOf(packet), *queue);
    }
    assembly.sample(&repo, 1, *queue);  // not sampling yet
    EXPECT_EQ(0, repo.getQueuedBytes());

    repo.start();
    // The target's first row comes at once and takes the columns' values;
    // the samples are taken after it, for the next row.
    MeasureTarget* target = repo.getTarget(UniStr("queues"));
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(test_wait::waitFor([&] { return target->getRowCount() == 1; }));
    target->release();
    assembly.sample(&repo, 1, *queue);
    // The values may reach the columns after sample has returned, so the test waits until no
    // column is without one before it takes them.
    ASSERT_TRUE(test_wait::waitFor([&] {
        for (MeasureTargetColumn* column : list) {
            if (column->getCount() == 0) return false;
        }
        return true;
    }));
    const double expected[] = {2 * (300 + kRecord), 2, 3 * (200 + kRecord), 3};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(expected[i], list[i]->takeValue()) << names[i];
    }
    repo.stop();
    for (MeasureTargetColumn* column : list) column->release();
}

// ---- a real stream with one packet lost
// --------------------------------------------------------

// libx264's stream cut into its pictures: each picture's units (parameter sets
// and SEI before it, a slice with first_mb_in_slice 0 begins it).
std::vector<std::vector<std::string>> picturesOf(const std::string& stream) {
    // Begins with one empty picture so that the first unit has a place to go. An empty stream
    // would thus give one picture without units.
    std::vector<std::vector<std::string>> pictures(1);
    bool slice = false;
    for (const std::string& unit : video_test::splitAnnexB(stream)) {
        // The low five bits of a unit's first byte are its type. Types 1 to 5 carry slice data;
        // parameter sets and SEI lie above them.
        const int type = unit[0] & 0x1F;
        const bool vcl = type >= 1 && type <= 5;
        // first_mb_in_slice comes right after the one-byte unit header in Exp-Golomb code, where 0
        // is the single bit 1. The top bit of the second byte is therefore set for a picture's
        // first slice; a value of 1 is coded 010 and leaves it clear.
        const bool firstSlice = vcl && unit.size() > 1 && (unit[1] & 0x80) != 0;
        // A new picture can begin once the current one has a slice. In SPS, PPS, four slices, SPS,
        // PPS, slice, the second SPS opens a picture and clears the flag, so the PPS and the slice
        // after it join that picture and do not open further ones.
        if ((!vcl || firstSlice) && slice) {
            pictures.emplace_back();
            slice = false;
        }
        pictures.back().push_back(unit);
        slice = slice || vcl;
    }
    return pictures;
}

// A frame lost in its middle never reaches the decoder: the pictures before
// it decode as FFmpeg decodes the whole stream, the damaged one is missing,
// and from the next key frame on the pictures are FFmpeg's again. Each
// picture comes in four slices, so that half a frame handed over would still
// decode to a (damaged) picture of its own.
TEST(MediumVideoFrameAssembly, ARealStreamLosesTheDamagedFrameWhole) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kFrames = 12;
    // Has to agree with -g 6 in the encoder options below: pictures 0 and 6 are taken as the key
    // frames.
    constexpr int kKeyInterval = 6;
    ScratchFolder folder;
    const std::string path = folder / "s.h264";
    // With -bf 0 there are no B pictures, so coding order is display order and picture n of the
    // stream can be compared with frame n of the reference.
    const std::string stream = video_test::makeH264(path, kWidth, kHeight, kFrames,
                                                    "-profile:v baseline -g 6 -bf 0 -slices 4");
    ASSERT_FALSE(stream.empty());
    const std::string reference = video_test::referenceYuv(path, folder / "ref.yuv");
    // I420 takes one and a half bytes a pixel: 320 * 240 * 3 / 2 = 115200 bytes a picture.
    const size_t frameSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    ASSERT_EQ(frameSize * kFrames, reference.size());
    const auto pictures = picturesOf(stream);
    ASSERT_EQ(static_cast<size_t>(kFrames), pictures.size());

    // Each picture as the sender packetizes it: one timestamp, the marker on
    // its last packet.
    std::vector<std::vector<Bytes>> frames;
    // The numbers have to run on from one picture to the next. Starting again for a picture would
    // make a gap where nothing was lost, and the test expects a single fast update.
    uint16_t sequence = 100;
    for (size_t n = 0; n < pictures.size(); ++n) {
        std::vector<Bytes> packets =
            video_rtp_test::h264RtpPackets(pictures[n], false, kVideoType, sequence);
        for (Bytes& packet : packets) {
            PacketRtp rtp(packet.data(), static_cast<int>(packet.size()));
            ASSERT_GT(rtp.decode(), 0);
            // Gives 0, 90, 180 and so on: one value for all packets of a picture and a new one for
            // the next, as the assembly needs to tell frames apart.
            rtp.setTimestamp(static_cast<uint32_t>(90 * n));
            // Comparing addresses finds the last packet, which works because the loop variable is
            // a reference into the vector and not a copy.
            rtp.setMarker(&packet == &packets.back());
            rtp.encode();
        }
        frames.push_back(std::move(packets));
    }
    // The damaged picture: the one before the second key frame with the most
    // packets, less one from its middle.
    size_t damaged = 1;
    // Picture 0 is left out because it is the key frame the following ones build on, and without
    // it there would be no good picture before the damage to compare.
    for (size_t n = 1; n < kKeyInterval; ++n) {
        if (frames[n].size() > frames[damaged].size()) damaged = n;
    }
    // With at least three packets, size / 2 is neither the first nor the last: 3 gives index 1, 4
    // gives 2. The marker therefore still arrives and ends the discarding, and the next picture
    // follows without a second gap.
    ASSERT_GE(frames[damaged].size(), 3u);
    const size_t lost = frames[damaged].size() / 2;

    // The reader further down asks this medium for its current receive capability, so it is set up
    // for H.264 under the packet type the stream uses. It is declared before the reader because
    // the reader's callback refers to it.
    handler_fakes::MediumRig media(TlcMedium::VIDEO);
    UniRef<handler_fakes::TestHandler> handler = UniRef<handler_fakes::TestHandler>::adopt(
        new handler_fakes::TestHandler(media.medium.get(), &media.owner, {Capability::TYPE_H264}));
    media.medium->setInputCapSet(
        handler_fakes::setOf({handler_fakes::capabilityOf(Capability::TYPE_H264, kVideoType)})
            .get());
    media.medium->setDirection(TlcMedium::DIR_RXTX);
    media.deliverRtp(kVideoType);

    CapturingLogger log;
    Assembly assembly(log.logger(), kPrefix);
    UniRef<DecoderQueue> queue = UniRef<DecoderQueue>::adopt(new DecoderQueue());
    std::vector<Bytes> expected;
    int fastUpdates = 0;
    for (size_t n = 0; n < frames.size(); ++n) {
        for (size_t i = 0; i < frames[n].size(); ++i) {
            if (n == damaged && i == lost) continue;
            if (feed(assembly, frames[n][i], *queue).fastUpdate) ++fastUpdates;
            // The damaged picture's other packets are fed like the rest but not expected in the
            // queue, neither those before the gap nor those after it.
            if (n != damaged) expected.push_back(frames[n][i]);
        }
    }
    EXPECT_EQ(1, fastUpdates);
    EXPECT_EQ(sequencesOf(expected), sequencesOf(queue->entered));
    EXPECT_TRUE(expected == queue->entered) << "packets changed on their way";
    // The whole stream is queued before decoding starts; moving the clock on makes all of it due,
    // so an empty queue later means the stream is used up.
    queue->now.store(queue->now.load() + 1000000);

    UniRef<VideoDecoderReader> reader =
        UniRef<VideoDecoderReader>::adopt(new VideoDecoderReader(queue.get(), [&media] {
            return UniRef<Capability>::adopt(media.medium->getCurrentRxCapability());
        }));
    // The decoder waits for more once the stream is used up: it is stopped
    // when the queue has stayed empty for a while.
    std::atomic<bool> done{false};
    std::atomic<size_t> decodedCount{0};
    std::thread stopper([&] {
        int idleMs = 0;
        size_t seen = 0;
        while (!done.load() && idleMs < 300) {
            const size_t now = decodedCount.load();
            // Idle time adds up while the queue is empty and no new picture has come, and starts
            // again from 0 otherwise. Reaching 300 takes 60 quiet rounds in a row, which leaves
            // the decoder time to finish packets it has already taken out.
            idleMs = queue->getCount() == 0 && now == seen ? idleMs + 5 : 0;
            seen = now;
            test_wait::sleepMs(5);
        }
        // Reached on both ways out of the loop, after the idle time and after done.
        reader->setStop(true);
    });
    UniRef<DecoderAVH264> decoder =
        UniRef<DecoderAVH264>::adopt(new DecoderAVH264(reader.get(), 0));
    Bytes picture(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, 3840, 2176)));
    std::vector<Bytes> decoded;
    // The loop would take twelve pictures although eleven are expected, so a damaged one that got
    // through would be counted and fail the check below. After the eleventh it goes on until the
    // stopper stops the reader, and the 200 calls bound it if that does not happen.
    for (int call = 0; call < 200 && decoded.size() < static_cast<size_t>(kFrames); ++call) {
        // A call that brings no picture does not end the loop by itself; it is tried again unless
        // the reader has been stopped.
        const int r = decoder->getFrame(picture.data(), PIXEL_FORMAT_I420);
        if (r == NF_SUCCESS) {
            ASSERT_EQ(kWidth, decoder->getWidth());
            ASSERT_EQ(kHeight, decoder->getHeight());
            decoded.emplace_back(picture.begin(), picture.begin() + frameSize);
            decodedCount.store(decoded.size());
        } else if (reader->isStopped()) {
            break;
        }
    }
    // Lets the stopper leave before its idle time is up when the loop ended for another reason.
    // The join has to come before the thread object is destroyed.
    done.store(true);
    stopper.join();

    ASSERT_EQ(static_cast<size_t>(kFrames - 1), decoded.size());
    auto same = [&](size_t at, size_t frameIndex) {
        return std::memcmp(decoded[at].data(), reference.data() + frameSize * frameIndex,
                           frameSize) == 0;
    };
    // The missing picture moves all later ones down by one: picture 6 is at index 5, picture 11 at
    // 10. Pictures between the damaged one and 6 are counted but not compared, since they may be
    // predicted from the one that is missing.
    for (size_t n = 0; n < damaged; ++n) EXPECT_TRUE(same(n, n)) << "picture " << n;
    for (size_t n = kKeyInterval; n < kFrames; ++n) EXPECT_TRUE(same(n - 1, n)) << "picture " << n;
}

}  // namespace
