#pragma once

#include "sdp/attribute/SDPFieldA.h"

class Capability;

// a=rtpmap:<payload type> <encoding name>/<clock rate>[/<encoding parameters>]
class SDPFieldA_rtpmap : public SDPFieldA {
public:
    explicit SDPFieldA_rtpmap(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;

    // Payload type, name and clock rate (or the default clock rate) of the
    // capability; no encoding parameters. Always true.
    virtual bool setFromCapability(const Capability* capability);
    virtual UniStr getPayloadType() const { return payloadType_; }
    virtual void setPayloadType(const UniStrAbstract& text) { payloadType_ = text; }
    virtual void setPayloadType(const char* text) { payloadType_ = text; }
    virtual UniStr getEncodingName() const { return encodingName_; }
    virtual void setEncodingName(const UniStrAbstract& text) { encodingName_ = text; }
    virtual void setEncodingName(const char* text) { encodingName_ = text; }
    // -1 when none.
    virtual int getClockRate() const { return clockRate_; }
    virtual void setClockRate(int rate) { clockRate_ = rate; }
    virtual UniStr getEncodingParams() const { return encodingParams_; }
    virtual void setEncodingParams(const UniStrAbstract& text) { encodingParams_ = text; }
    virtual void setEncodingParams(const char* text) { encodingParams_ = text; }
    // The encoding name begins with "x-" in any case.
    virtual bool isExperimental() const;

protected:
    ~SDPFieldA_rtpmap() override = default;

private:
    UniStr payloadType_;
    UniStr encodingName_;
    int clockRate_ = -1;
    UniStr encodingParams_;
};
