#include "sdp/attribute/SDPFieldA_rtpmap.h"

#include "base/text/UniStrBuf.h"
#include "capability/Capability.h"
#include "sdp/detail/SdpText.h"

SDPFieldA_rtpmap::SDPFieldA_rtpmap(int mediaIndex) : SDPFieldA(KIND_RTPMAP, mediaIndex) {
    name_ = "rtpmap";
    hasValue_ = true;
}

UniStr SDPFieldA_rtpmap::getValueText() const {
    UniStrBuf text;
    text.append(name_);
    text.append(':');
    text.append(payloadType_);
    if (!encodingName_.isEmpty()) {
        text.append(' ');
        text.append(encodingName_);
    }
    if (clockRate_ != -1) {
        text.append('/');
        text.append(clockRate_);
    }
    if (!encodingParams_.isEmpty()) {
        text.append('/');
        text.append(encodingParams_);
    }
    return UniStr(text);
}

SDPField* SDPFieldA_rtpmap::clone() const {
    SDPFieldA_rtpmap* copy = new SDPFieldA_rtpmap(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldA_rtpmap::parse(const UniStrAbstract& value) {
    SDPFieldA::parse(value);
    const std::string_view text = attrValue_.view();
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        payloadType_ = UniStr() + sdp_text::readInt(text);
        return true;
    }
    payloadType_ = sdp_text::toUniStr(text.substr(0, blank));
    sdp_text::Pieces pieces(text.substr(blank + 1), "/");
    std::string_view piece[3];
    int count = 0;
    while (count < 3 && pieces.next(piece[count])) ++count;
    encodingName_ = sdp_text::toUniStr(count >= 1 ? piece[0] : std::string_view());
    const int rate = count >= 2 ? sdp_text::readInt(piece[1]) : 0;
    clockRate_ = rate == 0 ? -1 : rate;
    encodingParams_ = sdp_text::toUniStr(count >= 3 ? piece[2] : std::string_view());
    return true;
}

void SDPFieldA_rtpmap::copyFrom(SDPField* target) const {
    SDPFieldA_rtpmap* r = dynamic_cast<SDPFieldA_rtpmap*>(target);
    if (!r || r == this) return;
    r->payloadType_ = payloadType_;
    r->encodingName_ = encodingName_;
    r->clockRate_ = clockRate_;
    r->encodingParams_ = encodingParams_;
    SDPFieldA::copyFrom(target);
}

bool SDPFieldA_rtpmap::setFromCapability(const Capability* capability) {
    if (!capability) return true;
    payloadType_ = UniStr() + capability->getPayloadType();
    encodingName_ = capability->getName();
    const int rate = capability->getClockRate();
    clockRate_ = rate == -1 ? capability->getDefaultClockRate() : rate;
    encodingParams_.clear();
    return true;
}

bool SDPFieldA_rtpmap::isExperimental() const {
    return sdp_text::startsWithIgnoreCase(encodingName_.view(), "x-");
}
