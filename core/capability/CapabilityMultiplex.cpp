#include "capability/CapabilityMultiplex.h"

#include "capability/detail/CapabilityJsonReader.h"

namespace {

// Makes the optional sub-capability present (created with its defaults) or
// absent (released).
template <typename T>
void setPresent(T*& member, bool present) {
    if (present && member == nullptr) {
        member = new T();
    } else if (!present) {
        uniReleaseAndClear(member);
    }
}

template <typename T>
T* addRefOrNull(T* member) {
    if (member != nullptr) member->addRef();
    return member;
}

// The target's sub-capability made present exactly when the source's is, and
// then a copy of it.
template <typename T>
void copyPresence(const T* source, T*& target) {
    setPresent(target, source != nullptr);
    if (source != nullptr) source->copyTo(*target);
}

// Reads the sub-capability under key when the member is present, creating it
// first when absent. A member that is not an object is refused.
template <typename T>
void readSub(CapabilityJsonReader& reader, const char* key, T*& member) {
    const JSON_object* object = reader.readObject(key);
    if (object == nullptr) return;
    setPresent(member, true);
    reader.merge(member->fromJSON(*object));
}

}  // namespace

// --- CapabilityMultiplexH2250 -------------------------------------------------

Capability* CapabilityMultiplexH2250::clone() const {
    return cloneInto(new CapabilityMultiplexH2250());
}

// --- H223MultiplexTableCapability ---------------------------------------------

void H223MultiplexTableCapability::copyTo(H223MultiplexTableCapability& target) const {
    target.maximumNestingDepth_ = maximumNestingDepth_;
    target.maximumElementListSize_ = maximumElementListSize_;
    target.maximumSubElementListSize_ = maximumSubElementListSize_;
}

JSON_object H223MultiplexTableCapability::toJSON() const {
    JSON_object json;
    capJsonPut(json, "maximumNestingDepth", static_cast<int>(maximumNestingDepth_));
    capJsonPut(json, "maximumElementListSize", static_cast<int>(maximumElementListSize_));
    capJsonPut(json, "maximumSubElementListSize", static_cast<int>(maximumSubElementListSize_));
    return json;
}

bool H223MultiplexTableCapability::fromJSON(const JSON_object& json) {
    CapabilityJsonReader reader(json, "H223MultiplexTableCapability");
    reader.readInt("maximumNestingDepth", maximumNestingDepth_);
    reader.readInt("maximumElementListSize", maximumElementListSize_);
    reader.readInt("maximumSubElementListSize", maximumSubElementListSize_);
    return reader.ok();
}

// --- MobileOperationTransmitCapability ----------------------------------------

void MobileOperationTransmitCapability::copyTo(MobileOperationTransmitCapability& target) const {
    target.modeChangeCapability_ = modeChangeCapability_;
    target.h223AnnexA_ = h223AnnexA_;
    target.h223AnnexADoubleFlag_ = h223AnnexADoubleFlag_;
    target.h223AnnexB_ = h223AnnexB_;
    target.h223AnnexBwithHeader_ = h223AnnexBwithHeader_;
}

JSON_object MobileOperationTransmitCapability::toJSON() const {
    JSON_object json;
    capJsonPut(json, "modeChangeCapability", modeChangeCapability_);
    capJsonPut(json, "h223AnnexA", h223AnnexA_);
    capJsonPut(json, "h223AnnexADoubleFlag", h223AnnexADoubleFlag_);
    capJsonPut(json, "h223AnnexB", h223AnnexB_);
    capJsonPut(json, "h223AnnexBwithHeader", h223AnnexBwithHeader_);
    return json;
}

bool MobileOperationTransmitCapability::fromJSON(const JSON_object& json) {
    CapabilityJsonReader reader(json, "MobileOperationTransmitCapability");
    reader.readBool("modeChangeCapability", modeChangeCapability_);
    reader.readBool("h223AnnexA", h223AnnexA_);
    reader.readBool("h223AnnexADoubleFlag", h223AnnexADoubleFlag_);
    reader.readBool("h223AnnexB", h223AnnexB_);
    reader.readBool("h223AnnexBwithHeader", h223AnnexBwithHeader_);
    return reader.ok();
}

