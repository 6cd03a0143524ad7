// Fuzz target of the receive paths' ordering: a recorded video stream (eight
// frames of a 15 fps H.264-like stream, a key frame of six packets and three
// packets for each other frame, the marker on each frame's last) arrives in
// the order, with the copies and the losses the input says, at an RTP session
// in sequence order with NACK on, whose listener is the video handler's frame
// assembly into its decoder queue (playout clock as the handler sets it);
// the same arrivals go through the audio handler's ordering stage.
//
// The input is a list of steps of two bytes: the packet that arrives (its
// index modulo the stream's length; a packet no step names is lost) and how
// far the clock moves before it (0 to 3 ms). At most kMaxSteps steps, so
// that every arrival falls within the session's reorder wait; then the clock
// runs on until everything was given up or played out.
//
// Invariants:
//  - nothing crashes, and the session's counts add up (every RTP packet taken
//    in is delivered or rejected; what never arrived is what counts lost);
//  - no packet and no frame leaves the decoder queue twice, and what leaves
//    it is whole frames in sequence order (the frame that the stream's first
//    arrival starts in may lack the packets before it);
//  - every complete frame (all its packets arrived, none of them before the
//    stream's first arrival, which starts it) whose start shows at the
//    frame assembly (the packet before it came, or only the frame before's
//    marker is missing) leaves the decoder queue once, all its packets in
//    order;
//  - the audio ordering stage hands each number on at most once, in rising
//    order, and holds nothing once its wait has run out.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "media/handler/MediumAudioReorder.h"
#include "media/handler/MediumHandlerV.h"
#include "media/handler/MediumVideoFrameAssembly.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketsQRTP.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionListener.h"
#include "rtp/shared/RtpStats.h"
#include "testsupport/ManualClock.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kSsrc = 0x5EEDF00D;
constexpr int kVideoType = 96;
constexpr int kClockRate = 90000;
constexpr uint32_t kTicksPerFrame = kClockRate / 15;
constexpr int kFrames = 8;
constexpr int kKeyPackets = 6;
constexpr int kOtherPackets = 3;
constexpr int kPayloadBytes = 200;
constexpr uint16_t kFirstSequence = 65530;  // the numbers wrap within the stream
constexpr uint32_t kFirstTimestamp = 0xFFFF0000u;
constexpr size_t kMaxSteps = 48;
constexpr uint32_t kStartMs = 500000;
// Long enough for every gap to be given up and every frame to play out, in
// steps of the receive work's rest.
constexpr int kDrainMs = 2500;
constexpr uint32_t kDrainStepMs = RtpSession::kReceiveIdleMs;
constexpr int kPlayoutDelayMs = PacketsQRTP::kVideoDefaultDelayMs;

struct Recorded {
    Bytes bytes;
    uint16_t sequence;
    uint32_t timestamp;
    int frame;
};

std::vector<Recorded> record() {
    std::vector<Recorded> stream;
    uint16_t sequence = kFirstSequence;
    for (int frame = 0; frame < kFrames; ++frame) {
        const int packets = frame == 0 ? kKeyPackets : kOtherPackets;
        const uint32_t timestamp = kFirstTimestamp + static_cast<uint32_t>(frame) * kTicksPerFrame;
        for (int i = 0; i < packets; ++i) {
            Bytes bytes(PacketRtp::FIXED_HEADER_SIZE + kPayloadBytes,
                        static_cast<unsigned char>(sequence));
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.setPayloadType(kVideoType);
            rtp.setSequenceNumber(sequence);
            rtp.setTimestamp(timestamp);
            rtp.setSsrc(kSsrc);
            rtp.setMarker(i == packets - 1);
            rtp.encode();
            stream.push_back({bytes, sequence, timestamp, frame});
            ++sequence;
        }
    }
    return stream;
}

// RTCP: a 4-byte header whose length counts 32-bit words after it; a
// generic NACK (RTPFB, format 1) has its items from offset 12, each a PID
// and a mask of the 16 numbers after it.
constexpr int kRtcpHeaderSize = 4;
constexpr int kNackItemsAt = 12;
constexpr int kNackItemSize = 4;
constexpr int kNackFormat = 1;

