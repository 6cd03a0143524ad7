/*
 * Implements the Opus capability around one table, kParams, whose rows give each entry of params_
 * its JSON key, default, mask bit and valid range. JSON, comparison, usability test and
 * intersection are loops over that table. The minimum packet time is the one entry those loops
 * treat differently, since its order is reversed. Stored values stay raw, and defaulted() fills in
 * the defaults when two capabilities are compared or intersected.
 */
#include "capability/CapabilityAudioOpus.h"

#include <algorithm>

#include "capability/detail/CapabilityJsonReader.h"

namespace {

// The value ranges that make a given parameter usable.
enum class Range { kSampleRate, kPacketTime, kNonZero, kFlag };

bool inRange(Range range, int value) {
    switch (range) {
        case Range::kSampleRate:
            return value >= 8000 && value <= 48000;
        case Range::kPacketTime:
            // Packet times are built from multiples of 3 or 5 ms: 3, 20 and 120 pass, while 7 fits
            // neither and 125 is above the limit.
            return value <= 120 && (value % 3 == 0 || value % 5 == 0);
        case Range::kNonZero:
            return value != 0;
        case Range::kFlag:
            return value == 0 || value == 1;
    }
    return false;
}

}  // namespace

// One table row, picked by a Param value, so the table and that enum must change in step. A
// forgotten last row would still compile and be zero-filled, leaving a null jsonKey for the JSON
// loops.
struct CapabilityAudioOpus::ParamInfo {
    const char* jsonKey;
    int defaultValue;
    int maskBit;
    Range range;
};

// In the order of the fmtp parameter table, which is also the JSON order.
const CapabilityAudioOpus::ParamInfo CapabilityAudioOpus::kParams[kParamCount] = {
    {"f_maxplaybackrate", 48000, MASK_MAXPLAYBACKRATE, Range::kSampleRate},
    {"f_sprop_maxcapturerate", 48000, MASK_SPROP_MAXCAPTURERATE, Range::kSampleRate},
    {"f_maxptime", 120, MASK_MAXPTIME, Range::kPacketTime},
    {"f_ptime", 20, MASK_PTIME, Range::kPacketTime},
    {"f_minptime", 3, MASK_MINPTIME, Range::kPacketTime},
    {"f_maxaveragebitrate", 128000, MASK_MAXAVERAGEBITRATE, Range::kNonZero},
    {"f_stereo", 0, MASK_STEREO, Range::kFlag},
    {"f_sprop_stereo", 0, MASK_SPROP_STEREO, Range::kFlag},
    {"f_cbr", 0, MASK_CBR, Range::kFlag},
    {"f_useinbandfec", 0, MASK_USEINBANDFEC, Range::kFlag},
    {"f_usedtx", 0, MASK_USEDTX, Range::kFlag},
};

CapabilityAudioOpus::CapabilityAudioOpus() : CapabilityAudio(TYPE_OPUS) {
    clockRate_ = 48000;
    // params_ has no initializer of its own, so this call gives it its first values. Inside the
    // constructor the virtual call runs this class's version, not an override.
    resetParameters();
}

Capability* CapabilityAudioOpus::clone() const {
    return cloneInto(new CapabilityAudioOpus());
}

void CapabilityAudioOpus::resetParameters() {
    std::fill(params_, params_ + kParamCount, NOT_GIVEN);
}

// Replaces just the NOT_GIVEN marker: a packet time of -1 answers 20, while a stored 0 is a given
// value and comes back as 0.
int CapabilityAudioOpus::defaulted(int index) const {
    return params_[index] == NOT_GIVEN ? kParams[index].defaultValue : params_[index];
}