// --- MobileMultilinkFrameCapability -------------------------------------------

void MobileMultilinkFrameCapability::copyTo(MobileMultilinkFrameCapability& target) const {
    target.maximumSampleSize_ = maximumSampleSize_;
    target.maximumPayloadLength_ = maximumPayloadLength_;
}

JSON_object MobileMultilinkFrameCapability::toJSON() const {
    JSON_object json;
    capJsonPut(json, "maximumSampleSize", static_cast<int>(maximumSampleSize_));
    capJsonPut(json, "maximumPayloadLength", static_cast<int>(maximumPayloadLength_));
    return json;
}

bool MobileMultilinkFrameCapability::fromJSON(const JSON_object& json) {
    CapabilityJsonReader reader(json, "MobileMultilinkFrameCapability");
    reader.readInt("maximumSampleSize", maximumSampleSize_);
    reader.readInt("maximumPayloadLength", maximumPayloadLength_);
    return reader.ok();
}

// --- H223AnnexCCapability -----------------------------------------------------

void H223AnnexCCapability::copyTo(H223AnnexCCapability& target) const {
    target.enableFieldRsCodeCapability_ = enableFieldRsCodeCapability_;
    target.videoWithAL1M_ = videoWithAL1M_;
    target.videoWithAL2M_ = videoWithAL2M_;
    target.videoWithAL3M_ = videoWithAL3M_;
    target.audioWithAL1M_ = audioWithAL1M_;
    target.audioWithAL2M_ = audioWithAL2M_;
    target.audioWithAL3M_ = audioWithAL3M_;
    target.dataWithAL1M_ = dataWithAL1M_;
    target.dataWithAL2M_ = dataWithAL2M_;
    target.dataWithAL3M_ = dataWithAL3M_;
    target.alpduInterleaving_ = alpduInterleaving_;
    target.maximumAL1MPDUSize_ = maximumAL1MPDUSize_;
    target.maximumAL2MSDUSize_ = maximumAL2MSDUSize_;
    target.maximumAL3MSDUSize_ = maximumAL3MSDUSize_;
    target.rsCodeCapability_ = rsCodeCapability_;
}

JSON_object H223AnnexCCapability::toJSON() const {
    JSON_object json;
    capJsonPut(json, "enableField_rsCodeCapability", enableFieldRsCodeCapability_);
    capJsonPut(json, "videoWithAL1M", videoWithAL1M_);
    capJsonPut(json, "videoWithAL2M", videoWithAL2M_);
    capJsonPut(json, "videoWithAL3M", videoWithAL3M_);
    capJsonPut(json, "audioWithAL1M", audioWithAL1M_);
    capJsonPut(json, "audioWithAL2M", audioWithAL2M_);
    capJsonPut(json, "audioWithAL3M", audioWithAL3M_);
    capJsonPut(json, "dataWithAL1M", dataWithAL1M_);
    capJsonPut(json, "dataWithAL2M", dataWithAL2M_);
    capJsonPut(json, "dataWithAL3M", dataWithAL3M_);
    capJsonPut(json, "alpduInterleaving", alpduInterleaving_);
    capJsonPut(json, "maximumAL1MPDUSize", static_cast<int>(maximumAL1MPDUSize_));
    capJsonPut(json, "maximumAL2MSDUSize", static_cast<int>(maximumAL2MSDUSize_));
    capJsonPut(json, "maximumAL3MSDUSize", static_cast<int>(maximumAL3MSDUSize_));
    capJsonPut(json, "rsCodeCapability", rsCodeCapability_);
    return json;
}

