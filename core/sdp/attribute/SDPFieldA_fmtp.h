#pragma once

#include "sdp/attribute/SDPFieldA.h"

class Capability;

// a=fmtp:<format> <format specific parameters>
class SDPFieldA_fmtp : public SDPFieldA {
public:
    explicit SDPFieldA_fmtp(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;
    // The format, then a blank and the parameters when there are any.
    UniStr getAttrValue() const override;

    // For a video capability: the H.261/H.263 picture parameters written into
    // this line; false, changing nothing, for other capabilities.
    virtual bool setFromCapability(const Capability* capability);
    virtual UniStr getFormat() const { return format_; }
    virtual void setFormat(const UniStrAbstract& text) { format_ = text; }
    virtual void setFormat(const char* text) { format_ = text; }
    virtual UniStr getParameters() const { return parameters_; }
    virtual void setParameters(const UniStrAbstract& text) { parameters_ = text; }
    virtual void setParameters(const char* text) { parameters_ = text; }

protected:
    ~SDPFieldA_fmtp() override = default;

private:
    UniStr format_;
    UniStr parameters_;
};
