#pragma once

#include "sdp/line/SDPField.h"

// b=<bwtype>:<bandwidth>
class SDPFieldB : public SDPField {
public:
    explicit SDPFieldB(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;

    virtual UniStr getBandwidthType() const { return bandwidthType_; }
    // -1 when unset.
    virtual int getBandwidth() const { return bandwidth_; }
    virtual void setBandwidthType(const UniStrAbstract& type) { bandwidthType_ = type; }
    virtual void setBandwidth(int bandwidth) { bandwidth_ = bandwidth; }

protected:
    ~SDPFieldB() override = default;

private:
    UniStr bandwidthType_;
    int bandwidth_ = -1;
};