bool H223AnnexCCapability::fromJSON(const JSON_object& json) {
    CapabilityJsonReader reader(json, "H223AnnexCCapability");
    // Written without the underscore, read with it: the flag has never come
    // back through JSON, and stored objects rely on that.
    reader.readBool("enableField_rsCodeCapability_", enableFieldRsCodeCapability_);
    reader.readBool("videoWithAL1M", videoWithAL1M_);
    reader.readBool("videoWithAL2M", videoWithAL2M_);
    reader.readBool("videoWithAL3M", videoWithAL3M_);
    reader.readBool("audioWithAL1M", audioWithAL1M_);
    reader.readBool("audioWithAL2M", audioWithAL2M_);
    reader.readBool("audioWithAL3M", audioWithAL3M_);
    reader.readBool("dataWithAL1M", dataWithAL1M_);
    reader.readBool("dataWithAL2M", dataWithAL2M_);
    reader.readBool("dataWithAL3M", dataWithAL3M_);
    reader.readBool("alpduInterleaving", alpduInterleaving_);
    reader.readInt("maximumAL1MPDUSize", maximumAL1MPDUSize_);
    reader.readInt("maximumAL2MSDUSize", maximumAL2MSDUSize_);
    reader.readInt("maximumAL3MSDUSize", maximumAL3MSDUSize_);
    reader.readBool("rsCodeCapability", rsCodeCapability_);
    return reader.ok();
}

// --- CapabilityMultiplexH223 --------------------------------------------------

CapabilityMultiplexH223::CapabilityMultiplexH223() : Capability(TYPE_MPX_H223) {
    multiplexTable_ = new H223MultiplexTableCapability();
}

CapabilityMultiplexH223::~CapabilityMultiplexH223() {
    uniReleaseAndClear(multiplexTable_);
    uniReleaseAndClear(mobileOperationTransmit_);
    uniReleaseAndClear(annexC_);
    uniReleaseAndClear(mobileMultilinkFrame_);
}

Capability* CapabilityMultiplexH223::clone() const {
    return cloneInto(new CapabilityMultiplexH223());
}

void CapabilityMultiplexH223::setMultiplexTablePresent(bool present) {
    setPresent(multiplexTable_, present);
}

void CapabilityMultiplexH223::setMobileOperationTransmitPresent(bool present) {
    setPresent(mobileOperationTransmit_, present);
}

void CapabilityMultiplexH223::setAnnexCPresent(bool present) {
    setPresent(annexC_, present);
}

void CapabilityMultiplexH223::setMobileMultilinkFramePresent(bool present) {
    setPresent(mobileMultilinkFrame_, present);
}

H223MultiplexTableCapability* CapabilityMultiplexH223::getMultiplexTable() const {
    return addRefOrNull(multiplexTable_);
}

MobileOperationTransmitCapability* CapabilityMultiplexH223::getMobileOperationTransmit() const {
    return addRefOrNull(mobileOperationTransmit_);
}

H223AnnexCCapability* CapabilityMultiplexH223::getAnnexC() const {
    return addRefOrNull(annexC_);
}

MobileMultilinkFrameCapability* CapabilityMultiplexH223::getMobileMultilinkFrame() const {
    return addRefOrNull(mobileMultilinkFrame_);
}

JSON_object CapabilityMultiplexH223::toJSON() const {
    JSON_object json = Capability::toJSON();
    if (multiplexTable_ != nullptr) {
        capJsonPut(json, "h223MultiplexTableCapability", multiplexTable_->toJSON());
    }
    if (mobileOperationTransmit_ != nullptr) {
        capJsonPut(json, "mobileOperationTransmitCapability", mobileOperationTransmit_->toJSON());
    }
    if (annexC_ != nullptr) capJsonPut(json, "h223AnnexCCapability", annexC_->toJSON());
    if (mobileMultilinkFrame_ != nullptr) {
        capJsonPut(json, "mobileMultilinkFrameCapability", mobileMultilinkFrame_->toJSON());
    }
    capJsonPut(json, "enableField_bitRate", enableFieldBitRate_);
    capJsonPut(json, "transportWithIFrames", transportWithIFrames_);
    capJsonPut(json, "dataWithAL1", dataWithAL1_);
    capJsonPut(json, "dataWithAL2", dataWithAL2_);
    capJsonPut(json, "dataWithAL3", dataWithAL3_);
    capJsonPut(json, "audioWithAL1", audioWithAL1_);
    capJsonPut(json, "audioWithAL2", audioWithAL2_);
    capJsonPut(json, "audioWithAL3", audioWithAL3_);
    capJsonPut(json, "videoWithAL1", videoWithAL1_);
    capJsonPut(json, "videoWithAL2", videoWithAL2_);
    capJsonPut(json, "videoWithAL3", videoWithAL3_);
    capJsonPut(json, "maximumAl2SDUSize", static_cast<int>(maximumAl2SDUSize_));
    capJsonPut(json, "maximumAl3SDUSize", static_cast<int>(maximumAl3SDUSize_));
    capJsonPut(json, "maximumDelayJitter", static_cast<int>(maximumDelayJitter_));
    capJsonPut(json, "maxMUXPDUSizeCapability", maxMUXPDUSizeCapability_);
    capJsonPut(json, "nsrpSupport", nsrpSupport_);
    capJsonPut(json, "bitRate", static_cast<int>(bitRate_));
    return json;
}

