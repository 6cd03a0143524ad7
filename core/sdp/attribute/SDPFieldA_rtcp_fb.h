#pragma once

#include "sdp/attribute/SDPFieldA.h"

// a=rtcp-fb:<payload type or *> <feedback type> [<parameters>]
class SDPFieldA_rtcp_fb : public SDPFieldA {
public:
    explicit SDPFieldA_rtcp_fb(int mediaIndex);

    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;
    // Payload type, blank, feedback type, then a blank and the parameters.
    UniStr getAttrValue() const override;

    const UniStr& getPayloadType() const { return payloadType_; }
    void setPayloadType(const UniStrAbstract& text) { payloadType_ = text; }
    const UniStr& getFeedbackType() const { return feedbackType_; }
    void setFeedbackType(const UniStrAbstract& text) { feedbackType_ = text; }
    const UniStr& getParameters() const { return parameters_; }
    void setParameters(const UniStrAbstract& text) { parameters_ = text; }

protected:
    ~SDPFieldA_rtcp_fb() override = default;

private:
    UniStr payloadType_;
    UniStr feedbackType_;
    UniStr parameters_;
};
