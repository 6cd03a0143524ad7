/*
 * Replays a trace of network delays against each jitter buffer in simulated time and reduces the
 * run to one Point. Every run sorts the packets by arrival, then steps a playout loop from the
 * first arrival: packets due by the step's time go in first, then audio is pulled and its age
 * measured. No real time passes, so a result depends on the trace and the buffer alone. The speech
 * samples are cached in a static vector that the engine and FIFO runs share. The last two
 * functions compare a measured Point with a curve of FIFO points.
 */
#include "testsupport/JitterDelayComparison.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

#include "codec/jitter/AudioJitterBuffer.h"
#include "jitterbuffer/WebRtcNetEQ.h"
#include "testsupport/AudioTestSignal.h"
#include "testsupport/ManualClock.h"

namespace jitter_delay {
namespace {

constexpr int kDelayRate = 8000;
constexpr int kPacketSamples = kDelayRate * kPacketMs / 1000;
constexpr int kPullMs = 10;
constexpr int kPullSamples = kDelayRate * kPullMs / 1000;
// Steps in the first second after the first arrival are played but not measured, so start-up
// buffering and adaptation stay out of the means.
constexpr int kSettleMs = 1000;

struct Arrival {
    // Position in the sending order; it also gives the sending time (index * 20 ms) and the first
    // sample (index * 160), so it must survive the sort by arrival.
    int index;
    double atMs;
};

// Packets in arrival order.
std::vector<Arrival> arrivalsOf(const std::vector<double>& trace) {
    std::vector<Arrival> out;
    for (size_t i = 0; i < trace.size(); ++i) {
        out.push_back({static_cast<int>(i), static_cast<double>(i) * kPacketMs + trace[i]});
    }
    // Stable, so packets arriving at the same instant stay in sending order; swapped, the FIFO
    // would play them out of order and they would count as late.
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    return out;
}

// The largest arrival time is searched for, since a reordered trace need not end with its last
// packet. The 50 extra pulls add 500 ms: a last arrival at 10040 ms gives 1004 + 50 = 1054 pulls.
int pullsFor(const std::vector<double>& trace) {
    double last = 0;
    for (size_t i = 0; i < trace.size(); ++i)
        last = std::max(last, static_cast<double>(i) * kPacketMs + trace[i]);
    return static_cast<int>(last / kPullMs) + 50;
}

// Returns at least packets * 160 samples. The reference is to the static cache, and a later call
// for a longer trace replaces the contents, so sample pointers must not be kept across calls.
const std::vector<int16_t>& speechFor(size_t packets) {
    static std::vector<int16_t> speech;
    const size_t needed = packets * kPacketSamples;
    if (speech.size() < needed) {
        speech = makeSpeechLikeSignal(kDelayRate,
                                      static_cast<double>(packets) * kPacketMs / 1000.0 + 1.0);
    }
    return speech;
}

// Decoder callback given to the engine. The payload is already 16-bit samples in host byte order,
// so decoding is a byte copy; 320 bytes return 160 samples, and a null or empty payload returns 0.
int pcmDecode(void*, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
              int16_t* speechType) {
    *speechType = 1;
    if (encoded == nullptr || lengthBytes <= 0) return 0;
    // Halving and doubling the length drops an odd trailing byte, so only whole samples are
    // written.
    std::copy(encoded, encoded + (lengthBytes / 2) * 2, reinterpret_cast<uint8_t*>(output));
    return lengthBytes / 2;
}

int pcmDuration(void*, const uint8_t*, int16_t lengthBytes) {
    return lengthBytes / 2;
}

}  // namespace

// The labels quote figures set in makeTrace, so the two must be changed together.
const char* traceName(TraceKind kind) {
    switch (kind) {
        case TraceKind::Constant:
            return "constant";
        case TraceKind::Gaussian:
            return "gaussian 20 ms";
        case TraceKind::Spikes:
            return "300 ms spikes";
        case TraceKind::Reordering:
            return "reordering";
    }
    return "?";
}

std::vector<double> makeTrace(TraceKind kind, int packets, unsigned seed) {
    // The same kind, packet count and seed give the same trace again, which lets the buffers be
    // compared on identical input.
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // A negative packet count gives an empty trace.
    std::vector<double> delay(static_cast<size_t>(std::max(packets, 0)));
    for (size_t i = 0; i < delay.size(); ++i) {
        const double sentMs = static_cast<double>(i) * kPacketMs;
        switch (kind) {
            case TraceKind::Constant:
                delay[i] = 40.0;
                break;
            case TraceKind::Gaussian:
                // The spread is as large as the 20 ms packet spacing, so neighbours often swap
                // places; the clamp keeps a packet from arriving before it was sent.
                delay[i] = std::max(0.0, 60.0 + 20.0 * gauss(random));
                break;
            case TraceKind::Spikes: {
                delay[i] = 30.0 + 10.0 * (uniform(random) - 0.5);
                // A spike starts every 5 s (from 2 s on): the path holds
                // everything for 300 ms, then releases it at once.
                const double sinceSpike = std::fmod(sentMs - 2000.0, 5000.0);
                // The extra delay shrinks as fast as sending time advances: packets sent at 2000
                // and 2100 ms get 300 and 200 ms more, so both arrive near 2330 ms, in an order
                // their own jitter decides. The test on sentMs is needed because fmod of a
                // negative number is negative and would pass as under 300.
                if (sentMs >= 2000.0 && sinceSpike < 300.0) delay[i] += 300.0 - sinceSpike;
                break;
            }
            case TraceKind::Reordering:
                delay[i] = 40.0 + (uniform(random) < 0.1 ? 30.0 + 30.0 * uniform(random) : 0.0);
                break;
        }
    }
    return delay;
}

Point runEngine(const std::vector<double>& trace) {
    const std::vector<Arrival> arrivals = arrivalsOf(trace);
    const std::vector<int16_t>& speech = speechFor(trace.size());
    int bytes = 0;
    WebRtcNetEQ_InstanceBytes(&bytes);
    // The engine allocates nothing here itself: it reports its size and works in memory bound to
    // it. The size is rounded up to whole 64-bit words, which also aligns it. This vector and
    // packetMemory own the storage and must outlive the last use of inst.
    std::vector<uint64_t> instanceMemory(static_cast<size_t>(bytes + 7) / 8, 0);
    void* inst = nullptr;
    WebRtcNetEQ_BindInstance(&inst, instanceMemory.data());
    const int id = kDecoderPcm16B8k;
    int maxPackets = 0, packetBytes = 0, overhead = 0;
    // Asks for the buffer size that this one codec needs; the instance has to be bound before, and
    // the answers feed the bind call below.
    WebRtcNetEQ_PacketBufferNeeds(inst, &id, 1, 1, &maxPackets, &packetBytes, &overhead);
    std::vector<uint64_t> packetMemory(static_cast<size_t>(packetBytes + 7) / 8, 0);
    WebRtcNetEQ_BindPacketBuffer(inst, maxPackets, packetMemory.data(), packetBytes);
    WebRtcNetEQ_Setup(inst, kDelayRate);
    DecoderDefinition pcm;
    pcm.id = id;
    // Has to match the payloadType put in each header below, which is how the engine finds this
    // decoder.
    pcm.payloadType = 1;
    pcm.decode = pcmDecode;
    pcm.duration = pcmDuration;
    pcm.sampleRate = kDelayRate;
    WebRtcNetEQ_AddCodec(inst, &pcm);

    size_t next = 0;
    double delaySum = 0;
    int delayCount = 0;
    double expanded = 0;
    int statsSeconds = 0;
    const int pulls = pullsFor(trace);
    const double firstMs = arrivals.empty() ? 0 : arrivals.front().atMs;
    for (int t = 0; t < pulls; ++t) {
        const double now = firstMs + t * kPullMs;
        while (next < arrivals.size() && arrivals[next].atMs <= now) {
            const int i = arrivals[next].index;
            RtpHeaderInfo header;
            header.payloadType = 1;
            header.sequenceNumber = static_cast<uint16_t>(i);
            header.timestamp = static_cast<uint32_t>(i * kPacketSamples);
            header.ssrc = 0xDE1A;
            // The last argument is the receive time on the 8 kHz sample clock: 1050 ms becomes
            // 8400. It is the time of the pull, not the exact arrival, so it is up to 10 ms later
            // than the trace says.
            WebRtcNetEQ_InsertPayload(inst, &header,
                                      reinterpret_cast<const uint8_t*>(
                                          speech.data() + static_cast<size_t>(i) * kPacketSamples),
                                      2 * kPacketSamples,
                                      static_cast<uint32_t>(now * kDelayRate / 1000));
            ++next;
        }
        int16_t out[2 * 480];
        int16_t count = 0;
        WebRtcNetEQ_PlayOut(inst, out, &count);
        // Measuring ends once the last packet has gone in, so the buffer running dry at the end is
        // not taken for loss.
        const bool counted = t * kPullMs >= kSettleMs && next < arrivals.size();
        uint32_t played = 0;
        if (counted && WebRtcNetEQ_PlayedTimestamp(inst, &played) == 0) {
            // Timestamps start at 0 for the packet sent at 0 ms, so a played timestamp converts
            // straight to a sending time: 16000 is 2000 ms, and played at 2060 ms it is 60 ms old.
            delaySum += now - static_cast<double>(played) * 1000.0 / kDelayRate;
            ++delayCount;
        }
        // Once per simulated second. The read at t = 99 falls in the settling time and is left
        // out; the first one counted is at t = 199.
        if ((t + 1) % (1000 / kPullMs) == 0) {
            NetworkStatsRecord stats;
            WebRtcNetEQ_ReadNetworkStats(inst, &stats);
            if (counted) {
                // Q14 fixed point, where 16384 is 1.0: a rate of 1638 adds about 0.1 for that
                // second.
                expanded += stats.expandRateQ14 / 16384.0;
                ++statsSeconds;
            }
        }
    }
    Point point;
    point.meanDelayMs = delayCount > 0 ? delaySum / delayCount : 0;
    point.lateShare = statsSeconds > 0 ? expanded / statsSeconds : 0;
    return point;
}

Point runFifo(const std::vector<double>& trace, int delayMs) {
    const std::vector<Arrival> arrivals = arrivalsOf(trace);
    const std::vector<int16_t>& speech = speechFor(trace.size());
    ManualClock clock;
    // As the audio line sets it up for a fixed delay: target, too-big and
    // recovery thresholds all at the delay, not adaptive, 500 ms at most
    // (more when the delay asks for it). It recovers (delivers nothing)
    // until the delay is buffered after every starvation, and drops what
    // lies above the delay once even the 6 s minimum exceeds it.
    AudioJitterBuffer fifo(kDelayRate, delayMs, std::max(500, 2 * delayMs), delayMs, delayMs, false,
                           "delay", nullptr, &clock);
    // Mirrors the FIFO's contents, because the samples it hands back do not say which packet they
    // came from. The mirror must follow each add, read and drop.
    struct Queued {
        int index;  // packet
        double sentMs;
        int samples;  // not yet played
    };
    std::deque<Queued> queued;  // what the FIFO holds, oldest first
    size_t next = 0;
    double delaySum = 0;
    int delayCount = 0;
    double late = 0;
    double played = 0;
    int newestPlayed = -1;
    const int pulls = pullsFor(trace);
    const double firstMs = arrivals.empty() ? 0 : arrivals.front().atMs;
    for (int t = 0; t < pulls; ++t) {
        const double now = firstMs + t * kPullMs;
        clock.set(100000u + static_cast<uint32_t>(now));
        // Taken before the packets go in, so the step that delivers the last of them is still
        // measured.
        const bool counted = t * kPullMs >= kSettleMs && next < arrivals.size();
        while (next < arrivals.size() && arrivals[next].atMs <= now) {
            const int i = arrivals[next].index;
            const int taken = fifo.addSamples(
                speech.data() + static_cast<size_t>(i) * kPacketSamples, kPacketSamples, nullptr);
            if (taken > 0) queued.push_back({i, static_cast<double>(i) * kPacketMs, taken});
            // Samples the FIFO did not accept are lost; a refused packet counts with all its 160.
            if (counted) late += kPacketSamples - std::max(taken, 0);
            ++next;
        }
        int16_t out[kPullSamples];
        const int n = std::max(0, fifo.readSamples(out, kPullSamples));
        if (n < kPullSamples) fifo.onStarving();
        // The audio played: the first sample read tells its packet's age.
        if (counted && n > 0 && !queued.empty()) {
            // Has to come before the played samples are popped, which may remove this packet from
            // the mirror.
            delaySum += now - queued.front().sentMs;
            ++delayCount;
        }
        int toPop = n;
        while (toPop > 0 && !queued.empty()) {
            Queued& front = queued.front();
            const int take = std::min(toPop, front.samples);
            // A packet played after a later one is in the wrong place: late.
            if (counted && front.index < newestPlayed) late += take;
            newestPlayed = std::max(newestPlayed, front.index);
            front.samples -= take;
            toPop -= take;
            if (front.samples == 0) queued.pop_front();
        }
        // Samples the FIFO dropped to cut its delay back went from the
        // front, unplayed.
        int held = 0;
        for (const Queued& q : queued) held += q.samples;
        // What the mirror holds beyond the FIFO's own fill was dropped inside it: 960 samples
        // against 100 ms (800 samples) means 160 are gone. Differences below 8 samples, 1 ms, are
        // ignored because the fill is given in milliseconds.
        int dropped = held - fifo.getFifoMs() * kDelayRate / 1000;
        while (dropped >= kDelayRate / 1000 && !queued.empty()) {
            const int take = std::min(dropped, queued.front().samples);
            if (counted) late += take;
            queued.front().samples -= take;
            dropped -= take;
            if (queued.front().samples == 0) queued.pop_front();
        }
        if (counted) {
            late += kPullSamples - n;
            played += kPullSamples;
        }
    }
    Point point;
    point.meanDelayMs = delayCount > 0 ? delaySum / delayCount : 0;
    // A dropped sample can count once as dropped and again as the gap it leaves in playout, so the
    // sum can exceed the audio played; the cap keeps the share within 0..1.
    point.lateShare = played > 0 ? std::min(1.0, late / played) : 0;
    return point;
}

Point runSpeex(const std::vector<double>& trace) {
    const std::vector<Arrival> arrivals = arrivalsOf(trace);
    JitterBuffer* jitter = jitter_buffer_init(kPacketSamples);
    size_t next = 0;
    double delaySum = 0;
    int delayCount = 0;
    int missing = 0;
    int frames = 0;
    // Only timing is measured here, so the packets carry placeholder bytes instead of speech.
    char payload[4] = {};
    // This loop steps by whole packets of 20 ms, so it needs half as many steps as there are 10 ms
    // pulls.
    const int pulls = pullsFor(trace) / (kPacketMs / kPullMs);
    const double firstMs = arrivals.empty() ? 0 : arrivals.front().atMs;
    bool started = false;
    for (int t = 0; t < pulls; ++t) {
        const double now = firstMs + t * kPacketMs;
        while (next < arrivals.size() && arrivals[next].atMs <= now) {
            const int i = arrivals[next].index;
            JitterBufferPacket packet{payload,
                                      sizeof payload,
                                      static_cast<spx_uint32_t>(i * kPacketSamples),
                                      kPacketSamples,
                                      static_cast<spx_uint16_t>(i),
                                      0};
            jitter_buffer_put(jitter, &packet);
            started = true;
            ++next;
        }
        // The first step is at the first arrival, so this skips only when the trace is empty.
        if (!started) continue;
        char outBytes[64];
        JitterBufferPacket out{outBytes, sizeof outBytes, 0, 0, 0, 0};
        spx_int32_t offset = 0;
        const int result = jitter_buffer_get(jitter, &out, kPacketSamples, &offset);
        // One tick per get moves the buffer's playout time on by a frame. Both run in uncounted
        // steps too, so that the buffer adapts during settling.
        jitter_buffer_tick(jitter);
        const bool counted = t * kPacketMs >= kSettleMs && next < arrivals.size();
        if (!counted) continue;
        ++frames;
        if (result == JITTER_BUFFER_OK) {
            delaySum += now - static_cast<double>(out.timestamp) * 1000.0 / kDelayRate;
            ++delayCount;
        } else {
            // Any result but OK means no packet for this frame, whether it was lost, is late, or
            // the buffer inserted a gap to raise its delay.
            ++missing;
        }
    }
    jitter_buffer_destroy(jitter);
    Point point;
    point.meanDelayMs = delayCount > 0 ? delaySum / delayCount : 0;
    point.lateShare = frames > 0 ? static_cast<double>(missing) / frames : 0;
    return point;
}

double fifoDelayAt(const std::vector<Point>& fifoCurve, double lateShare) {
    if (fifoCurve.empty()) return 0;
    std::vector<Point> curve = fifoCurve;
    // By late share; of equal shares the one with less delay first.
    std::sort(curve.begin(), curve.end(), [](const Point& a, const Point& b) {
        return a.lateShare != b.lateShare ? a.lateShare < b.lateShare
                                          : a.meanDelayMs < b.meanDelayMs;
    });
    if (lateShare <= curve.front().lateShare) return curve.front().meanDelayMs;
    if (lateShare >= curve.back().lateShare) return curve.back().meanDelayMs;
    for (size_t k = 1; k < curve.size(); ++k) {
        // Stops at the first point whose share is not below the one asked for. With 100 ms at 0.01
        // and 60 ms at 0.05, a share of 0.02 lies a quarter of the way: 100 - 0.25 * 40 = 90 ms.
        if (lateShare <= curve[k].lateShare) {
            const Point& a = curve[k - 1];
            const Point& b = curve[k];
            const double span = b.lateShare - a.lateShare;
            if (span <= 0) return std::min(a.meanDelayMs, b.meanDelayMs);
            return a.meanDelayMs +
                   (lateShare - a.lateShare) / span * (b.meanDelayMs - a.meanDelayMs);
        }
    }
    return curve.back().meanDelayMs;
}

// Returns the first match in the caller's order, not the best one, as a pointer into fifoCurve
// that is valid only while that vector lives unchanged. With a tolerance of 5 ms, a point at 80 ms
// is beaten by 74 ms at the same share, but not by 75 ms.
const Point* dominatingFifoPoint(const std::vector<Point>& fifoCurve, const Point& point,
                                 double toleranceMs) {
    for (const Point& fifo : fifoCurve) {
        if (fifo.meanDelayMs + toleranceMs < point.meanDelayMs && fifo.lateShare <= point.lateShare)
            return &fifo;
    }
    return nullptr;
}

}  // namespace jitter_delay
