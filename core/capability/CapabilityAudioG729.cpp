/*
 * Implements two 8 kHz speech codec capabilities on top of CapabilityAudio, each holding a frame
 * count per packet and on/off flags. JSON, copying, comparing and intersecting start with the base
 * class and then treat the own fields, so a new field has to be added to each of these methods. In
 * compare() and intersect() a set mask bit leaves its field out. The bits are specific to a class:
 * 0x200000 is annex A in one and silence suppression in the other.
 */
#include "capability/CapabilityAudioG729.h"

#include <algorithm>

#include "capability/detail/CapabilityJsonReader.h"

// --- G.729 ----------------------------------------------------------------------

CapabilityAudioG729::CapabilityAudioG729() : CapabilityAudio(TYPE_G729) {
    clockRate_ = 8000;
}

// Creates this exact type, so a derived class needs its own clone() or its copies would lose the
// derived part.
Capability* CapabilityAudioG729::clone() const {
    return cloneInto(new CapabilityAudioG729());
}

// Works letter by letter through the annex setters: "Ab" with enable true switches both on, and an
// annex that is not named keeps its state.
bool CapabilityAudioG729::setAnnexes(const UniStrAbstract& letters, bool enable) {
    for (int i = 0; i < letters.length(); ++i) {
        const char c = letters.charAt(i);
        if (c == 'A' || c == 'a') setAnnexA(enable);
        if (c == 'B' || c == 'b') setAnnexB(enable);
    }
    return false;
}

UniStr CapabilityAudioG729::getAnnexes() const {
    UniStr annexes;
    if (annexA_) annexes += 'A';
    if (annexB_) annexes += 'B';
    return annexes;
}

// Header cost in bit/s: 10 ms frames make 100 packets a second at one frame each, and 40 bytes of
// IPv4, UDP and RTP headers are 320 bits, hence 32000. The default of 2 frames halves that to
// 16000. The test of value_ also keeps zero out of the division.
int CapabilityAudioG729::getPacketizationOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP || value_ <= 0) return -1;
    return 32000 / value_;
}

JSON_object CapabilityAudioG729::toJSON() const {
    JSON_object json = CapabilityAudio::toJSON();
    capJsonPut(json, "f_annexA", annexA_);
    capJsonPut(json, "f_annexB", annexB_);
    capJsonPut(json, "value", static_cast<int>(value_));
    return json;
}

bool CapabilityAudioG729::fromJSON(const JSON_object& json) {
    // The base result is kept instead of returned at once, so the own fields are read even when
    // the base part fails. After a false result the object may therefore be partly updated.
    const bool baseOk = CapabilityAudio::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityAudioG729");
    // Stored JSON and peers write the count as "value" but it has always been
    // read from "value_"; the written one is deliberately not taken back.
    reader.readInt("value_", value_);
    reader.readBool("f_annexA", annexA_);
    reader.readBool("f_annexB", annexB_);
    return baseOk && reader.ok();
}

void CapabilityAudioG729::copyTo(Capability& target) const {
    CapabilityAudio::copyTo(target);
    // A target of another type receives just the base part, and no error is reported.
    if (auto* g729 = dynamic_cast<CapabilityAudioG729*>(&target)) {
        g729->value_ = value_;
        g729->annexA_ = annexA_;
        g729->annexB_ = annexB_;
    }
}