class ReceiveOnlySession : public RtpSession {
public:
    explicit ReceiveOnlySession(MillisecondClock* clock)
        : RtpSession(nullptr, "VIDEO", KIND_SOCKET, clock) {}
    int sendRtp(const unsigned char*, int length) override { return length; }
    int sendRtcp(const unsigned char* data, int length, int) override {
        for (int at = 0; at + kRtcpHeaderSize <= length;) {
            const int size = kRtcpHeaderSize * (1 + ((data[at + 2] << 8) | data[at + 3]));
            if (at + size > length) break;
            if (data[at + 1] == PacketRtcp::PT_RTPFB && (data[at] & 0x1F) == kNackFormat) {
                for (int item = at + kNackItemsAt; item + kNackItemSize <= at + size;
                     item += kNackItemSize) {
                    const auto pid = static_cast<uint16_t>((data[item] << 8) | data[item + 1]);
                    const int mask = (data[item + 2] << 8) | data[item + 3];
                    nacked.insert(pid);
                    for (int bit = 0; bit < 16; ++bit) {
                        if (mask & (1 << bit)) nacked.insert(static_cast<uint16_t>(pid + bit + 1));
                    }
                }
            }
            at += size;
        }
        return length;
    }
    std::set<uint16_t> nacked;

protected:
    ~ReceiveOnlySession() override = default;
    void onClose() override {}
};

class DecoderQueue : public PacketsQRTP {
public:
    explicit DecoderQueue(const MillisecondClock* clock)
        : PacketsQRTP(kVideoMaxPackets, kVideoRingBytes, true, kPlayoutDelayMs, kClockRate),
          clock_(clock) {}

protected:
    uint32_t nowMs() const override { return clock_->nowMs(); }

private:
    const MillisecondClock* clock_;
};

// The video handler's receive step, as MediumHandlerV takes it.
class AssemblyListener : public RtpSessionListener {
public:
    AssemblyListener(MediumVideoFrameAssembly& assembly, PacketsQRTP& queue)
        : assembly_(assembly), queue_(queue) {}
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t) override {
        session->setReorderWaitMs(MediumHandlerV::reorderWaitFor(kPlayoutDelayMs));
        assembly_.onPacket(packet, queue_);
        uint32_t wallMs = 0;
        uint32_t rtpTime = 0;
        if (queue_.getAnchor(wallMs, rtpTime)) session->setPlayoutAnchor(wallMs, rtpTime);
    }
    void onRtcpPacket(RtpSession*, PacketRtcp&, uint32_t) override {}
    void onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onRtcpDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {}
    void onReflectiveRtpChanged(RtpSession*, const DSocketAddr&) override {}
    void onReflectiveRtcpChanged(RtpSession*, const DSocketAddr&) override {}

private:
    MediumVideoFrameAssembly& assembly_;
    PacketsQRTP& queue_;
};

void pump(RtpSession* session, uint32_t now) {
    for (int round = 0; round < 8; ++round) {
        bool ran = false;
        for (int kind : {RtpSession::WORK_RECEIVE, RtpSession::WORK_DELIVERY}) {
            if (session->claimWork(kind, now)) {
                session->processWork(kind, now);
                ran = true;
            }
        }
        if (!ran) return;
    }
}

struct Step {
    size_t packet;
    uint32_t advanceMs;
};

std::vector<Step> stepsOf(const uint8_t* data, size_t size, size_t packets) {
    std::vector<Step> steps;
    for (size_t at = 0; at + 1 < size && steps.size() < kMaxSteps; at += 2) {
        steps.push_back({data[at] % packets, static_cast<uint32_t>(data[at + 1] % 4)});
    }
    return steps;
}

// Packets that left the decoder queue: numbers, frames, whether whole.
struct Popped {
    std::vector<uint16_t> sequences;
    std::set<uint32_t> frameEnds;  // timestamps whose marker packet left
};

