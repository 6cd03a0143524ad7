/*
 * Keeps the last samples of a call's media in rings and turns capabilities and packet codes into
 * what a display shows. A sample advances one index shared by all the rings, then fills the new
 * slot of each ring from the medium's input and from the slot before it, which supplies the base
 * for differences, the start of the period and the last known addresses. Because the index is
 * shared, an age means the same sample in every ring. Slots are reused in place, so whatever a
 * fill does not write would stay from the ring's last lap.
 */
#include "calls/stats/CallStats.h"

#include <algorithm>
#include <mutex>

#include "base/text/UniStrBuf.h"
#include "calls/stats/RtpRateStats.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideo.h"

namespace {

// A sample's first period is taken as one monitor tick long, so that its
// frame rate counts over one second.
constexpr int64_t kFirstPeriodMs = 1000;
// isEncryptionKeySecure: the key-exchange flag of a securely exchanged key.
constexpr int kKeyExchangeSecureBit = 0x2;

// The frames a video direction delivered in the last period: timestamp
// changes of what arrived (marker bits when the sender's timestamps did not
// move), marker bits of what was sent.
int32_t periodFrames(const RtpStats& period, int direction) {
    if (direction == CallStats::DIR_TX) return period.txRtpMarkersCount;
    const int32_t changes = period.rxRtpTsChangesCount;
    // With 29 timestamp changes and 30 markers the result is 29; with no change and 30 markers it
    // is 30.
    return changes > 0 ? changes : period.rxRtpMarkersCount.get();
}

}  // namespace

// The rings get their full size here and are not resized later, which is what keeps the pointers
// given out by getSlotData valid for the object's life. At least one slot is needed, as sample()
// writes one without checking.
CallStats::CallStats(int history) : history_(std::max(1, history)) {
    for (std::vector<CallStatsSlotData>& r : rings_) r.resize(history_);
}

// The index moves once per call, before the loops, so a medium without input still uses up a slot
// and its ring stays in step with the others.
void CallStats::sample(Media media) {
    std::lock_guard<UniMutex> guard(mutex_);
    const int previous = newest_;
    if (filled_ < history_) ++filled_;
    // With a history of 800 the first sample goes to slot 1, the 799th to slot 799 and the 800th
    // to slot 0.
    newest_ = previous + 1 == history_ ? 0 : previous + 1;
    for (int medium = 0; medium < MEDIUM_COUNT; ++medium) {
        const CallStatsMediumInput* input = media[medium];
        for (int direction = 0; direction < DIRECTION_COUNT; ++direction) {
            std::vector<CallStatsSlotData>& r = ring(medium, direction);
            CallStatsSlotData& slot = r[newest_];
            if (input && previous != newest_) {
                fillSlot(slot, r[previous], *input, medium, direction);
            } else if (input) {
                // A history of one: the slot is its own previous sample.
                const CallStatsSlotData before = slot;
                fillSlot(slot, before, *input, medium, direction);
            } else {
                // The slot may hold a sample from the ring's last lap.
                slot = CallStatsSlotData();
            }
        }
    }
}

