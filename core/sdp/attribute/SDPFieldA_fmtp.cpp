#include "sdp/attribute/SDPFieldA_fmtp.h"

#include "base/text/UniStrBuf.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideo.h"
#include "sdp/detail/SdpText.h"
#include "sdp/format/SDPVideoFormatH26x.h"

SDPFieldA_fmtp::SDPFieldA_fmtp(int mediaIndex) : SDPFieldA(KIND_FMTP, mediaIndex) {
    name_ = "fmtp";
    hasValue_ = true;
}

UniStr SDPFieldA_fmtp::getAttrValue() const {
    if (parameters_.isEmpty()) return format_;
    UniStrBuf text;
    text.append(format_);
    text.append(' ');
    text.append(parameters_);
    return UniStr(text);
}

UniStr SDPFieldA_fmtp::getValueText() const {
    UniStrBuf text;
    text.append(name_);
    text.append(':');
    text.append(getAttrValue());
    return UniStr(text);
}

SDPField* SDPFieldA_fmtp::clone() const {
    SDPFieldA_fmtp* copy = new SDPFieldA_fmtp(mediaIndex_);
    copyFrom(copy);
    return copy;
}

bool SDPFieldA_fmtp::parse(const UniStrAbstract& value) {
    SDPFieldA::parse(value);
    const std::string_view text = attrValue_.view();
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        format_ = attrValue_;
        return true;
    }
    format_ = sdp_text::toUniStr(text.substr(0, blank));
    parameters_ = sdp_text::toUniStr(text.substr(blank + 1));
    return true;
}

void SDPFieldA_fmtp::copyFrom(SDPField* target) const {
    SDPFieldA_fmtp* f = dynamic_cast<SDPFieldA_fmtp*>(target);
    if (!f || f == this) return;
    f->format_ = format_;
    f->parameters_ = parameters_;
    SDPFieldA::copyFrom(target);
}

bool SDPFieldA_fmtp::setFromCapability(const Capability* capability) {
    const CapabilityVideo* video = dynamic_cast<const CapabilityVideo*>(capability);
    if (!video || video->getClass() != Capability::CLASS_VIDEO) return false;
    SDPVideoFormatH26x format;
    format.fromCapability(video);
    format.writeToFmtp(this);
    return true;
}