bool CapabilityMultiplexH223::fromJSON(const JSON_object& json) {
    const bool baseOk = Capability::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityMultiplexH223");
    readSub(reader, "h223MultiplexTableCapability", multiplexTable_);
    readSub(reader, "mobileOperationTransmitCapability", mobileOperationTransmit_);
    readSub(reader, "h223AnnexCCapability", annexC_);
    readSub(reader, "mobileMultilinkFrameCapability", mobileMultilinkFrame_);
    reader.readInt("maximumAl2SDUSize", maximumAl2SDUSize_);
    reader.readInt("maximumAl3SDUSize", maximumAl3SDUSize_);
    reader.readInt("maximumDelayJitter", maximumDelayJitter_);
    reader.readInt("bitRate", bitRate_);
    reader.readBool("enableField_bitRate", enableFieldBitRate_);
    reader.readBool("transportWithIFrames", transportWithIFrames_);
    reader.readBool("dataWithAL1", dataWithAL1_);
    reader.readBool("dataWithAL2", dataWithAL2_);
    reader.readBool("dataWithAL3", dataWithAL3_);
    reader.readBool("audioWithAL1", audioWithAL1_);
    reader.readBool("audioWithAL2", audioWithAL2_);
    reader.readBool("audioWithAL3", audioWithAL3_);
    reader.readBool("videoWithAL1", videoWithAL1_);
    reader.readBool("videoWithAL2", videoWithAL2_);
    reader.readBool("videoWithAL3", videoWithAL3_);
    reader.readBool("maxMUXPDUSizeCapability", maxMUXPDUSizeCapability_);
    reader.readBool("nsrpSupport", nsrpSupport_);
    return baseOk && reader.ok();
}

void CapabilityMultiplexH223::copyTo(Capability& target) const {
    auto* h223 = dynamic_cast<CapabilityMultiplexH223*>(&target);
    if (h223 != nullptr && h223 != this) {
        h223->enableFieldBitRate_ = enableFieldBitRate_;
        h223->transportWithIFrames_ = transportWithIFrames_;
        h223->dataWithAL1_ = dataWithAL1_;
        h223->dataWithAL2_ = dataWithAL2_;
        h223->dataWithAL3_ = dataWithAL3_;
        h223->audioWithAL1_ = audioWithAL1_;
        h223->audioWithAL2_ = audioWithAL2_;
        h223->audioWithAL3_ = audioWithAL3_;
        h223->videoWithAL1_ = videoWithAL1_;
        h223->videoWithAL2_ = videoWithAL2_;
        h223->videoWithAL3_ = videoWithAL3_;
        h223->maximumAl2SDUSize_ = maximumAl2SDUSize_;
        h223->maximumAl3SDUSize_ = maximumAl3SDUSize_;
        h223->maximumDelayJitter_ = maximumDelayJitter_;
        h223->maxMUXPDUSizeCapability_ = maxMUXPDUSizeCapability_;
        h223->nsrpSupport_ = nsrpSupport_;
        h223->bitRate_ = bitRate_;
        copyPresence(multiplexTable_, h223->multiplexTable_);
        copyPresence(mobileOperationTransmit_, h223->mobileOperationTransmit_);
        copyPresence(annexC_, h223->annexC_);
        copyPresence(mobileMultilinkFrame_, h223->mobileMultilinkFrame_);
    }
    Capability::copyTo(target);
}