void popAll(PacketsQRTP& queue, Popped& popped) {
    static Bytes buffer(1 << 16);
    for (int n; (n = queue.pop(buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
        PacketRtp rtp(buffer.data(), n);
        FUZZ_CHECK(rtp.decode() > 0);
        popped.sequences.push_back(rtp.getSequenceNumber());
        if (rtp.getMarker()) {
            // No frame leaves twice.
            FUZZ_CHECK(popped.frameEnds.insert(rtp.getTimestamp()).second);
        }
    }
}

void checkVideo(const std::vector<Recorded>& stream, const std::vector<Step>& steps) {
    ManualClock clock(kStartMs);
    MediumVideoFrameAssembly assembly(UniLogger::getLogger("VideoReorderFuzz"), "Line[0]");
    UniRef<DecoderQueue> queue = UniRef<DecoderQueue>::adopt(new DecoderQueue(&clock));
    AssemblyListener listener(assembly, *queue);
    ReceiveOnlySession* session = new ReceiveOnlySession(&clock);
    session->setInputClockRate(kVideoType, kClockRate);
    session->setNackEnabled(true);
    session->setListener(&listener);

    Popped popped;
    std::set<size_t> arrived;
    size_t firstArrival = stream.size();
    for (const Step& step : steps) {
        clock.advance(step.advanceMs);
        const Recorded& packet = stream[step.packet];
        session->onRtpDatagram(packet.bytes.data(), static_cast<int>(packet.bytes.size()),
                               clock.nowMs());
        if (firstArrival == stream.size()) firstArrival = step.packet;
        arrived.insert(step.packet);
        pump(session, clock.nowMs());
        popAll(*queue, popped);
    }
    for (int ms = 0; ms < kDrainMs; ms += static_cast<int>(kDrainStepMs)) {
        clock.advance(kDrainStepMs);
        pump(session, clock.nowMs());
        popAll(*queue, popped);
    }

    const RtpStats stats = session->getCurrentStats();
    const std::set<uint16_t> nacked = session->nacked;
    FUZZ_CHECK(stats.rxRtpPacketsCount ==
               stats.rxRtpPacketsCountAfterNack + stats.rxRtpOooPacketsCountRejected);
    session->setListener(nullptr);
    session->close();
    session->release();
    if (steps.empty()) {
        FUZZ_CHECK(popped.sequences.empty());
        return;
    }
    // What never arrived (after the first arrival, up to the highest) counts
    // lost, and late or reordered packets do not, except a NACKed one whose
    // only copy came on a stream that showed no reordering (taken as its
    // repair).
    size_t highest = firstArrival;
    for (size_t index : arrived) highest = index > highest ? index : highest;
    int neverArrived = 0;
    for (size_t index = firstArrival; index <= highest; ++index) {
        neverArrived += arrived.count(index) == 0 ? 1 : 0;
    }
    int nackedArrived = 0;
    for (size_t index : arrived) nackedArrived += nacked.count(stream[index].sequence) ? 1 : 0;
    FUZZ_CHECK(stats.rxRtpPacketsLostCount >= neverArrived);
    FUZZ_CHECK(stats.rxRtpPacketsLostCount <= neverArrived + nackedArrived);

    // No packet leaves twice, and what leaves goes in sequence order.
    std::set<uint16_t> seen;
    for (size_t i = 0; i < popped.sequences.size(); ++i) {
        FUZZ_CHECK(seen.insert(popped.sequences[i]).second);
        if (i > 0) {
            FUZZ_CHECK(static_cast<int16_t>(popped.sequences[i] - popped.sequences[i - 1]) > 0);
        }
    }
    // Whole frames only; and each complete frame, whole.
    std::map<int, std::vector<size_t>> framePackets;
    for (size_t index = 0; index < stream.size(); ++index) {
        framePackets[stream[index].frame].push_back(index);
    }
    for (const auto& [frame, indices] : framePackets) {
        size_t out = 0;
        bool complete = true;
        for (size_t index : indices) {
            out += seen.count(stream[index].sequence);
            complete = complete && arrived.count(index) != 0 && index >= firstArrival;
        }
        // The frame the stream starts in may lack the packets that came
        // before its first arrival; any other leaves whole or not at all.
        const bool startsTheStream = indices.front() < firstArrival;
        const bool ended = popped.frameEnds.count(stream[indices.front()].timestamp) != 0;
        if (!startsTheStream) {
            FUZZ_CHECK(out == 0 || out == indices.size());
            FUZZ_CHECK(ended == (out == indices.size()));
        }
        // Where its start shows: at the stream's first arrival, after the
        // packet before it, or after one lost packet (the frame before's
        // marker) behind one without the marker. Without the codec's view of
        // a frame's first packet nothing else tells a frame whose first
        // packets were lost from a whole one.
        const size_t first = indices.front();
        const auto came = [&](size_t index) {
            return index >= firstArrival && arrived.count(index) != 0;
        };
        const bool delimited = first == firstArrival || (first >= 1 && came(first - 1)) ||
                               (first >= 2 && came(first - 2) && !came(first - 1));
        if (complete && delimited) FUZZ_CHECK(out == indices.size());
    }
}

void checkAudioOrdering(const std::vector<Recorded>& stream, const std::vector<Step>& steps) {
    MediumAudioReorder reorder;
    std::vector<uint16_t> delivered;
    const MediumAudioReorder::Deliver deliver = [&](PacketRtp& packet, uint32_t) {
        delivered.push_back(packet.getSequenceNumber());
    };
    uint32_t now = kStartMs;
    for (const Step& step : steps) {
        now += step.advanceMs;
        Bytes bytes = stream[step.packet].bytes;
        PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
        FUZZ_CHECK(packet.decode() > 0);
        reorder.offer(packet, now, now, deliver);
        reorder.releaseDue(now, deliver);
    }
    reorder.releaseDue(now + MediumAudioReorder::kMaxWaitMs + 1, deliver);
    FUZZ_CHECK(reorder.held() == 0);
    std::set<uint16_t> seen;
    for (size_t i = 0; i < delivered.size(); ++i) {
        FUZZ_CHECK(seen.insert(delivered[i]).second);
        if (i > 0) FUZZ_CHECK(static_cast<int16_t>(delivered[i] - delivered[i - 1]) > 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<Recorded> stream = record();
    const std::vector<Step> steps = stepsOf(data, size, stream.size());
    checkVideo(stream, steps);
    checkAudioOrdering(stream, steps);
    return 0;
}