// Each ring belongs to one medium and one direction, so a field skipped here for a direction or
// medium is skipped on every lap of that ring and cannot hold a stale figure. A new field that is
// written only under some condition of the input needs a value in the other case too.
void CallStats::fillSlot(CallStatsSlotData& slot, const CallStatsSlotData& previous,
                         const CallStatsMediumInput& input, int medium, int direction) {
    const RtpSessionStats& stats = input.stats;
    const RtpStats& totals = stats.cumulative;
    const bool rx = direction == DIR_RX;

    slot.setCapability(input.capability[direction].get());
    slot.timeMs = stats.sampleTimeMs;
    // A previous time of 0 means there is no earlier sample, as at the start or after a sample in
    // which the medium was absent. A first sample at 5000 ms then gets a period from 4000 to 5000.
    slot.prevTimeMs = previous.timeMs != 0 ? previous.timeMs : stats.sampleTimeMs - kFirstPeriodMs;

    const RtpRateStats rates = rx ? RtpRateStats::receive(stats) : RtpRateStats::transmit(stats);
    slot.maxBitrate = input.maxBitrate[direction];
    // The encoder's rate belongs to the sending side; -1 marks it as not applicable for a
    // receiving slot.
    slot.encoderBitrate = rx ? -1 : input.encoderBitrate;
    slot.curMaxBitrateOvh = rates.curMaxBitrateOvh;
    slot.curBitrate = rates.curBitrate;
    slot.curBitrateOvh = rates.curBitrateOvh;
    slot.curFecBitrateOvh = rates.curFecBitrateOvh;
    slot.lastBitrateReq = rates.lastBitrateReq;
    slot.numBitrateReq = rates.numBitrateReq;
    slot.numBitrateReqDelta = rates.numBitrateReq - previous.numBitrateReq;

    const uint32_t suites = static_cast<uint32_t>(input.encryptionSuite[DIR_RX]) |
                            static_cast<uint32_t>(input.encryptionSuite[DIR_TX]);
    // The OR exceeds 1 exactly when at least one direction's suite number does: 0 and 1 give 1 and
    // do not count, 2 and 0 give 2 and do. Either this or the rates' own flag is enough.
    slot.isEncrypted = rates.isEncrypted() || suites > 1;
    slot.isEncryptionKeySecure = (input.keyExchangeFlags & kKeyExchangeSecureBit) != 0;

    // Only a session over sockets knows the far end's addresses; otherwise
    // the last ones known stand (not those of the slot's previous lap).
    const bool addressesKnown = input.hasRtpSession && input.socketSession;
    slot.rtpAddress = addressesKnown ? input.rtpAddress[direction] : previous.rtpAddress;
    slot.rtcpAddress = addressesKnown ? input.rtcpAddress[direction] : previous.rtcpAddress;
    slot.isEnabled_RTP_NACK_TX = input.hasRtpSession && (input.sendsNack || input.fecActive);

    if (rx) {
        slot.rtpNumPackets = totals.rxRtpPacketsCount;
        slot.rtpNumPacketsLost = totals.rxRtpPacketsLostCount;
        slot.rtpLostPercentage = totals.rxRtpPacketsLostPercentage;
        slot.rtpNumPacketsNACK = totals.rxRtpPacketsCountAfterNack;
        slot.rtpNumPacketsLostNACK = totals.rxRtpPacketsLostCountAfterNack;
        slot.rtpLostPercentageNACK = totals.rxRtpPacketsLostPercentageAfterNack;
        slot.rtpJitterMs = totals.rxRtpJitterMs;
        slot.fecNumPacketsRecovered = totals.rxFecPacketsRecoveredCount;
        slot.fecNumPacketsRecoveredDelta = stats.interval.rxFecPacketsRecoveredCount;
    } else {
        // What the far end reports of our packets; the repair and jitter
        // figures are the receiver's and stay as they are.
        slot.rtpNumPackets = totals.txRtpPacketsCount;
        slot.rtpNumPacketsLost = totals.txRtpPacketsLostCount;
        slot.rtpLostPercentage = totals.txRtpPacketsLostPercentage;
    }
    // The counters are running totals, so the difference from the previous slot is what this
    // period added: 1050 after 1000 gives 50. This must come after the totals above are set.
    slot.rtpNumPacketsDelta = slot.rtpNumPackets - previous.rtpNumPackets;
    slot.rtpNumPacketsLostDelta = slot.rtpNumPacketsLost - previous.rtpNumPacketsLost;
    slot.rtpNumPacketsDeltaNACK = slot.rtpNumPacketsNACK - previous.rtpNumPacketsNACK;
    slot.rtpNumPacketsLostDeltaNACK = slot.rtpNumPacketsLostNACK - previous.rtpNumPacketsLostNACK;
    slot.rtpRoundtripMs = totals.roundtripMs;
    // These are set for every medium first; the video part below replaces them, and audio and data
    // slots keep 0 and -1.
    slot.codecAnnexes = 0;
    slot.videoWidth = -1;
    slot.videoHeight = -1;

    if (medium != MEDIUM_VIDEO && medium != MEDIUM_PRESENTATION) return;
    const CallStatsFrameCounts& frames = input.frames[direction];
    slot.videoWidth = frames.width;
    slot.videoHeight = frames.height;
    slot.codecAnnexes = frames.codecAnnexes;
    slot.videoNumIntraFramesDelta = frames.intraFrames;
    slot.videoCodecErrors = frames.codecErrors;
    const int64_t spanMs = slot.timeMs - slot.prevTimeMs;
    // The division is done in integers before the conversion, so the rate is a whole number: 30
    // frames in 1001 ms give 30000 / 1001 = 29. The check on the span prevents a division by zero
    // when two samples carry the same time.
    slot.videoFps =
        spanMs > 0 ? static_cast<double>(periodFrames(stats.interval, direction) * 1000LL / spanMs)
                   : 0.0;
    slot.videoNumFastupdateReq = rates.numFastUpdateReq;
    slot.videoNumFastupdateReqDelta = rates.numFastUpdateReq - previous.videoNumFastupdateReq;
}