int CapabilityAudioOpus::getMaxPlaybackRate() const {
    return defaulted(kMaxPlaybackRate);
}
int CapabilityAudioOpus::getSpropMaxCaptureRate() const {
    return defaulted(kSpropMaxCaptureRate);
}
int CapabilityAudioOpus::getMaxPtime() const {
    return defaulted(kMaxPtime);
}
int CapabilityAudioOpus::getPtime() const {
    return defaulted(kPtime);
}
int CapabilityAudioOpus::getMinPtime() const {
    return defaulted(kMinPtime);
}
int CapabilityAudioOpus::getMaxAverageBitRate() const {
    return defaulted(kMaxAverageBitRate);
}
int CapabilityAudioOpus::getStereo() const {
    return defaulted(kStereo);
}
int CapabilityAudioOpus::getSpropStereo() const {
    return defaulted(kSpropStereo);
}
int CapabilityAudioOpus::getCbr() const {
    return defaulted(kCbr);
}
int CapabilityAudioOpus::getUseInbandFec() const {
    return defaulted(kUseInbandFec);
}
int CapabilityAudioOpus::getUseDtx() const {
    return defaulted(kUseDtx);
}

int CapabilityAudioOpus::getPacketizationOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP) return -1;
    // Uses the raw value, so -1 and 0 both count as 20 ms and the division is never by zero. The
    // packet rate is truncated before it is multiplied by 320 header bits: 20 ms gives 50 * 320 =
    // 16000 bit/s, 60 ms gives 16 * 320 = 5120.
    const int ptime = params_[kPtime] < 1 ? 20 : params_[kPtime];
    return (1000 / ptime) * 320;
}

JSON_object CapabilityAudioOpus::toJSON() const {
    JSON_object json = CapabilityAudio::toJSON();
    for (int i = 0; i < kParamCount; ++i) {
        if (params_[i] != NOT_GIVEN) capJsonPut(json, kParams[i].jsonKey, params_[i]);
    }
    return json;
}

bool CapabilityAudioOpus::fromJSON(const JSON_object& json) {
    // Has to come before the reading, so that no earlier value survives for a key the JSON leaves
    // out.
    resetParameters();
    const bool baseOk = CapabilityAudio::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityAudioOpus");
    for (int i = 0; i < kParamCount; ++i) reader.readInt(kParams[i].jsonKey, params_[i]);
    return baseOk && reader.ok();
}

void CapabilityAudioOpus::copyTo(Capability& target) const {
    CapabilityAudio::copyTo(target);
    if (auto* opus = dynamic_cast<CapabilityAudioOpus*>(&target)) {
        std::copy(params_, params_ + kParamCount, opus->params_);
    }
}

int CapabilityAudioOpus::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    if (!takeMarks(CapabilityAudio::compare(other, mask), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    const auto* theirs = dynamic_cast<const CapabilityAudioOpus*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    // Compares defaulted values, so a parameter that is not given equals one given as its default,
    // such as packet time -1 against 20.
    for (int i = 0; i < kParamCount; ++i) {
        if (mask & kParams[i].maskBit) continue;
        // A smaller minimum packet time is the wider capability.
        if (i == kMinPtime) {
            markOrdered(theirs->defaulted(i), defaulted(i), plus, minus);
        } else {
            markOrdered(defaulted(i), theirs->defaulted(i), plus, minus);
        }
    }
    return resultOfMarks(plus, minus);
}

bool CapabilityAudioOpus::isUsable(int mask) const {
    if (!CapabilityAudio::isUsable(mask)) return false;
    for (int i = 0; i < kParamCount; ++i) {
        // Skips -1 before the range test, which would reject it for a sample rate, for example.
        // The defaults standing behind it all lie within their ranges.
        if ((mask & kParams[i].maskBit) || params_[i] == NOT_GIVEN) continue;
        if (!inRange(kParams[i].range, params_[i])) return false;
    }
    return true;
}

void CapabilityAudioOpus::intersect(const Capability& other, int mask) {
    CapabilityAudio::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityAudioOpus*>(&other);
    if (theirs == nullptr) return;
    for (int i = 0; i < kParamCount; ++i) {
        if (mask & kParams[i].maskBit) continue;
        // When neither side gives the parameter it stays not given, and toJSON() keeps leaving it
        // out.
        if (params_[i] == NOT_GIVEN && theirs->params_[i] == NOT_GIVEN) continue;
        // If just one side gives it, the default stands in for the other and the result becomes a
        // given value: packet time -1 against 40 stores 20. The minimum takes the larger value, so
        // 3 against 10 stores 10.
        params_[i] = (i == kMinPtime) ? std::max(defaulted(i), theirs->defaulted(i))
                                      : std::min(defaulted(i), theirs->defaulted(i));
    }
}
