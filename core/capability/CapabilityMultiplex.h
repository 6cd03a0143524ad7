#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "capability/Capability.h"

// Multiplex capabilities: how media are carried rather than a codec. Their
// media class stays 0; compare, isUsable and intersect are the base ones.

// H.225.0: media over RTP. Adds nothing to the base.
class CapabilityMultiplexH2250 : public Capability {
public:
    CapabilityMultiplexH2250() : Capability(TYPE_MPX_H2250) {}
    Capability* clone() const override;
    void copyTo(Capability& target) const override { Capability::copyTo(target); }
    JSON_object toJSON() const override { return Capability::toJSON(); }
    bool fromJSON(const JSON_object& json) override { return Capability::fromJSON(json); }
};

// --- the sub-capabilities of H.223 (H.245 H223Capability) --------------------

// The choice between the basic and the enhanced multiplex table lives in
// maximumNestingDepth: 0 means basic.
class H223MultiplexTableCapability : public ReferencedObject {
public:
    virtual void setBasic(bool basic) { maximumNestingDepth_ = basic ? 0 : 1; }
    virtual bool isBasic() const { return maximumNestingDepth_ == 0; }
    virtual bool isEnhanced() const { return !isBasic(); }
    virtual void copyTo(H223MultiplexTableCapability& target) const;
    virtual JSON_object toJSON() const;
    virtual bool fromJSON(const JSON_object& json);

    int32_t maximumNestingDepth_ = 0;
    int32_t maximumElementListSize_ = 0;
    int32_t maximumSubElementListSize_ = 0;
};

class MobileOperationTransmitCapability : public ReferencedObject {
public:
    virtual void copyTo(MobileOperationTransmitCapability& target) const;
    virtual JSON_object toJSON() const;
    virtual bool fromJSON(const JSON_object& json);

    bool modeChangeCapability_ = false;
    bool h223AnnexA_ = true;
    bool h223AnnexADoubleFlag_ = false;
    bool h223AnnexB_ = true;
    bool h223AnnexBwithHeader_ = false;
};

class MobileMultilinkFrameCapability : public ReferencedObject {
public:
    virtual void copyTo(MobileMultilinkFrameCapability& target) const;
    virtual JSON_object toJSON() const;
    virtual bool fromJSON(const JSON_object& json);

    int32_t maximumSampleSize_ = 0;
    int32_t maximumPayloadLength_ = 0;
};

// Written with "enableField_rsCodeCapability", read from
// "enableField_rsCodeCapability_": that flag does not come back through JSON.
class H223AnnexCCapability : public ReferencedObject {
public:
    virtual bool getEnableFieldRsCodeCapability() const { return enableFieldRsCodeCapability_; }
    virtual void setEnableFieldRsCodeCapability(bool on) { enableFieldRsCodeCapability_ = on; }
    virtual void copyTo(H223AnnexCCapability& target) const;
    virtual JSON_object toJSON() const;
    virtual bool fromJSON(const JSON_object& json);

    bool enableFieldRsCodeCapability_ = false;
    bool videoWithAL1M_ = false;
    bool videoWithAL2M_ = false;
    bool videoWithAL3M_ = false;
    bool audioWithAL1M_ = false;
    bool audioWithAL2M_ = false;
    bool audioWithAL3M_ = false;
    bool dataWithAL1M_ = false;
    bool dataWithAL2M_ = false;
    bool dataWithAL3M_ = false;
    bool alpduInterleaving_ = false;
    int32_t maximumAL1MPDUSize_ = 0;
    int32_t maximumAL2MSDUSize_ = 0;
    int32_t maximumAL3MSDUSize_ = 0;
    bool rsCodeCapability_ = false;
};

// H.223: the multiplex of circuit-switched terminals with its H.245
// parameters, which travel only in the JSON form. The capability holds one
// reference to each present sub-capability. The multiplex table is created
// by the constructor; once removed (setMultiplexTablePresent(false)) the JSON
// form omits it, copyTo makes the target match, and a JSON member
// "h223MultiplexTableCapability" creates it again.
class CapabilityMultiplexH223 : public Capability {
public:
    CapabilityMultiplexH223();
    ~CapabilityMultiplexH223() override;

    Capability* clone() const override;
    JSON_object toJSON() const override;
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;

    virtual bool getEnableFieldBitRate() const { return enableFieldBitRate_; }
    virtual void setEnableFieldBitRate(bool on) { enableFieldBitRate_ = on; }
    // true creates the sub-capability with its defaults when absent; false
    // releases it.
    virtual void setMultiplexTablePresent(bool present);
    virtual void setMobileOperationTransmitPresent(bool present);
    virtual void setAnnexCPresent(bool present);
    virtual void setMobileMultilinkFramePresent(bool present);
    // The sub-capability with a reference added for the caller, or null.
    virtual H223MultiplexTableCapability* getMultiplexTable() const;
    virtual MobileOperationTransmitCapability* getMobileOperationTransmit() const;
    virtual H223AnnexCCapability* getAnnexC() const;
    virtual MobileMultilinkFrameCapability* getMobileMultilinkFrame() const;

    bool enableFieldBitRate_ = false;
    bool transportWithIFrames_ = false;
    bool dataWithAL1_ = false;
    bool dataWithAL2_ = false;
    bool dataWithAL3_ = false;
    bool audioWithAL1_ = false;
    bool audioWithAL2_ = true;
    bool audioWithAL3_ = false;
    bool videoWithAL1_ = false;
    bool videoWithAL2_ = true;
    bool videoWithAL3_ = false;
    int32_t maximumAl2SDUSize_ = 1024;
    int32_t maximumAl3SDUSize_ = 1024;
    int32_t maximumDelayJitter_ = 10;
    bool maxMUXPDUSizeCapability_ = true;
    bool nsrpSupport_ = true;
    int32_t bitRate_ = 0;

private:
    H223MultiplexTableCapability* multiplexTable_ = nullptr;
    MobileOperationTransmitCapability* mobileOperationTransmit_ = nullptr;
    H223AnnexCCapability* annexC_ = nullptr;
    MobileMultilinkFrameCapability* mobileMultilinkFrame_ = nullptr;
};