// The cast only takes away the const that the line above added; the object itself is not const
// here.
CallStatsSlotData* CallStats::getSlotData(int medium, int direction, int age) {
    const CallStats& self = *this;
    return const_cast<CallStatsSlotData*>(self.getSlotData(medium, direction, age));
}

const CallStatsSlotData* CallStats::getSlotData(int medium, int direction, int age) const {
    if (age < 0 || age >= history_) return nullptr;
    // Going back past slot 0 continues at the ring's end: with a history of 800 and the newest
    // slot 2, age 5 gives -3 and so slot 797.
    int index = newest_ - age;
    if (index < 0) index += history_;
    // Before the first wrap the slots above filled_ have not been written. After 10 samples, age
    // 11 gives slot 799, which is above 10, so the answer is null. Once the ring is full no index
    // can exceed filled_.
    if (index > filled_) return nullptr;
    return &rings_[medium * DIRECTION_COUNT + direction][index];
}

// The parts are appended in a fixed order: roles, name, annexes, maximum rate, payload type, clock
// rate. Negative rates mean unknown and are left out, while a negative payload type is printed as
// "dyn".
UniStr CallStats::describeCapability(const Capability* capability, bool withPayloadType,
                                     bool withMaxBitRate) {
    if (!capability) return UniStr("?");
    UniStrBuf text;
    if (capability->getClass() == Capability::CLASS_VIDEO) {
        const auto* video = dynamic_cast<const CapabilityVideo*>(capability);
        const int roles = video ? video->getH239Roles() : CapabilityVideo::H239_ROLES_NONE;
        if (roles != CapabilityVideo::H239_ROLES_NONE) {
            text.append("H239");
            if (roles & CapabilityVideo::H239_ROLE_LIVE) text.append('L');
            if (roles & CapabilityVideo::H239_ROLE_PRESENTATION) text.append('P');
            text.append('-');
        }
    }
    const UniStr name = capability->getName();
    text.append(name.isEmpty() ? "?" : name.c_str());
    const UniStr annexes = capability->getAnnexes();
    if (!annexes.isEmpty()) {
        text.append('/');
        text.append(annexes);
    }
    // The capability model counts bit rates in units of 100 bit/s.
    const int bitRate = capability->getMaxBitRate();
    // A maximum of 3840 units becomes 384000 / 1000 and prints as "@384k"; a remainder is cut off.
    if (bitRate >= 0 && withMaxBitRate) text.appendFormat("@%dk", bitRate * 100 / 1000);
    if (withPayloadType) {
        const int payloadType = capability->getPayloadType();
        if (payloadType < 0) {
            text.append(" PT=dyn");
        } else {
            text.appendFormat(" PT=%d", payloadType);
        }
        const int clockRate = capability->getEffectiveClockRate();
        if (clockRate >= 0) {
            if (clockRate % 1000 != 0) {
                text.appendFormat(" %dHz", clockRate);
            } else {
                text.appendFormat(" %dkHz", clockRate / 1000);
            }
        }
    }
    return UniStr(text);
}

// The position in the list is the rank, and a lower position wins. For 4 and 1 the positions are 6
// and 5, so 1 is returned, although 4 is the larger number.
int CallStats::pickDominantPacketState(int a, int b) {
    static constexpr int kOrder[] = {64, 32, 16, 8, 2, 1, 4, 0};
    constexpr int kLast = static_cast<int>(sizeof(kOrder) / sizeof(kOrder[0]));
    auto rank = [](int code) {
        for (int i = 0; i < kLast; ++i) {
            if (kOrder[i] == code) return i;
        }
        // A code not in the list gets the position of 0, so any other listed code wins over it.
        return kLast - 1;
    };
    return rank(a) < rank(b) ? a : b;
}
