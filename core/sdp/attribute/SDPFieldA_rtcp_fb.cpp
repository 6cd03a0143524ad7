#include "sdp/attribute/SDPFieldA_rtcp_fb.h"

#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"

SDPFieldA_rtcp_fb::SDPFieldA_rtcp_fb(int mediaIndex) : SDPFieldA(KIND_RTCP_FB, mediaIndex) {
    name_ = "rtcp-fb";
    hasValue_ = true;
}

UniStr SDPFieldA_rtcp_fb::getAttrValue() const {
    UniStrBuf text;
    text.append(payloadType_);
    text.append(' ');
    text.append(feedbackType_);
    if (!parameters_.isEmpty()) {
        text.append(' ');
        text.append(parameters_);
    }
    return UniStr(text);
}

SDPField* SDPFieldA_rtcp_fb::clone() const {
    SDPFieldA_rtcp_fb* copy = new SDPFieldA_rtcp_fb(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldA_rtcp_fb::parse(const UniStrAbstract& value) {
    SDPFieldA::parse(value);
    sdp_text::Pieces tokens(attrValue_.view(), " ");
    std::string_view first;
    std::string_view second;
    const bool hasFirst = tokens.next(first);
    const bool hasSecond = hasFirst && tokens.next(second);
    UniStrBuf parameters;
    if (hasSecond) {
        payloadType_ = sdp_text::toUniStr(first);
        feedbackType_ = sdp_text::toUniStr(second);
        std::string_view token;
        while (tokens.next(token)) {
            if (!parameters.isEmpty()) parameters.append(' ');
            parameters.append(token.data(), static_cast<int>(token.size()));
        }
    }
    parameters_ = parameters;
    return true;
}

void SDPFieldA_rtcp_fb::copyFrom(SDPField* target) const {
    SDPFieldA_rtcp_fb* f = dynamic_cast<SDPFieldA_rtcp_fb*>(target);
    if (!f || f == this) return;
    f->payloadType_ = payloadType_;
    f->feedbackType_ = feedbackType_;
    f->parameters_ = parameters_;
    SDPFieldA::copyFrom(target);
}