int CapabilityAudioG729::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    // The base comparison seeds the marks, so a difference found there counts together with those
    // of the fields below.
    if (!takeMarks(CapabilityAudio::compare(other, mask), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    const auto* theirs = dynamic_cast<const CapabilityAudioG729*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    if (!(mask & MASK_VALUE)) markOrdered(value_, theirs->value_, plus, minus);
    if (!(mask & MASK_ANNEX_A)) markOrdered(annexA_, theirs->annexA_, plus, minus);
    if (!(mask & MASK_ANNEX_B)) markOrdered(annexB_, theirs->annexB_, plus, minus);
    return resultOfMarks(plus, minus);
}

bool CapabilityAudioG729::isUsable(int mask) const {
    return isUsableWithFrames(mask, MASK_VALUE, value_);
}

// Narrows this object to what both sides support: 2 and 4 frames leave 2, and an annex stays on
// just when both have it. With another type the base part has already been intersected when the
// method returns.
void CapabilityAudioG729::intersect(const Capability& other, int mask) {
    CapabilityAudio::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityAudioG729*>(&other);
    if (theirs == nullptr) return;
    if (!(mask & MASK_VALUE)) value_ = std::min(value_, theirs->value_);
    if (!(mask & MASK_ANNEX_A)) annexA_ = annexA_ && theirs->annexA_;
    if (!(mask & MASK_ANNEX_B)) annexB_ = annexB_ && theirs->annexB_;
}

// --- G.723.1 --------------------------------------------------------------------

CapabilityAudioG7231::CapabilityAudioG7231() : CapabilityAudio(TYPE_G7231) {
    clockRate_ = 8000;
}

Capability* CapabilityAudioG7231::clone() const {
    return cloneInto(new CapabilityAudioG7231());
}

UniStr CapabilityAudioG7231::getAnnexes() const {
    return silenceSuppression_ ? UniStr("A") : UniStr();
}

// The cost falls as more frames share a packet: 1 frame gives 10880, 2 give 5440, and 3 give 3626
// after integer division.
int CapabilityAudioG7231::getPacketizationOverhead(int kind) const {
    if (kind != OVERHEAD_RTP_UDP_IP || maxAlSduAudioFrames_ <= 0) return -1;
    return 10880 / maxAlSduAudioFrames_;
}

JSON_object CapabilityAudioG7231::toJSON() const {
    JSON_object json = CapabilityAudio::toJSON();
    capJsonPut(json, "f_maxAl_sduAudioFrames", static_cast<int>(maxAlSduAudioFrames_));
    capJsonPut(json, "f_silenceSuppression", silenceSuppression_);
    return json;
}

bool CapabilityAudioG7231::fromJSON(const JSON_object& json) {
    const bool baseOk = CapabilityAudio::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityAudioG7231");
    // Both keys match the ones toJSON() writes, so the frame count and the flag can make the round
    // trip.
    reader.readInt("f_maxAl_sduAudioFrames", maxAlSduAudioFrames_);
    reader.readBool("f_silenceSuppression", silenceSuppression_);
    return baseOk && reader.ok();
}

void CapabilityAudioG7231::copyTo(Capability& target) const {
    CapabilityAudio::copyTo(target);
    if (auto* g7231 = dynamic_cast<CapabilityAudioG7231*>(&target)) {
        g7231->maxAlSduAudioFrames_ = maxAlSduAudioFrames_;
        g7231->silenceSuppression_ = silenceSuppression_;
    }
}

int CapabilityAudioG7231::compare(const Capability& other, int mask) const {
    // Two marks are needed because fields can disagree: more frames on this side and silence
    // suppression just on the other point in opposite directions.
    bool plus = false;
    bool minus = false;
    if (!takeMarks(CapabilityAudio::compare(other, mask), plus, minus)) {
        return COMPARE_INCOMPARABLE;
    }
    const auto* theirs = dynamic_cast<const CapabilityAudioG7231*>(&other);
    if (theirs == nullptr) return COMPARE_INCOMPARABLE;
    if (!(mask & MASK_MAX_AL_SDU_AUDIO_FRAMES)) {
        markOrdered(maxAlSduAudioFrames_, theirs->maxAlSduAudioFrames_, plus, minus);
    }
    if (!(mask & MASK_SILENCE_SUPPRESSION)) {
        markOrdered(silenceSuppression_, theirs->silenceSuppression_, plus, minus);
    }
    return resultOfMarks(plus, minus);
}

bool CapabilityAudioG7231::isUsable(int mask) const {
    return isUsableWithFrames(mask, MASK_MAX_AL_SDU_AUDIO_FRAMES, maxAlSduAudioFrames_);
}

void CapabilityAudioG7231::intersect(const Capability& other, int mask) {
    CapabilityAudio::intersect(other, mask);
    const auto* theirs = dynamic_cast<const CapabilityAudioG7231*>(&other);
    if (theirs == nullptr) return;
    if (!(mask & MASK_MAX_AL_SDU_AUDIO_FRAMES)) {
        maxAlSduAudioFrames_ = std::min(maxAlSduAudioFrames_, theirs->maxAlSduAudioFrames_);
    }
    if (!(mask & MASK_SILENCE_SUPPRESSION)) {
        silenceSuppression_ = silenceSuppression_ && theirs->silenceSuppression_;
    }
}
